#pragma once

#include "platform/SecurityIdentifiers.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedSecurityIdentifiers : public SecurityIdentifiers
{
public:
    quint32 sidToString(const QByteArray& sid, QString* text) override;
    quint32 stringToSid(const QString& text, QByteArray* sid) override;
};

} // namespace linuxos
} // namespace platform
