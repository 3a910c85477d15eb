#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include "platform/ExecutableFirewall.h"

namespace platform {
namespace sim {

// A live connection the simulated firewall can cut.
struct SimLiveConnection
{
    quint64 cookie = 0;
    quint32 pid = 0;
    ExecutableIdentity executable;
    QString unit;      // the service unit whose control group holds the process, if any
    QString container; // the app id of the container the process runs in, if any
};

// Refusals of the simulated executable firewall. `pinned` stands for what the real one leaves in the kernel:
// it refuses while no process holds it (after a crash) until a start adopts or replaces it.
struct ExecutableFirewallState
{
    bool active = false; // a process holds it
    bool pinned = false; // refusing, held or not
    QSet<ExecutableIdentity> deniedExecutables;
    QSet<QString> deniedUnits;
    QSet<QString> deniedContainers;
    QSet<QString> runningUnits;      // units that have a control group now
    QSet<QString> runningContainers; // app ids with a running instance
    QVector<SimLiveConnection> connections;
    QVector<quint64> cutCookies; // connections cut so far, in order
    QHash<QString, ExecutableIdentity> files; // executable files on the disk, by path
};

} // namespace sim
} // namespace platform
