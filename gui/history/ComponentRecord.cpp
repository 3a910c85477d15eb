/*
 * Maps application components to rows of the component table. findComponentsForBundle() binds a
 * bundle id to a SELECT and builds components marked saved. save() skips components that are
 * already stored and unchanged, updates the stored row or inserts a new one, and hands each change
 * count and any new id to PendingSaves. remove() deletes a row by id. The four statements are
 * members that RecordQueries::prepareOnce prepares on first use, so one object reused across many
 * bundles keeps reusing them.
 */
#include "gui/history/ComponentRecord.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

#include "gui/history/RecordQueries.h"
#include "logging/Logging.h"

ComponentRecord::ComponentRecord(QSqlDatabase& db) : m_db(db), m_find(db), m_update(db), m_insert(db), m_remove(db)
{
    // Set at construction, before the query is ever prepared or run, because the mode only applies
    // from the next execution on.
    m_find.setForwardOnly(true);
}

QList<QSharedPointer<ApplicationComponent>> ComponentRecord::findComponentsForBundle(qint64 bundleId)
{
    QList<QSharedPointer<ApplicationComponent>> components;
    if (!RecordQueries::prepareOnce(m_find, m_findPrepared,
                                    QStringLiteral("SELECT * FROM component WHERE bundleId=:bundleId"),
                                    "ComponentRecord findComponentsForBundle error"))
        return components;
    // The bind is renewed on each call while the prepared statement is reused.
    m_find.bindValue(QStringLiteral(":bundleId"), bundleId);
    if (!m_find.exec()) {
        qCCritical(lcHistory) << "ComponentRecord findComponentsForBundle error" << m_find.lastError();
        return components;
    }
    // Missing columns get index -1; lastUpdate is the only one checked, so a table without it
    // leaves the component's own time.
    const QSqlRecord r = m_find.record();
    const int id = r.indexOf(QStringLiteral("id"));
    const int applicationId = r.indexOf(QStringLiteral("applicationId"));
    const int module = r.indexOf(QStringLiteral("module"));
    const int user = r.indexOf(QStringLiteral("user"));
    const int container = r.indexOf(QStringLiteral("container"));
    const int type = r.indexOf(QStringLiteral("type"));
    const int privileged = r.indexOf(QStringLiteral("privileged"));
    const int overridePrivileges = r.indexOf(QStringLiteral("overridePrivileges"));
    const int lastUpdate = r.indexOf(QStringLiteral("lastUpdate"));
    while (m_find.next()) {
        // The user and container columns hold text and are turned back into SecurityIdentifier
        // values.
        auto c = QSharedPointer<ApplicationComponent>::create(
            m_find.value(applicationId).toString(), m_find.value(module).toString(),
            SecurityIdentifier(m_find.value(user).toString()), SecurityIdentifier(m_find.value(container).toString()),
            m_find.value(type).toInt());
        c->setId(m_find.value(id).toLongLong());
        c->setPrivileged(m_find.value(privileged).toBool());
        c->setOverridePrivileges(m_find.value(overridePrivileges).toBool());
        if (lastUpdate >= 0)
            c->setLastUpdate(QDateTime::fromString(m_find.value(lastUpdate).toString(), Qt::ISODate));
        // Marked saved only after every field is set, so a freshly loaded component counts as
        // stored.
        c->markSaved();
        components.append(c);
    }
    // finish() frees the result set, so the next call runs the same query on a clean state.
    m_find.finish();
    return components;
}

