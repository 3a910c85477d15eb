/*
 * Builds and parses the control-socket protocol. Each message is a 4-byte little-endian length
 * followed by a body made of the 32-bit type code and the fields its writeBody emits, all in one
 * fixed QDataStream format. Senders call writeFrame or frame. Receivers append socket bytes to a
 * buffer and call readFrame again and again; each call takes one frame from the front and decodes
 * it through decodeBody only when its type is accepted. The login exchange swaps challenges from
 * makeChallenge and compares SHA-1 proofs, hashed with the built-in key, through proofMatches.
 */
#include "common/ServiceControl.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QUuid>
#include <QtEndian>

#include "common/Constants.h"
#include "common/WireText.h"
#include "logging/Logging.h"
#include "common/SharedKey.h"

namespace ServiceControl {

void prepareStream(QDataStream& stream)
{
    // Both ends must use the same version and byte order, or bools, strings and byte arrays would
    // be encoded differently on each side.
    stream.setVersion(QDataStream::Qt_5_4);
    stream.setByteOrder(QDataStream::LittleEndian);
}

Message::~Message() = default;

QByteArray Message::body() const
{
    // The type is written before the fields, so the receiver reads it from frame bytes 4-7 without
    // touching the body; a Terminate body is only the 4 bytes of type 8.
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    QDataStream stream(&device);
    prepareStream(stream);
    stream << m_type;
    writeBody(stream);
    return bytes;
}

QByteArray Message::frame() const
{
    const QByteArray bytes = body();
    char length[4];
    // The length counts the type and the fields but not itself: a Terminate frame is 04 00 00 00
    // followed by 08 00 00 00.
    qToLittleEndian<quint32>(quint32(bytes.size()), length);
    return QByteArray(length, 4) + bytes;
}

void Message::writeFrame(QDataStream* stream) const
{
    if (!stream)
        return;
    const QByteArray bytes = body();
    // writeBytes puts a quint32 length before the bytes in the stream's byte order, so on a stream
    // set up by prepareStream the output matches frame().
    stream->writeBytes(bytes.constData(), uint(bytes.size()));
}

namespace {

// Each case reads the fields in the order the matching writeBody writes them. A type with no case
// returns null, which readFrame reports as Skipped.
MessagePtr decodeBody(qint32 type, QDataStream& in)
{
    switch (type) {
    case LoginType: {
        QString version;
        in >> bounded(version);
        return MessagePtr(new Login(version));
    }
    case ServerClientChallengeType: {
        QByteArray challenge;
        in >> bounded(challenge);
        return MessagePtr(new ServerClientChallenge(challenge));
    }
    case ClientServerChallengeType: {
        QByteArray response, challenge;
        in >> bounded(response) >> bounded(challenge);
        return MessagePtr(new ClientServerChallenge(response, challenge));
    }
    case ServerResponseType: {
        QByteArray response;
        QString version;
        in >> bounded(response) >> bounded(version);
        return MessagePtr(new ServerResponse(response, version));
    }
    case SetGlobalFilterStatusType: {
        bool enabled = false;
        QString requestingUser;
        in >> enabled >> bounded(requestingUser);
        return MessagePtr(new SetGlobalFilterStatus(requestingUser, enabled));
    }
    case FilterStatusChangeType: {
        bool enabled = false;
        in >> enabled;
        return MessagePtr(new FilterStatusChange(enabled));
    }
    case TerminateType:
        return MessagePtr(new Terminate);
    case ApplicationEventType: {
        qint32 kind = 0;
        AppStats stats;
        in >> kind >> stats;
        return MessagePtr(new ApplicationEvent(eventType(kind), stats));
    }
    case QueryApplicationsStatisticsType:
        return MessagePtr(new QueryApplicationsStatistics);
    case ApplicationsStatisticsType: {
        QList<AppStats> stats;
        readAppStatsList(in, stats);
        return MessagePtr(new ApplicationsStatistics(stats));
    }
    case SetApplicationFilterStatusType: {
        qint32 kind = 0;
        QString applicationId, module;
        SecurityIdentifier user, container, requestingUser;
        bool enabled = false;
        in >> kind >> bounded(applicationId) >> bounded(module) >> user >> container >> requestingUser >> enabled;
        return MessagePtr(new SetApplicationFilterStatus(appContainerType(kind), applicationId, module, user, container,
                                                         requestingUser, enabled));
    }
    default:
        return MessagePtr();
    }
}

} // namespace

MessagePtr readFrame(QByteArray& buffer, const TypeSet& accepted, FrameStatus* status, qint32* typeOut,
                     quint32 maxLength)
{
    FrameStatus dummy;
    // With no status pointer, the outcome goes to a local and is dropped.
    FrameStatus& result = status ? *status : dummy;
    result = FrameStatus::Incomplete;
    if (typeOut)
        *typeOut = 0;
    // The length itself has not fully arrived: nothing is consumed and the status stays
    // Incomplete.
    if (buffer.size() < 4)
        return MessagePtr();
    const quint32 length = qFromLittleEndian<quint32>(buffer.constData());
    if (length > maxLength) {
        qCDebug(lcProtocol) << "Frame too large" << length;
        result = FrameStatus::TooLarge;
        return MessagePtr();
    }
    // Example: length 10 needs 14 buffered bytes, with the type at offsets 4-7 and a 6-byte body
    // at 8-13. With only 13 bytes the call returns Incomplete and leaves the buffer untouched.
    const qint64 total = qint64(length) + 4;
    if (qint64(buffer.size()) < total)
        return MessagePtr();

    // The body is decoded from the frame's own bytes: a body shorter than its fields reads zero values
    // instead of the next frame's bytes.
    MessagePtr message;
    qint32 type = 0;
    bool refused = false;
    // A length of 0-3 cannot hold a type code; that frame is removed with type 0 and reported as
    // Skipped.
    if (length >= 4) {
        type = qFromLittleEndian<qint32>(buffer.constData() + 4);
        if (accepted.contains(type)) {
            // fromRawData shares the buffer's memory, so decoding must finish before the remove
            // below shifts those bytes.
            const QByteArray body = QByteArray::fromRawData(buffer.constData() + 8, int(length) - 4);
            QDataStream in(body);
            prepareStream(in);
            message = decodeBody(type, in);
            // Only ReadCorruptData makes the frame Malformed; any other stream status still
            // returns the decoded message as Message.
            refused = in.status() == QDataStream::ReadCorruptData;
        }
    }
    // The whole frame is consumed whatever the outcome, so the next call starts at the following
    // frame.
    buffer.remove(0, int(total));
    if (typeOut)
        *typeOut = type;
    if (refused) {
        qCDebug(lcProtocol) << "Malformed message of type" << type;
        result = FrameStatus::Malformed;
        return MessagePtr();
    }
    if (!message) {
        qCDebug(lcProtocol) << "Unhandled message type" << type;
        result = FrameStatus::Skipped;
        return message;
    }
    result = FrameStatus::Message;
    return message;
}

// Hashes a, then b, then the shared key. clientProof and serverProof pass the two challenges in
// opposite orders.
static QByteArray sha1(const QByteArray& a, const QByteArray& b)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(a);
    hash.addData(b);
    hash.addData(sharedKey());
    return hash.result();
}

