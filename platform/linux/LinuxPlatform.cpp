/*
 * Builds the Linux platform by creating every facility at construction: working implementations
 * for the services this system has and Unsupported ones for the rest. One NetworkManagerClient is
 * shared by the adapter, Wi-Fi and cost facilities, so they read the same connection state.
 * hasCapability answers true for a fixed set of capabilities, and controlSocketDirectory prepares
 * and checks the socket directory, differently for the root service and for an ordinary user's
 * client.
 */
#include "platform/linux/LinuxPlatform.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "logging/Logging.h"
#include "platform/linux/LinuxAccounts.h"
#include "platform/linux/LinuxExecutableFirewall.h"
#include "platform/linux/LinuxNetworkAdapters.h"
#include "platform/linux/LinuxNetworkCost.h"
#include "platform/linux/LinuxWlan.h"
#include "platform/linux/NetworkManagerClient.h"
#include "platform/linux/LinuxSecurityIdentifiers.h"
#include "platform/linux/LinuxProcessTraffic.h"
#include "platform/linux/SyslogEventLog.h"
#include "platform/linux/SystemdServiceManager.h"
#include "platform/linux/UnsupportedAppContainerChanges.h"
#include "platform/linux/UnsupportedFilterEngine.h"
#include "platform/linux/UnsupportedFirewallRules.h"
#include "platform/linux/UnsupportedIpHelper.h"
#include "platform/linux/UnsupportedKernelTrace.h"
#include "platform/linux/UnsupportedProcesses.h"
#include "platform/linux/UnsupportedRegistry.h"
#include "platform/linux/UnsupportedServiceNames.h"
#include "platform/linux/UnsupportedSystemInfo.h"
#include "platform/linux/UnsupportedUpdateChecker.h"
#include "platform/linux/LinuxExecutableFiles.h"
#include "platform/linux/LinuxSystemEnvironment.h"
#include "platform/linux/UnsupportedAppContainerCatalog.h"
#include "platform/linux/LinuxFileIcons.h"
#include "platform/linux/LinuxEssentialComponents.h"
#include "platform/linux/LinuxLoginItem.h"
#include "platform/posix/PosixConsoleEvents.h"

namespace platform {
namespace linuxos {

// Members are initialised in declaration order, and m_networkManager is declared before the three
// facilities that take it, so each of them receives a constructed client and shares ownership of
// it.
LinuxPlatform::LinuxPlatform()
    : m_serviceManager(new SystemdServiceManager), m_eventLog(new SyslogEventLog),
      m_consoleEvents(new PosixConsoleEvents), m_registry(new UnsupportedRegistry),
      m_updateChecker(new UnsupportedUpdateChecker), m_networkManager(std::make_shared<NetworkManagerClient>()),
      m_networkAdapters(new LinuxNetworkAdapters(m_networkManager)), m_wlan(new LinuxWlan(m_networkManager)),
      m_networkCost(new LinuxNetworkCost(m_networkManager)), m_filterEngine(new UnsupportedFilterEngine),
      m_firewallRules(new UnsupportedFirewallRules), m_systemInfo(new UnsupportedSystemInfo),
      m_securityIdentifiers(new LinuxSecurityIdentifiers), m_processes(new UnsupportedProcesses),
      m_serviceNames(new UnsupportedServiceNames), m_appContainerChanges(new UnsupportedAppContainerChanges),
      m_ipHelper(new UnsupportedIpHelper), m_kernelTrace(new UnsupportedKernelTrace), m_accounts(new LinuxAccounts),
      m_processTraffic(new LinuxProcessTraffic), m_executableFirewall(new LinuxExecutableFirewall),
      m_systemEnvironment(new LinuxSystemEnvironment), m_executableFiles(new LinuxExecutableFiles),
      m_appContainerCatalog(new UnsupportedAppContainerCatalog), m_fileIcons(new LinuxFileIcons),
      m_loginItem(new LinuxLoginItem), m_essentialComponents(new LinuxEssentialComponents)
{
}

// Defined here, where the Linux classes are complete types, so the unique_ptr members that point
// to them can be destroyed.
LinuxPlatform::~LinuxPlatform() = default;

bool LinuxPlatform::hasCapability(Capability capability) const
{
    // Any capability not named here, including each one served by an Unsupported facility, answers
    // false.
    switch (capability) {
    case Capability::ServiceManager:
    case Capability::EventLog:
    case Capability::ConsoleEvents:
    case Capability::Accounts:
    case Capability::SecurityIdentifiers:
    case Capability::ProcessTraffic:
    case Capability::ExecutableFirewall:
    case Capability::SystemEnvironment:
    case Capability::ExecutableFiles:
    case Capability::FileIcons:
    case Capability::NetworkAdapters:
    case Capability::Wlan:
    case Capability::NetworkCost:
        return true;
    default:
        return false;
    }
}

// These accessors are defined out of line because the header only forward-declares the Linux
// types, and converting to the base reference needs the complete type.
Accounts& LinuxPlatform::accounts()
{
    return *m_accounts;
}

ProcessTraffic& LinuxPlatform::processTraffic()
{
    return *m_processTraffic;
}

ExecutableFirewall& LinuxPlatform::executableFirewall()
{
    return *m_executableFirewall;
}

QString LinuxPlatform::controlSocketDirectory() const
{
    const QString directory = QStringLiteral("/run/lorvanta");
    const QByteArray path = QFile::encodeName(directory);
    // Only the service (root) makes the directory; a user's client waits for it quietly.
    const bool root = ::geteuid() == 0;
    // A non-root caller skips mkdir, and EEXIST is expected on every run after the first, so it is
    // not warned about.
    if (root && ::mkdir(path.constData(), 0755) != 0 && errno != EEXIST)
        qCWarning(lcPlatform).noquote() << "Cannot create" << directory << std::strerror(errno);
    struct stat st = {};
    // lstat is used rather than stat, so a symbolic link at the path is seen as a link and is
    // refused by the directory check below instead of being followed.
    if (::lstat(path.constData(), &st) != 0) {
        // For a user, ENOENT only means the service has not made the directory yet, so that case
        // stays quiet; root just tried to create it, so any failure is logged.
        if (root || errno != ENOENT)
            qCWarning(lcPlatform).noquote() << "Cannot read" << directory << std::strerror(errno);
        return {};
    }
    // Only a directory of root's that nobody else can write to may hold the socket.
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022)) {
        // For example, mode 0775 has the group-write bit, since 0775 & 022 = 020, so the directory
        // is refused and an empty path is returned.
        qCWarning(lcPlatform).noquote() << directory << "is not a root-owned directory others cannot write to";
        return {};
    }
    // Every account's client must reach the socket: mkdir under a strict umask, or an earlier run's, may have
    // left the directory closed to them.
    if (root && (st.st_mode & 07777) != 0755 && ::chmod(path.constData(), 0755) != 0)
        qCWarning(lcPlatform).noquote() << "Cannot open" << directory << "to every account" << std::strerror(errno);
    // An empty string, returned by either refusal above, tells the caller there is no usable
    // directory.
    return directory;
}

QSharedPointer<Platform> create(QString* error)
{
    // error is left untouched because construction here has no failure path, so the result is not
    // null.
    Q_UNUSED(error)
    return QSharedPointer<Platform>(new LinuxPlatform);
}

} // namespace linuxos
} // namespace platform
