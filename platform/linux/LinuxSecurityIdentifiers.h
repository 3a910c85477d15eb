#pragma once

#include "platform/SecurityIdentifiers.h"

namespace platform {
namespace linuxos {

// The conversions between the text and binary forms of a SID: plain arithmetic, the same on every system.
class LinuxSecurityIdentifiers : public SecurityIdentifiers
{
public:
    quint32 sidToString(const QByteArray& sid, QString* text) override;
    quint32 stringToSid(const QString& text, QByteArray* sid) override;
};

} // namespace linuxos
} // namespace platform
