#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// Processor architectures as the system reports them for the machine.
enum ProcessorArchitecture : quint16 {
    ArchitectureIntel = 0,
    ArchitectureIa64 = 6,
    ArchitectureAlpha64 = 7,
    ArchitectureAmd64 = 9,
    ArchitectureIa32OnWin64 = 10,
    ArchitectureArm64 = 12,
};

// The running system's version and the machine's native word size. Safe to call from any thread.
class SystemInfo
{
public:
    virtual ~SystemInfo();

    // True when the system's version is at least major.minor with at least the given service pack,
    // compared in that order (a greater major version satisfies any minor version).
    virtual bool versionAtLeast(quint32 major, quint32 minor, quint32 servicePackMajor) = 0;
    // Native processor architecture of the machine (one of ProcessorArchitecture).
    virtual quint16 nativeArchitecture() = 0;
    // The system's one-line description for user agents and usage reports, "Windows 10.0  Build 19045" (major
    // and minor version, service-pack text, build number). Read from the system itself, never from another
    // program's output.
    virtual QString description() = 0;
    // The machine's own identifier as the system keeps it (the registry's MachineGuid; /etc/machine-id); empty
    // when there is none. Raw: callers hash it before it leaves the machine.
    virtual QString machineIdentifier() = 0;

    bool isWindows8OrLater() { return versionAtLeast(6, 2, 0); }
    bool isWindows10OrLater() { return versionAtLeast(10, 0, 0); }
};

} // namespace platform
