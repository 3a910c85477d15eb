#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QString>

// A service inside a process (or, with the empty name, the threads that belong to no service) and its
// threads. Created by the first thread seen for it; never removed.
struct TracedModule
{
    QString name;
    QMap<quint32, QSharedPointer<quint32>> threads;
};
