#pragma once

#include "platform/SystemInfo.h"

namespace platform {
namespace linuxos {

// No version of the other system runs here: every version test is false; the architecture is the machine's and
// the description names the kernel and the distribution ("Linux 6.1.0-18-amd64 Debian GNU/Linux 12 (bookworm)").
class UnsupportedSystemInfo : public SystemInfo
{
public:
    bool versionAtLeast(quint32 major, quint32 minor, quint32 servicePackMajor) override;
    quint16 nativeArchitecture() override;
    QString description() override;
};

} // namespace linuxos
} // namespace platform
