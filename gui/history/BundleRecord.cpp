/*
 * Maps application bundles to rows of the bundle table and hands their components to
 * ComponentRecord. findAll() reads every row, looks up each column index once by name, and then
 * uses one ComponentRecord to attach each bundle's stored components and mark everything saved.
 * save() copies the bundle's fields under its read lock, updates its row or inserts a new one,
 * reports the outcome to PendingSaves, and then saves each component under the resulting row id.
 * The statements are members that RecordQueries::prepareOnce prepares on first use, so an instance
 * reused across a whole save prepares each statement once. remove() deletes the bundle's row and
 * then each component's row.
 */
#include "gui/history/BundleRecord.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

#include "gui/history/RecordQueries.h"
#include "logging/Logging.h"

// The component record and all statements are bound to the same connection, so they all take part
// in the caller's transaction.
BundleRecord::BundleRecord(QSqlDatabase& db) : m_db(db), m_components(db), m_update(db), m_insert(db), m_remove(db) {}

QList<QSharedPointer<ApplicationBundle>> BundleRecord::findAll(QSqlDatabase& db)
{
    QList<QSharedPointer<ApplicationBundle>> bundles;
    QSqlQuery q(db);
    // Forward-only because the rows are read once, in order, and never revisited.
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT * FROM bundle"))) {
        qCCritical(lcHistory) << "BundleRecord findAll error" << q.lastError();
        return bundles;
    }
    // Column indexes are taken once from the result's layout; a column the table lacks gets -1,
    // and only userChanged is checked for that, so a table without it leaves the bundle's own
    // value.
    const QSqlRecord r = q.record();
    const int id = r.indexOf(QStringLiteral("id"));
    const int name = r.indexOf(QStringLiteral("name"));
    const int displayName = r.indexOf(QStringLiteral("displayName"));
    const int icon = r.indexOf(QStringLiteral("icon"));
    const int hidden = r.indexOf(QStringLiteral("hidden"));
    const int enabled = r.indexOf(QStringLiteral("enabled"));
    const int dataIn = r.indexOf(QStringLiteral("dataIn"));
    const int dataInFiltered = r.indexOf(QStringLiteral("dataInFiltered"));
    const int dataOut = r.indexOf(QStringLiteral("dataOut"));
    const int dataOutFiltered = r.indexOf(QStringLiteral("dataOutFiltered"));
    const int lastUpdate = r.indexOf(QStringLiteral("lastUpdate"));
    const int userChanged = r.indexOf(QStringLiteral("userChanged"));
    while (q.next()) {
        auto b = QSharedPointer<ApplicationBundle>::create(q.value(name).toString());
        b->setId(q.value(id).toLongLong());
        b->setDisplayName(q.value(displayName).toString());
        b->setIcon(q.value(icon).toString());
        b->setHidden(q.value(hidden).toBool());
        b->setEnabled(q.value(enabled).toBool());
        b->setDataIn(RecordQueries::readCounter(q.value(dataIn)));
        b->setDataInFiltered(RecordQueries::readCounter(q.value(dataInFiltered)));
        b->setDataOut(RecordQueries::readCounter(q.value(dataOut)));
        b->setDataOutFiltered(RecordQueries::readCounter(q.value(dataOutFiltered)));
        // The time is stored as ISO text; text that does not parse gives an invalid QDateTime.
        b->setLastUpdate(QDateTime::fromString(q.value(lastUpdate).toString(), Qt::ISODate));
        if (userChanged >= 0)
            b->setUserChanged(q.value(userChanged).toBool());
        bundles.append(b);
    }
    // finish() releases the SELECT before the component queries run on the same connection.
    q.finish();

    ComponentRecord components(db);
    // Components are read only after every bundle row, so only one result set is open at a time.
    for (const auto& b : qAsConst(bundles)) {
        for (const auto& c : components.findComponentsForBundle(b->id())) {
            c->setBundle(b);
            c->markSaved();
            b->addComponent(c);
        }
        // The bundle is marked saved only after all its components were added.
        b->markSaved();
    }
    return bundles;
}

