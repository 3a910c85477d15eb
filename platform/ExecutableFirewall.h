#pragma once

#include <QString>
#include <QVector>

#include "platform/ExecutableIdentity.h"

namespace platform {

enum ExecutableFirewallError : quint32 {
    ExecutableFirewallSuccess = 0,
    ExecutableFirewallAccessDenied = 5,
    ExecutableFirewallNotSupported = 50,
    ExecutableFirewallInvalidParameter = 87,
    ExecutableFirewallAlreadyRunning = 1056,
    ExecutableFirewallNotActive = 1062,
    ExecutableFirewallLoadFailed = 1150, // the kernel refused the programs or their attachment
    ExecutableFirewallNotFound = 1168,   // no such service unit or container
};

// What start found left by an earlier run of the service (one that crashed or was killed).
enum class PinnedState {
    None,     // nothing: the machine was open
    Adopted,  // the earlier denies were kept and now answer to this process
    Replaced, // the earlier denies were dropped
};

// Refuses the network to chosen executables, systemd service units and app containers, on the whole machine
// and in every network namespace: new connections fail with EPERM, datagram sends fail, and no TCP socket can be
// bound for incoming connections (cutting connections closes a listener opened before). Loopback is never
// refused. The denies outlive the process that made them: a service that crashes or is killed leaves the
// machine as it was (fail-closed) until the next start adopts or replaces them; only stop(Remove) opens it.
// Codes: 0 or an ExecutableFirewallError. Any thread, one caller at a time.
class ExecutableFirewall
{
public:
    enum class StartMode { Adopt, Replace };
    enum class StopMode {
        Remove, // detach everything and remove what was pinned: nothing is refused any more
        Keep,   // leave the denies in force for the next start (what a crash would leave)
    };

    virtual ~ExecutableFirewall();

    // Installs the refusing programs, or takes over those an earlier run left. *found says what was there.
    virtual quint32 start(StartMode mode, PinnedState* found) = 0;
    virtual quint32 stop(StopMode mode) = 0;
    virtual bool isActive() const = 0;

    // Denying twice or allowing what is not denied succeeds. 87 for a null identity.
    virtual quint32 denyExecutable(const ExecutableIdentity& executable) = 0;
    virtual quint32 allowExecutable(const ExecutableIdentity& executable) = 0;
    virtual quint32 deniedExecutables(QVector<ExecutableIdentity>* executables) = 0;

    // A systemd service unit ("name.service"): every process of the unit's control group. The TCP connections
    // its processes hold are cut as well (a failure to cut is logged; new connections stay refused). 1168 when
    // the unit has no control group (not running); 87 for a name that is not a unit name.
    virtual quint32 denyServiceUnit(const QString& unit) = 0;
    virtual quint32 allowServiceUnit(const QString& unit) = 0;
    // An app container by its application id (a Flatpak app id): every running instance, its TCP connections
    // cut as for a unit. 1168 when none runs.
    virtual quint32 denyContainer(const QString& appId) = 0;
    virtual quint32 allowContainer(const QString& appId) = 0;

    // Cuts the established TCP connections and the connected datagram sockets of every process that runs the
    // executable, in whichever network namespace it lives: its reads fail, its peer sees a reset, a datagram
    // socket loses its destination. Loopback is left alone, as it is never refused. *cut is the number cut.
    virtual quint32 cutConnections(const ExecutableIdentity& executable, int* cut) = 0;

    // The executable file now at an absolute path, so that a program can be refused before it first runs:
    // 0, or ExecutableFirewallNotFound with *executable untouched when no regular file is there.
    virtual quint32 identityOf(const QString& path, ExecutableIdentity* executable) = 0;
};

} // namespace platform
