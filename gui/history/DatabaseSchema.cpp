/*
 * Creates and upgrades the three tables of the usage file. update reads user_version first, then
 * in one transaction creates each table, runs that table's column migration when the stored
 * version is older, adds the indexes and raises the version. Any failed step rolls the whole
 * transaction back. migrate skips any column that hasColumn already finds, so a new file, created
 * with every column, passes through the migrations unchanged.
 */
#include "gui/history/DatabaseSchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "common/Clock.h"
#include "logging/Logging.h"

namespace {
// The table statements stay exactly as earlier versions ran them, so that their files open unchanged.
const char* const bundleTable =
    "CREATE TABLE IF NOT EXISTS bundle (id INTEGER UNIQUE PRIMARY KEY, name TEXT, displayName TEXT, icon TEXT, "
    "hidden BOOLEAN, enabled BOOLEAN, dataIn INTEGER, dataInFiltered INTEGER, dataOut INTEGER, dataOutFiltered "
    "INTEGER, lastUpdate TEXT, userChanged BOOLEAN)";
const char* const componentTable =
    "CREATE TABLE IF NOT EXISTS component (id INTEGER UNIQUE PRIMARY KEY, bundleId INTEGER, applicationId TEXT, "
    "module TEXT, user TEXT, container TEXT, type INTEGER, privileged BOOLEAN, overridePrivileges BOOLEAN, "
    "lastUpdate TEXT)";
const char* const historyTable =
    "CREATE TABLE IF NOT EXISTS history (id INTEGER UNIQUE PRIMARY KEY, bundleName TEXT, dateTime TEXT, sampleSet "
    "INTEGER,dataIn INTEGER, dataInDelta INTEGER, dataInFiltered INTEGER, dataInFilteredDelta INTEGER, dataOut "
    "INTEGER, dataOutDelta INTEGER, dataOutFiltered INTEGER, dataOutFilteredDelta INTEGER, sessionDuration REAL, "
    "type INTEGER, enabled BOOLEAN, userSpace BOOLEAN)";
// What the queries of sampling, resets and reporting look up by.
const char* const indexes[] = {
    "CREATE INDEX IF NOT EXISTS history_sampleSet ON history (sampleSet)",
    "CREATE INDEX IF NOT EXISTS history_type ON history (type, sampleSet)",
    "CREATE INDEX IF NOT EXISTS component_bundleId ON component (bundleId)",
};

bool run(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery q(db);
    if (q.exec(statement))
        return true;
    qCCritical(lcHistory) << "Unable to execute" << statement << q.lastError();
    return false;
}

// Adds a column unless it is there already (a new file is created with it).
bool migrate(QSqlDatabase& db, const QString& table, const QString& column, const QString& statement,
             const char* errorText)
{
    if (DatabaseSchema::hasColumn(db, table, column))
        return true;
    QSqlQuery q(db);
    if (q.exec(statement))
        return true;
    qCDebug(lcHistory) << q.executedQuery();
    qCCritical(lcHistory) << errorText << q.lastError();
    return false;
}
} // namespace

int DatabaseSchema::readVersion(QSqlDatabase& db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA user_version"))) {
        qCCritical(lcHistory) << q.lastError();
        return -1;
    }
    return q.next() ? q.value(0).toInt() : 0;
}

bool DatabaseSchema::writeVersion(QSqlDatabase& db, int version)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA user_version = %0").arg(version)))
        return true;
    qCDebug(lcHistory) << q.executedQuery();
    qCCritical(lcHistory) << "Unable to set user_version" << q.lastError();
    return false;
}

bool DatabaseSchema::hasColumn(QSqlDatabase& db, const QString& table, const QString& column)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        return false;
    while (q.next()) {
        if (q.value(1).toString().compare(column, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool DatabaseSchema::update(QSqlDatabase& db)
{
    // The version is read before the transaction starts; -1 means the file cannot be used as a
    // database, and nothing else is attempted.
    const int version = readVersion(db);
    if (version < 0)
        return false;
    if (!db.transaction()) {
        qCCritical(lcHistory) << "Unable to begin a transaction" << db.lastError();
        return false;
    }
    bool ok = run(db, QLatin1String(bundleTable));
    // Version 0 covers both a new file and one from before versioning. For a new file the column
    // already exists, so migrate returns true without altering anything.
    if (ok && version < 1) {
        qCDebug(lcHistory) << "Migrating bundle to v1";
        ok = migrate(db, QStringLiteral("bundle"), QStringLiteral("userChanged"),
                     QStringLiteral("ALTER TABLE bundle ADD COLUMN userChanged BOOLEAN DEFAULT 0"),
                     "Unable to migrate bundle to v1");
    }
    // Once any step fails, the ok && chain turns every later step into a no-op, and the rollback
    // below discards the partial schema.
    ok = ok && run(db, QLatin1String(componentTable));
    if (ok && version < 2) {
        qCDebug(lcHistory) << "Migrating component to v2";
        // A text literal in single quotes (double quotes name identifiers in SQL).
        const QString now = Clock::currentDateTime().toString(Qt::ISODate);
        // Existing component rows take the time of the migration as their lastUpdate.
        ok = migrate(db, QStringLiteral("component"), QStringLiteral("lastUpdate"),
                     QStringLiteral("ALTER TABLE component ADD COLUMN lastUpdate TEXT DEFAULT '%0'").arg(now),
                     "Unable to migrate component to v2");
    }
    ok = ok && run(db, QLatin1String(historyTable));
    for (const char* index : indexes)
        ok = ok && run(db, QLatin1String(index));
    // The version is only ever raised: a file stamped with a higher version keeps it.
    if (ok && version < currentVersion)
        ok = writeVersion(db, currentVersion);
    if (!ok) {
        db.rollback();
        return false;
    }
    // A failed commit is also rolled back, so user_version stays as it was and the next update
    // runs the migrations again.
    if (!db.commit()) {
        qCCritical(lcHistory) << "Unable to commit the schema" << db.lastError();
        db.rollback();
        return false;
    }
    return true;
}
