/*
 * One process entry of the trace's process cache: identity strings, Flag bits OR-ed into flags,
 * hit and lookup counters, its services with their threads, and its connections mapped to text.
 */
#pragma once

#include <QHash>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include "common/SecurityIdentifier.h"
#include "service/Trace/NetEvent.h"
#include "service/Trace/TracedModule.h"

// A forward declaration is enough because only a weak pointer is kept, so a process never keeps
// its owning application alive.
struct TracedApplication;

// One process as the trace knows it.
struct TracedProcess
{
    enum Flag : qint32 {
        Running = 1,
        Is64Bit = 2,
        HostsServices = 4,
        InAppContainer = 8,
    };

    qint32 pid = 0;
    QString imageFileName;
    QString imagePath;
    QString user;
    SecurityIdentifier userSid; // user, parsed once for the events of this process
    QString commandLine;
    QString packageApplicationId;
    qint32 flags = 0;
    qint32 hits = 0;
    qint32 lookups = 0;
    QMap<QString, QSharedPointer<TracedModule>> modules;
    QHash<Connection, QString> connections;
    QWeakPointer<TracedApplication> application;

    bool isRunning() const { return flags & Running; }
};
