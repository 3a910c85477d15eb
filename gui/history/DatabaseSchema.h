#pragma once

#include <QSqlDatabase>

// The three tables of the usage database, their indexes and the migrations between versions, kept in SQLite's
// user_version (0: before versioning or a new file; current: 2).
class DatabaseSchema
{
public:
    static constexpr int currentVersion = 2;

    // The stored version; 0 when there is none, -1 when the file cannot be read as a database.
    static int readVersion(QSqlDatabase& db);
    static bool writeVersion(QSqlDatabase& db, int version);
    // Creates what is missing and migrates older files, all in one transaction. The version is written only
    // when every step succeeded (a column that already exists counts as migrated). False when anything failed.
    static bool update(QSqlDatabase& db);
    static bool hasColumn(QSqlDatabase& db, const QString& table, const QString& column);
};
