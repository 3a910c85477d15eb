#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include "common/AppStats.h"
#include "common/SecurityIdentifier.h"
#include "service/Trace/NetEvent.h"

// What the service knows of one application identity: who runs it, the rule each requesting user gave
// it, the filters installed for it and its traffic since the last snapshot. One record serves every user
// who runs the same program; it is shared between the coordinator's table and the filter engine.
struct AppInfo
{
    explicit AppInfo(const QString& applicationName = QString()) : applicationName(applicationName) {}

    // Table key of an identity: container, application id and module.
    static QString key(const SecurityIdentifier& container, const QString& applicationId, const QString& module);

    // Sets the user. While no user has given a rule, a well-known service account makes the record allowed
    // and an ordinary account blocked; once rules exist they decide and the account changes nothing.
    void setUser(const SecurityIdentifier& sid);
    // Records a requesting user's rule (1 block, 2 allow); a block from anyone outweighs allows.
    void setRequestRule(const QString& requestingUser, qint32 rule);
    // The allowed flag of a snapshot: the action the engine installed when it installed one, else the rules.
    bool allowed() const;
    // The record as reported; resets the four counters so that each snapshot carries the bytes since the
    // previous one.
    AppStats snapshot();

    bool initialized = false;
    QString applicationName;
    QString module;
    SecurityIdentifier container;
    qint32 appContainerType = 0;
    QString containerName;
    SecurityIdentifier user;
    QString applicationId;
    QString imagePath;
    qint64 dataIn = 0;
    qint64 dataInFiltered = 0;
    qint64 dataOut = 0;
    qint64 dataOutFiltered = 0;
    qint32 processFlags = 0;
    QList<quint64> filterIds;
    QHash<Connection, QList<quint64>> dynamicFilterIds;
    QDateTime lastActivity = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    QMap<QString, qint32> requestRules;
    qint32 appliedAction = 0;
    qint32 effectiveRule = 0;
    bool filterActive = false;
};
