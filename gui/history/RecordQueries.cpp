/*
 * Small helpers for the record classes: a prepare-once wrapper whose flag the caller keeps next to
 * its query, a one-row delete by :id, and the conversion of unsigned counters to and from SQLite's
 * signed integers.
 */
#include "gui/history/RecordQueries.h"

#include <limits>

#include <QSqlError>
#include <QVariant>

#include "logging/Logging.h"

namespace RecordQueries {

bool prepareOnce(QSqlQuery& query, bool& prepared, const QString& statement, const char* errorText)
{
    // A failed prepare leaves prepared false, so the next call tries again.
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

QVariant counterValue(quint64 value)
{
    const quint64 maximum = quint64(std::numeric_limits<qint64>::max());
    // For example, 2^64 - 1 is stored as 2^63 - 1.
    return QVariant(qint64(value > maximum ? maximum : value));
}

quint64 readCounter(const QVariant& stored)
{
    const qint64 maximum = std::numeric_limits<qint64>::max();
    bool ok = false;
    const qint64 whole = stored.toLongLong(&ok);
    // A stored real is read as a double below and then clamped. Any other type that converts is
    // taken as an integer, and negative integers read as 0.
    if (ok && stored.type() != QVariant::Double)
        return whole < 0 ? 0 : quint64(whole);
    const double real = stored.toDouble(&ok);
    if (!ok || !(real > 0))
        return 0;
    // The literal rounds to 2^63 as a double, so any real from there upward reads as the signed
    // maximum. NaN has already failed the real > 0 test.
    return real >= 9223372036854775807.0 ? quint64(maximum) : quint64(real);
}

} // namespace RecordQueries
