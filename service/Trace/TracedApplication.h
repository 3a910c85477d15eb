#pragma once

#include <QMap>
#include <QSharedPointer>
#include <QString>

#include "common/SecurityIdentifier.h"
#include "service/Trace/TracedProcess.h"

// One application key of the process cache with the processes started under it.
struct TracedApplication
{
    qint32 kind = 0; // 0 normal program, 1 service host, 2 app container
    QString key;
    SecurityIdentifier container;
    QString containerName;
    QString imagePath;
    QMap<qint32, QSharedPointer<TracedProcess>> processes;
};
