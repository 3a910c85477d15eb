#include "platform/linux/UnsupportedSystemInfo.h"

#include <QByteArray>

#include <sys/utsname.h>

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

bool UnsupportedSystemInfo::versionAtLeast(quint32 major, quint32 minor, quint32 servicePackMajor)
{
    unsupported("SystemInfo.versionAtLeast");
    return false; // no version of the other system runs here
}

quint16 UnsupportedSystemInfo::nativeArchitecture()
{
    struct utsname name = {};
    if (::uname(&name) == 0 && QByteArray(name.machine) == "aarch64")
        return ArchitectureArm64;
    return ArchitectureAmd64;
}

} // namespace linuxos
} // namespace platform
