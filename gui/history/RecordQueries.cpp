#include "gui/history/RecordQueries.h"

#include <QSqlError>
#include <QVariant>

#include "logging/Logging.h"

namespace RecordQueries {

bool prepareOnce(QSqlQuery& query, bool& prepared, const QString& statement, const char* errorText)
{
    if (!prepared) {
        prepared = query.prepare(statement);
        if (!prepared)
            qCCritical(lcHistory) << errorText << query.lastError();
    }
    return prepared;
}

bool removeById(QSqlQuery& query, bool& prepared, const QString& statement, qint64 id)
{
    if (!prepareOnce(query, prepared, statement, "Error executing remove query"))
        return false;
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec()) {
        qCCritical(lcHistory) << "Error executing remove query" << query.lastError().driverText()
                              << query.lastError().databaseText() << query.lastQuery();
        return false;
    }
    return true;
}

} // namespace RecordQueries
