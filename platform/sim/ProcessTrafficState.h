#pragma once

#include <QHash>
#include <QMap>
#include <QVector>
#include <QWaitCondition>

#include "platform/ProcessTraffic.h"

namespace platform {
namespace sim {

// What the simulated kernel counted and announced since the last drain. Guarded by the machine's mutex;
// `changed` is signalled with it held whenever something is pushed, a drain is asked for or one is delivered.
struct ProcessTrafficState
{
    QMap<quint32, ProcessEvent> processes; // running processes by pid, as a Start at start() announces them
    QVector<ProcessEvent> pendingEvents;
    QMap<quint64, ConnectionTraffic> pendingConnections; // bytes since the last drain, by cookie
    QHash<quint64, ConnectionTraffic> knownConnections;  // connections already delivered once
    CountingMethod method = CountingMethod::LengthTracepoints;
    bool running = false;
    quint64 drainsAsked = 0;
    quint64 drainsDone = 0;
    QWaitCondition changed;
};

} // namespace sim
} // namespace platform
