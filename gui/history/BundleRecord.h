#pragma once

#include <QList>
#include <QSharedPointer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "gui/catalogue/ApplicationBundle.h"
#include "gui/history/ComponentRecord.h"
#include "gui/history/PendingSaves.h"

// The bundle table: reads the whole catalogue, writes or deletes one bundle's row with its components. Each
// statement is prepared once per record object, so one object serves a whole save.
class BundleRecord
{
public:
    explicit BundleRecord(QSqlDatabase& db);

    // Every stored bundle with its components, all marked saved.
    static QList<QSharedPointer<ApplicationBundle>> findAll(QSqlDatabase& db);
    // Writes a changed or new bundle (fields read under its read lock) and then its components; new ids and
    // the saved marks wait in pending until the transaction is committed.
    bool save(const QSharedPointer<ApplicationBundle>& bundle, PendingSaves* pending);
    // Deletes the bundle's row and its components' rows; a bundle never stored changes nothing.
    bool remove(const QSharedPointer<ApplicationBundle>& bundle);
    ComponentRecord& components() { return m_components; }

private:
    QSqlDatabase& m_db;
    ComponentRecord m_components;
    QSqlQuery m_update;
    QSqlQuery m_insert;
    QSqlQuery m_remove;
    bool m_updatePrepared = false;
    bool m_insertPrepared = false;
    bool m_removePrepared = false;
};