QByteArray clientProof(const QByteArray& serverChallenge, const QByteArray& clientChallenge)
{
    return sha1(clientChallenge, serverChallenge);
}

QByteArray serverProof(const QByteArray& serverChallenge, const QByteArray& clientChallenge)
{
    return sha1(serverChallenge, clientChallenge);
}

QByteArray makeChallenge()
{
    return QUuid::createUuid().toByteArray();
}

bool proofMatches(const QByteArray& expected, const QByteArray& received)
{
    // True only when the lengths and every byte agree.
    return expected.size() == received.size() && expected == received;
}

Login::Login(const QString& version) : Message(LoginType), m_version(version) {}
void Login::writeBody(QDataStream& s) const
{
    s << m_version;
}

ServerClientChallenge::ServerClientChallenge(const QByteArray& challenge)
    : Message(ServerClientChallengeType), m_challenge(challenge)
{
}
void ServerClientChallenge::writeBody(QDataStream& s) const
{
    s << m_challenge;
}

ClientServerChallenge::ClientServerChallenge(const QByteArray& response, const QByteArray& challenge)
    : Message(ClientServerChallengeType), m_response(response), m_challenge(challenge)
{
}
void ClientServerChallenge::writeBody(QDataStream& s) const
{
    s << m_response << m_challenge;
}

ServerResponse::ServerResponse(const QByteArray& response, const QString& version)
    : Message(ServerResponseType), m_response(response), m_version(version)
{
}
void ServerResponse::writeBody(QDataStream& s) const
{
    s << m_response << m_version;
}

SetGlobalFilterStatus::SetGlobalFilterStatus(const QString& requestingUser, bool enabled)
    : Message(SetGlobalFilterStatusType), m_enabled(enabled), m_requestingUser(requestingUser)
{
}
void SetGlobalFilterStatus::writeBody(QDataStream& s) const
{
    s << m_enabled << m_requestingUser;
}

FilterStatusChange::FilterStatusChange(bool enabled) : Message(FilterStatusChangeType), m_enabled(enabled) {}
void FilterStatusChange::writeBody(QDataStream& s) const
{
    s << m_enabled;
}

Terminate::Terminate() : Message(TerminateType) {}
// Terminate and QueryApplicationsStatistics carry no fields, so their body is the type code alone.
void Terminate::writeBody(QDataStream&) const {}

ApplicationEvent::ApplicationEvent(eventType type, const AppStats& stats)
    : Message(ApplicationEventType), m_eventType(type), m_stats(stats)
{
}
void ApplicationEvent::writeBody(QDataStream& s) const
{
    // The event kind travels as a qint32, and decodeBody turns it back with eventType(kind).
    s << qint32(m_eventType) << m_stats;
}

QueryApplicationsStatistics::QueryApplicationsStatistics() : Message(QueryApplicationsStatisticsType) {}
void QueryApplicationsStatistics::writeBody(QDataStream&) const {}

ApplicationsStatistics::ApplicationsStatistics(const QList<AppStats>& stats)
    : Message(ApplicationsStatisticsType), m_stats(stats)
{
}
void ApplicationsStatistics::writeBody(QDataStream& s) const
{
    writeAppStatsList(s, m_stats);
}

SetApplicationFilterStatus::SetApplicationFilterStatus(appContainerType type, const QString& applicationId,
                                                       const QString& module, const SecurityIdentifier& user,
                                                       const SecurityIdentifier& container,
                                                       const SecurityIdentifier& requestingUser, bool enabled)
    : Message(SetApplicationFilterStatusType), m_type(type), m_applicationId(applicationId), m_module(module),
      m_user(user), m_container(container), m_requestingUser(requestingUser), m_enabled(enabled)
{
}
void SetApplicationFilterStatus::writeBody(QDataStream& s) const
{
    // This field order must stay in step with the SetApplicationFilterStatusType case in
    // decodeBody.
    s << qint32(m_type) << m_applicationId << m_module << m_user << m_container << m_requestingUser << m_enabled;
}

} // namespace ServiceControl
