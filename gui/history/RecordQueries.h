#pragma once

#include <QSqlQuery>
#include <QString>
#include <QVariant>

// Statements the record classes share: each query is prepared once and reused for every row.
namespace RecordQueries {

// Prepares query with statement unless it already is; logs errorText with the driver's error on failure.
bool prepareOnce(QSqlQuery& query, bool& prepared, const QString& statement, const char* errorText);

// Runs a "DELETE ... WHERE id = :id" statement for one row; logs and returns false on failure.
bool removeById(QSqlQuery& query, bool& prepared, const QString& statement, qint64 id);

// A traffic counter as the file stores it: a 64-bit signed integer, values beyond its range held at its maximum
// (SQLite would otherwise keep them as inexact reals).
QVariant counterValue(quint64 value);
// A stored counter read back: negative, unreadable and not-a-number values read as 0, values beyond the signed
// range as its maximum.
quint64 readCounter(const QVariant& stored);

} // namespace RecordQueries
