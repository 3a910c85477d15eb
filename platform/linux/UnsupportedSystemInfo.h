#pragma once

#include "platform/SystemInfo.h"

namespace platform {
namespace linuxos {

// No version of the other system runs here: every version test is false; the architecture is the machine's.
class UnsupportedSystemInfo : public SystemInfo
{
public:
    bool versionAtLeast(quint32 major, quint32 minor, quint32 servicePackMajor) override;
    quint16 nativeArchitecture() override;
};

} // namespace linuxos
} // namespace platform