bool BundleRecord::save(const QSharedPointer<ApplicationBundle>& bundle, PendingSaves* pending)
{
    // Every field is copied in one read-locked snapshot, and the lock is released before any SQL
    // runs, so database work never holds the bundle.
    bundle->lockForRead();
    const qint64 id = bundle->id();
    const bool saved = bundle->isSaved();
    const quint64 changeCount = bundle->changeCount();
    const QString name = bundle->name();
    const QString displayName = bundle->displayName();
    const QString icon = bundle->icon();
    const bool hidden = bundle->hidden();
    const bool enabled = bundle->enabled();
    const TrafficCounters counters = bundle->counters();
    const QString lastUpdate = bundle->lastUpdate().toString(Qt::ISODate);
    const bool userChanged = bundle->userChanged();
    const QList<QSharedPointer<ApplicationComponent>> members = bundle->components();
    bundle->unlock();

    qint64 rowId = id;
    // A stored, unchanged bundle skips its own row but still visits its components, which carry
    // their own saved marks.
    if (id == 0 || !saved) {
        const auto bind = [&](QSqlQuery& q) {
            q.bindValue(QStringLiteral(":name"), name);
            q.bindValue(QStringLiteral(":displayName"), displayName);
            q.bindValue(QStringLiteral(":icon"), icon);
            q.bindValue(QStringLiteral(":hidden"), hidden);
            q.bindValue(QStringLiteral(":enabled"), enabled);
            q.bindValue(QStringLiteral(":dataIn"), RecordQueries::counterValue(counters.dataIn));
            q.bindValue(QStringLiteral(":dataInFiltered"), RecordQueries::counterValue(counters.dataInFiltered));
            q.bindValue(QStringLiteral(":dataOut"), RecordQueries::counterValue(counters.dataOut));
            q.bindValue(QStringLiteral(":dataOutFiltered"), RecordQueries::counterValue(counters.dataOutFiltered));
            q.bindValue(QStringLiteral(":lastUpdate"), lastUpdate);
            q.bindValue(QStringLiteral(":userChanged"), userChanged);
        };
        bool written = false;
        // A stored but changed bundle is updated first; an id of 0 means no row exists yet and
        // goes straight to the insert.
        if (id != 0) {
            if (!RecordQueries::prepareOnce(
                    m_update, m_updatePrepared,
                    QStringLiteral("UPDATE bundle SET name = :name, displayName = :displayName, icon = :icon, "
                                   "hidden = :hidden, enabled = :enabled,dataIn = :dataIn, dataInFiltered = "
                                   ":dataInFiltered, dataOut = :dataOut, dataOutFiltered = :dataOutFiltered, "
                                   "lastUpdate = :lastUpdate, userChanged = :userChanged WHERE id = :id"),
                    "BundleRecord update error"))
                return false;
            bind(m_update);
            m_update.bindValue(QStringLiteral(":id"), id);
            if (!m_update.exec()) {
                qCCritical(lcHistory) << "BundleRecord update error" << m_update.lastError();
                return false;
            }
            // No affected row means no row had that id, so the bundle is inserted below instead.
            written = m_update.numRowsAffected() > 0;
            // An id of 0 is handed to pending here because the row keeps the id the bundle already
            // has.
            if (written)
                pending->addBundle(bundle, 0, changeCount);
            // A row that went (deleted by hand or by an older copy) is written anew rather than lost.
        }
        if (!written) {
            if (!RecordQueries::prepareOnce(
                    m_insert, m_insertPrepared,
                    QStringLiteral("INSERT INTO bundle (name, displayName, icon, hidden, enabled, dataIn, "
                                   "dataInFiltered, dataOut, dataOutFiltered, lastUpdate, userChanged) VALUES "
                                   "(:name, :displayName, :icon, :hidden, :enabled, :dataIn, :dataInFiltered, "
                                   ":dataOut, :dataOutFiltered, :lastUpdate, :userChanged)"),
                    "BundleRecord insert error"))
                return false;
            bind(m_insert);
            if (!m_insert.exec()) {
                qCCritical(lcHistory) << "BundleRecord insert error" << m_insert.lastError();
                return false;
            }
            // The new row id is used for the pending entry and as the bundleId of every component
            // below.
            rowId = m_insert.lastInsertId().toLongLong();
            pending->addBundle(bundle, rowId, changeCount);
        }
    }

    bool ok = true;
    // save() is evaluated before && ok, so every component is still attempted after one fails; the
    // result is false if any failed.
    for (const auto& component : members) {
        // A component whose bundle row is new is written with the new id: its stored bundleId changes.
        ok = m_components.save(component, rowId, pending) && ok;
    }
    return ok;
}

bool BundleRecord::remove(const QSharedPointer<ApplicationBundle>& bundle)
{
    bundle->lockForRead();
    const qint64 id = bundle->id();
    const QString name = bundle->name();
    const QList<QSharedPointer<ApplicationComponent>> members = bundle->components();
    bundle->unlock();
    // An id of 0 means the bundle was never stored, so there is no row to delete and its
    // components are not visited.
    if (id == 0) {
        qCDebug(lcHistory) << "Component was not persisted, no need to remove from database";
        return true;
    }
    // removeById prepares the DELETE on first use and runs it with the id; a failure there skips
    // the components.
    if (!RecordQueries::removeById(m_remove, m_removePrepared, QStringLiteral("DELETE FROM bundle WHERE id = :id"), id))
        return false;
    qCDebug(lcHistory) << "Removed" << name << "from DB";
    bool ok = true;
    // As in save(), remove() runs before && ok so one failure does not stop the others.
    for (const auto& component : members)
        ok = m_components.remove(component) && ok;
    return ok;
}
