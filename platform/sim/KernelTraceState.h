#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>
#include <QWaitCondition>

#include "platform/KernelTrace.h"

namespace platform {
namespace sim {

// One running trace session of the simulated kernel logger.
struct SimTraceSession
{
    TraceHandle handle = 0;
    TraceProperties properties;
    QVector<EventRecord> pending; // records not yet handed to a consumer
    int updates = 0;
};

// A buffer of records handed to a consumer, with the verdict of its buffer callback.
struct SimTraceBuffer
{
    QVector<EventRecord> records;
    bool goOn = true;
};

// An open consumer of a session.
struct SimTraceConsumer
{
    TraceLogFile logFile;
    QList<SimTraceBuffer> buffers;
    bool closed = false;
    bool sessionEnded = false;
};

// Sessions, consumers and the records they carry. `changed` is signalled (with the machine's mutex held)
// whenever records are pushed, consumers come or go, or sessions start or stop.
struct KernelTraceState
{
    QMap<QString, SimTraceSession> sessions; // by name
    QMap<TraceHandle, SimTraceConsumer> consumers;
    TraceHandle nextHandle = 0x1000;
    QWaitCondition changed;
    // Every session ever stopped, by name, with how it was addressed ("handle" or "name").
    QList<QPair<QString, QString>> stopped;
    // Records of every session started: process and thread rundown of the running processes.
    bool rundownAtStart = true;
};

} // namespace sim
} // namespace platform
