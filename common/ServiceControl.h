#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include "common/AppStats.h"
#include "common/Constants.h"
#include "common/SecurityIdentifier.h"

// Messages exchanged over the control socket, their framing and the login proofs.
namespace ServiceControl {

enum MessageType : qint32 {
    LoginType = 1,
    ServerClientChallengeType = 2,
    ClientServerChallengeType = 3,
    ServerResponseType = 4,
    SetGlobalFilterStatusType = 6,
    FilterStatusChangeType = 7,
    TerminateType = 8,
    ApplicationEventType = 9,
    QueryApplicationsStatisticsType = 10,
    ApplicationsStatisticsType = 11,
    SetApplicationFilterStatusType = 12
};

// Stream settings shared by the socket stream and every message body.
void prepareStream(QDataStream& stream);

class Message
{
public:
    explicit Message(qint32 type) : m_type(type) {}
    virtual ~Message();
    virtual void writeBody(QDataStream& stream) const = 0;

    qint32 type() const { return m_type; }
    // Sends this message as one length-prefixed frame on the socket stream; null does nothing.
    void writeFrame(QDataStream* stream) const;
    // The frame bytes (length, type, fields) as writeFrame sends them.
    QByteArray frame() const;

private:
    QByteArray body() const;
    qint32 m_type;
};

using MessagePtr = QSharedPointer<Message>;

// Type codes as a set, for the types one end decodes.
using TypeSet = QSet<qint32>;

// Outcome of one decoding step. Skipped: a frame of a type the receiver does not decode (unknown codes
// included), removed unread. Malformed: a frame of an accepted type whose fields were refused (a date-time in
// a time zone or out of range), removed. TooLarge: the frame announces more than the receiver's bound; the
// buffer is left as it is and the receiver drops the peer.
enum class FrameStatus { Message, Incomplete, Skipped, Malformed, TooLarge };

// Takes at most one complete frame from the front of buffer and decodes it when its type is in accepted; the
// body of any other type is never looked at. *type (when given) is the frame's type code.
MessagePtr readFrame(QByteArray& buffer, const TypeSet& accepted, FrameStatus* status, qint32* type = nullptr,
                     quint32 maxLength = maxFrameLength);

// Login digests: SHA-1(C + S + K) and SHA-1(S + C + K).
QByteArray clientProof(const QByteArray& serverChallenge, const QByteArray& clientChallenge);
QByteArray serverProof(const QByteArray& serverChallenge, const QByteArray& clientChallenge);
// A fresh challenge: a random UUID in its 38-character text form.
QByteArray makeChallenge();
// Length-then-bytes comparison of two proofs.
bool proofMatches(const QByteArray& expected, const QByteArray& received);

class Login : public Message
{
public:
    explicit Login(const QString& version);
    void writeBody(QDataStream& stream) const override;
    const QString& version() const { return m_version; }

private:
    QString m_version;
};

class ServerClientChallenge : public Message
{
public:
    explicit ServerClientChallenge(const QByteArray& challenge);
    void writeBody(QDataStream& stream) const override;
    const QByteArray& challenge() const { return m_challenge; }

private:
    QByteArray m_challenge;
};

class ClientServerChallenge : public Message
{
public:
    ClientServerChallenge(const QByteArray& response, const QByteArray& challenge);
    void writeBody(QDataStream& stream) const override;
    const QByteArray& response() const { return m_response; }
    const QByteArray& challenge() const { return m_challenge; }

private:
    QByteArray m_response;
    QByteArray m_challenge;
};

class ServerResponse : public Message
{
public:
    ServerResponse(const QByteArray& response, const QString& version);
    void writeBody(QDataStream& stream) const override;
    const QByteArray& response() const { return m_response; }
    const QString& version() const { return m_version; }

private:
    QByteArray m_response;
    QString m_version;
};

// The constructor takes (requestingUser, enabled); the wire carries enabled first.
class SetGlobalFilterStatus : public Message
{
public:
    SetGlobalFilterStatus(const QString& requestingUser, bool enabled);
    void writeBody(QDataStream& stream) const override;
    bool enabled() const { return m_enabled; }
    const QString& requestingUser() const { return m_requestingUser; }

private:
    bool m_enabled;
    QString m_requestingUser;
};

class FilterStatusChange : public Message
{
public:
    explicit FilterStatusChange(bool enabled);
    void writeBody(QDataStream& stream) const override;
    bool enabled() const { return m_enabled; }

private:
    bool m_enabled;
};

class Terminate : public Message
{
public:
    Terminate();
    void writeBody(QDataStream& stream) const override;
};

class ApplicationEvent : public Message
{
public:
    ApplicationEvent(eventType type, const AppStats& stats);
    void writeBody(QDataStream& stream) const override;
    eventType eventKind() const { return m_eventType; }
    const AppStats& stats() const { return m_stats; }

private:
    eventType m_eventType;
    AppStats m_stats;
};

class QueryApplicationsStatistics : public Message
{
public:
    QueryApplicationsStatistics();
    void writeBody(QDataStream& stream) const override;
};

class ApplicationsStatistics : public Message
{
public:
    explicit ApplicationsStatistics(const QList<AppStats>& stats);
    void writeBody(QDataStream& stream) const override;
    const QList<AppStats>& stats() const { return m_stats; }

private:
    QList<AppStats> m_stats;
};

class SetApplicationFilterStatus : public Message
{
public:
    SetApplicationFilterStatus(appContainerType type, const QString& applicationId, const QString& module,
                               const SecurityIdentifier& user, const SecurityIdentifier& container,
                               const SecurityIdentifier& requestingUser, bool enabled);
    void writeBody(QDataStream& stream) const override;
    appContainerType containerType() const { return m_type; }
    const QString& applicationId() const { return m_applicationId; }
    const QString& module() const { return m_module; }
    const SecurityIdentifier& user() const { return m_user; }
    const SecurityIdentifier& container() const { return m_container; }
    const SecurityIdentifier& requestingUser() const { return m_requestingUser; }
    bool enabled() const { return m_enabled; }

private:
    appContainerType m_type;
    QString m_applicationId;
    QString m_module;
    SecurityIdentifier m_user;
    SecurityIdentifier m_container;
    SecurityIdentifier m_requestingUser;
    bool m_enabled;
};

} // namespace ServiceControl
