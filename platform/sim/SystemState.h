#pragma once

#include <QtGlobal>

namespace platform {
namespace sim {

// Version, build number and architecture of the simulated system (Windows 10 on a 64-bit machine unless changed).
struct SystemState
{
    quint32 majorVersion = 10;
    quint32 minorVersion = 0;
    quint32 servicePackMajor = 0;
    quint32 buildNumber = 19045;
    quint16 architecture = 9;
};

} // namespace sim
} // namespace platform