bool ComponentRecord::save(const QSharedPointer<ApplicationComponent>& component, qint64 bundleId,
                           PendingSaves* pending)
{
    component->lockForRead();
    const qint64 id = component->id();
    // Stored and unchanged: there is nothing to write; the lock is released before the early
    // return, as on the main path.
    if (id != 0 && component->isSaved()) {
        component->unlock();
        return true;
    }
    const quint64 changeCount = component->changeCount();
    const QString applicationId = component->applicationId();
    const QString module = component->module();
    // Identifiers are stored as their text form, the same form the loader reads back.
    const QString user = component->user().text();
    const QString container = component->container().text();
    const int type = component->type();
    const bool privileged = component->privileged();
    const bool overridePrivileges = component->overridePrivileges();
    const QString lastUpdate = component->lastUpdate().toString(Qt::ISODate);
    // The lock is released before any SQL, so the writes use only the snapshot above.
    component->unlock();

    // The lambda captures the snapshot by reference and binds the same values for both the update
    // and the insert.
    const auto bind = [&](QSqlQuery& q) {
        q.bindValue(QStringLiteral(":bundleId"), bundleId);
        q.bindValue(QStringLiteral(":applicationId"), applicationId);
        q.bindValue(QStringLiteral(":module"), module);
        q.bindValue(QStringLiteral(":user"), user);
        q.bindValue(QStringLiteral(":container"), container);
        q.bindValue(QStringLiteral(":type"), type);
        q.bindValue(QStringLiteral(":privileged"), privileged);
        q.bindValue(QStringLiteral(":overridePrivileges"), overridePrivileges);
        q.bindValue(QStringLiteral(":lastUpdate"), lastUpdate);
    };
    if (id != 0) {
        if (!RecordQueries::prepareOnce(
                m_update, m_updatePrepared,
                QStringLiteral("UPDATE component SET bundleId = :bundleId, applicationId = :applicationId, "
                               "module = :module, user = :user, container = :container,type = :type, "
                               "privileged = :privileged, overridePrivileges = :overridePrivileges, "
                               "lastUpdate = :lastUpdate WHERE id = :id"),
                "ComponentRecord insert error"))
            return false;
        bind(m_update);
        m_update.bindValue(QStringLiteral(":id"), id);
        if (!m_update.exec()) {
            qCCritical(lcHistory) << "ComponentRecord insert error" << m_update.lastError();
            return false;
        }
        // A matched row keeps its id, so pending is given 0 and only the change count matters.
        if (m_update.numRowsAffected() > 0) {
            pending->addComponent(component, 0, changeCount);
            return true;
        }
        // The row went (deleted by hand or by an older copy): written anew below rather than lost.
    }
    // Reached with id 0, or when the update matched no row because the row is gone.
    if (!RecordQueries::prepareOnce(
            m_insert, m_insertPrepared,
            QStringLiteral("INSERT INTO component (bundleId, applicationId, module, user, container, type, "
                           "privileged, overridePrivileges, lastUpdate) VALUES (:bundleId, :applicationId, "
                           ":module, :user, :container, :type, :privileged, :overridePrivileges, :lastUpdate)"),
            "ComponentRecord insert error"))
        return false;
    bind(m_insert);
    if (!m_insert.exec()) {
        qCCritical(lcHistory) << "ComponentRecord insert error" << m_insert.lastError();
        return false;
    }
    // The new row id waits in pending and reaches the component only when the caller applies the
    // pending saves.
    pending->addComponent(component, m_insert.lastInsertId().toLongLong(), changeCount);
    return true;
}

bool ComponentRecord::remove(const QSharedPointer<ApplicationComponent>& component)
{
    component->lockForRead();
    const qint64 id = component->id();
    const QString key = component->key();
    component->unlock();
    // An id of 0 means the component was never stored, so the call succeeds without touching the
    // table.
    if (id == 0) {
        qCDebug(lcHistory) << "Component was not persisted, no need to remove from database";
        return true;
    }
    // removeById prepares the DELETE on first use and runs it with the bound id.
    if (!RecordQueries::removeById(m_remove, m_removePrepared, QStringLiteral("DELETE FROM component WHERE id = :id"),
                                   id))
        return false;
    qCDebug(lcHistory) << "Removed" << key << "from DB";
    return true;
}
