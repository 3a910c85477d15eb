/*
 * Answers version, architecture and description queries from the machine's SystemState under its
 * mutex. The machine identifier comes through the injected Registry instead.
 */
#include "platform/sim/SimSystemInfo.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

bool SimSystemInfo::versionAtLeast(quint32 major, quint32 minor, quint32 servicePackMajor)
{
    QMutexLocker lock(&m_machine->mutex());
    const SystemState& s = m_machine->system();
    // Compares in order: major, then minor, then service pack. For example, 10.0 SP0 against 6.3
    // SP1 returns true at the major step.
    if (s.majorVersion != major)
        return s.majorVersion > major;
    if (s.minorVersion != minor)
        return s.minorVersion > minor;
    return s.servicePackMajor >= servicePackMajor;
}

quint16 SimSystemInfo::nativeArchitecture()
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->system().architecture;
}

QString SimSystemInfo::description()
{
    QMutexLocker lock(&m_machine->mutex());
    const SystemState& s = m_machine->system();
    // Without a service pack this slot is empty, which leaves two spaces in the text, as in
    // "Windows 10.0  Build 19045".
    const QString servicePack =
        s.servicePackMajor > 0 ? QStringLiteral("Service Pack %1").arg(s.servicePackMajor) : QString();
    return QStringLiteral("Windows %1.%2 %3 Build %4")
        .arg(s.majorVersion)
        .arg(s.minorVersion)
        .arg(servicePack)
        .arg(s.buildNumber);
}

QString SimSystemInfo::machineIdentifier()
{
    QVariant guid;
    // Any registry failure yields an empty string rather than an error.
    if (m_registry.value(RegistryRoot::LocalMachine, QStringLiteral("SOFTWARE\\Microsoft\\Cryptography"),
                         QStringLiteral("MachineGuid"), &guid) != RegistrySuccess)
        return QString();
    return guid.toString();
}

} // namespace sim
} // namespace platform
