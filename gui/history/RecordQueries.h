#pragma once

#include <QSqlQuery>
#include <QString>

// Statements the record classes share: each query is prepared once and reused for every row.
namespace RecordQueries {

// Prepares query with statement unless it already is; logs errorText with the driver's error on failure.
bool prepareOnce(QSqlQuery& query, bool& prepared, const QString& statement, const char* errorText);

// Runs a "DELETE ... WHERE id = :id" statement for one row; logs and returns false on failure.
bool removeById(QSqlQuery& query, bool& prepared, const QString& statement, qint64 id);

} // namespace RecordQueries
