#pragma once

#include <QList>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "gui/catalogue/ApplicationComponent.h"
#include "gui/history/PendingSaves.h"

// The component table: reads a bundle's components and writes or deletes one component's row. Each statement
// is prepared once per record object, so one object serves a whole save or load.
class ComponentRecord
{
public:
    explicit ComponentRecord(QSqlDatabase& db);

    // The stored components of a bundle, marked saved.
    QList<QSharedPointer<ApplicationComponent>> findComponentsForBundle(qint64 bundleId);
    // Updates a stored and changed component, inserts a new one; ids and the saved mark wait in pending.
    bool save(const QSharedPointer<ApplicationComponent>& component, qint64 bundleId, PendingSaves* pending);
    bool remove(const QSharedPointer<ApplicationComponent>& component);

private:
    QSqlDatabase& m_db;
    QSqlQuery m_find;
    QSqlQuery m_update;
    QSqlQuery m_insert;
    QSqlQuery m_remove;
    bool m_findPrepared = false;
    bool m_updatePrepared = false;
    bool m_insertPrepared = false;
    bool m_removePrepared = false;
};
