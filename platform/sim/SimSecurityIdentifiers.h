#pragma once

#include <QSharedPointer>

#include "platform/SecurityIdentifiers.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Binary form of a SID text; empty when the text is not a SID.
QByteArray sidToBinary(const QString& text);
// Text form of a binary SID; empty when the bytes are not a SID.
QString sidFromBinary(const QByteArray& sid);

// The conversions of the system, done in place.
class SimSecurityIdentifiers : public SecurityIdentifiers
{
public:
    explicit SimSecurityIdentifiers(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 sidToString(const QByteArray& sid, QString* text) override;
    quint32 stringToSid(const QString& text, QByteArray* sid) override;

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
