/*
 * Builds history rows from catalogue counters, writes them through a single prepared insert, and
 * reads them back by sample set. Every lookup compares sampleSet, the whole second since the
 * epoch, and never the stored date text; reading rebuilds the time from that second as well.
 * SampleWriter prepares its insert on first use and reuses the formatted date text for as long as
 * consecutive rows carry the same time. Failures are logged and come back as false, 0, -1 or an
 * empty result.
 */
#include "gui/history/SampleRecord.h"

#include <QSqlError>
#include <QVariant>

#include "gui/history/RecordQueries.h"
#include "logging/Logging.h"

const QString SampleRecord::dummyBundleName = QStringLiteral("Lorvanta dummy bundle");

namespace {
const QString selectAll = QStringLiteral("SELECT * FROM history ");

// The column positions of "SELECT *" on the history table as created.
SampleRecord fromQuery(const QSqlQuery& q)
{
    // Column positions: 0 id, 1 bundleName, 2 the dateTime text (not read), 3 sampleSet, 4 to 11
    // the counters and deltas, 12 sessionDuration, 13 type, 14 enabled, 15 userSpace.
    SampleRecord s;
    s.bundleName = q.value(1).toString();
    s.sampleSet = q.value(3).toLongLong();
    // The set, not the local text, gives the time: the text of a repeated hour at the end of daylight saving
    // (written by earlier versions without an offset) is ambiguous.
    s.dateTime = QDateTime::fromSecsSinceEpoch(s.sampleSet, Qt::LocalTime);
    s.dataIn = RecordQueries::readCounter(q.value(4));
    s.dataInDelta = RecordQueries::readCounter(q.value(5));
    s.dataInFiltered = RecordQueries::readCounter(q.value(6));
    s.dataInFilteredDelta = RecordQueries::readCounter(q.value(7));
    s.dataOut = RecordQueries::readCounter(q.value(8));
    s.dataOutDelta = RecordQueries::readCounter(q.value(9));
    s.dataOutFiltered = RecordQueries::readCounter(q.value(10));
    s.dataOutFilteredDelta = RecordQueries::readCounter(q.value(11));
    s.sessionDuration = q.value(12).toDouble();
    s.type = q.value(13).toInt();
    s.enabled = q.value(14).toBool();
    s.userSpace = q.value(15).toBool();
    return s;
}

bool run(QSqlQuery& q, const char* errorText)
{
    if (q.exec())
        return true;
    qCCritical(lcHistory) << errorText << q.lastError();
    return false;
}
} // namespace

// Lifetime counters and deltas fill paired fields. userSpace is always true here, and sampleSet
// comes from date, so all rows built from one date share a set.
SampleRecord SampleRecord::of(const QString& bundleName, const TrafficCounters& counters, const TrafficCounters& deltas,
                              bool enabled, const QDateTime& date, qint32 type, double sessionDuration)
{
    SampleRecord s;
    s.bundleName = bundleName;
    s.dataIn = counters.dataIn;
    s.dataInDelta = deltas.dataIn;
    s.dataInFiltered = counters.dataInFiltered;
    s.dataInFilteredDelta = deltas.dataInFiltered;
    s.dataOut = counters.dataOut;
    s.dataOutDelta = deltas.dataOut;
    s.dataOutFiltered = counters.dataOutFiltered;
    s.dataOutFilteredDelta = deltas.dataOutFiltered;
    s.sessionDuration = sessionDuration;
    s.type = type;
    s.enabled = enabled;
    s.userSpace = true;
    s.dateTime = date;
    s.sampleSet = sampleSetOf(date);
    return s;
}

SampleRecord SampleRecord::dummy(const QDateTime& date, qint32 type, double sessionDuration)
{
    // All counters are zero and enabled is false, so only the time, type and duration carry
    // information.
    return of(dummyBundleName, TrafficCounters(), TrafficCounters(), false, date, type, sessionDuration);
}

SampleWriter::SampleWriter(QSqlDatabase& db) : m_query(db) {}

bool SampleWriter::create(const SampleRecord& sample)
{
    return insert(sample, "SampleRecord create error");
}

bool SampleWriter::createDummy(const SampleRecord& sample)
{
    return insert(sample, "SampleRecord createDummy error");
}

bool SampleWriter::insert(const SampleRecord& s, const char* errorText)
{
    // The insert is prepared on first use; a failed prepare is logged, and the next insert tries
    // again.
    if (!m_prepared) {
        m_prepared = m_query.prepare(QStringLiteral(
            "INSERT INTO history (bundleName, dateTime, sampleSet, dataIn, dataInDelta, dataInFiltered, "
            "dataInFilteredDelta, dataOut, dataOutDelta, dataOutFiltered, dataOutFilteredDelta, sessionDuration, type, "
            "enabled, userSpace) VALUES (:bundleName, :dateTime, :sampleSet, :dataIn, :dataInDelta, :dataInFiltered, "
            ":dataInFilteredDelta, :dataOut, :dataOutDelta, :dataOutFiltered, :dataOutFilteredDelta, :sessionDuration, "
            ":type, :enabled, :userSpace)"));
        if (!m_prepared) {
            qCCritical(lcHistory) << errorText << m_query.lastError();
            return false;
        }
    }
    // ISO 8601 with the offset, so that the text names one instant even in a repeated hour; made once per set.
    if (s.dateTime != m_date || m_dateText.isEmpty()) {
        // The first call always formats, because m_dateText starts empty; later rows with the same
        // time reuse the text.
        const QDateTime local = s.dateTime.toLocalTime();
        m_date = s.dateTime;
        // toOffsetFromUtc fixes the current offset so that ISODate appends it. For example, a time
        // in a +01:00 zone ends with +01:00 instead of carrying no offset.
        m_dateText = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
    }
    // Positions in the order of the statement's placeholders.
    m_query.bindValue(0, s.bundleName);
    m_query.bindValue(1, m_dateText);
    // sampleSet is bound unchanged. The unsigned counters go through counterValue, so a value past
    // the signed range is stored as its maximum rather than as a real.
    m_query.bindValue(2, s.sampleSet);
    m_query.bindValue(3, RecordQueries::counterValue(s.dataIn));
    m_query.bindValue(4, RecordQueries::counterValue(s.dataInDelta));
    m_query.bindValue(5, RecordQueries::counterValue(s.dataInFiltered));
    m_query.bindValue(6, RecordQueries::counterValue(s.dataInFilteredDelta));
    m_query.bindValue(7, RecordQueries::counterValue(s.dataOut));
    m_query.bindValue(8, RecordQueries::counterValue(s.dataOutDelta));
    m_query.bindValue(9, RecordQueries::counterValue(s.dataOutFiltered));
    m_query.bindValue(10, RecordQueries::counterValue(s.dataOutFilteredDelta));
    m_query.bindValue(11, s.sessionDuration);
    m_query.bindValue(12, s.type);
    m_query.bindValue(13, s.enabled);
    m_query.bindValue(14, s.userSpace);
    return run(m_query, errorText);
}

qint64 SampleRecord::findLatestSampleSetWithType(QSqlDatabase& db, qint32 type)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Sets are sorted in descending order and limited to one row, so the single row holds the
    // newest set, with sampleSet in column 3. A failed query returns 0, the same as an empty
    // result.
    q.prepare(QStringLiteral("SELECT * FROM history WHERE type = :type ORDER BY sampleSet DESC LIMIT 1"));
    q.bindValue(QStringLiteral(":type"), type);
    if (!run(q, "SampleRecord findLatestSampleSetWithType error"))
        return 0;
    return q.next() ? q.value(3).toLongLong() : 0;
}

bool SampleRecord::findSampleSetAfterDate(QSqlDatabase& db, const QDateTime& date, SampleRecord* found)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // With >=, a set taken exactly at date counts as at or after it. The row returned is one of
    // the earliest set's rows; which one is not determined by the ordering.
    q.prepare(selectAll + QStringLiteral("WHERE sampleSet >= :sampleSet ORDER BY sampleSet ASC LIMIT 1"));
    q.bindValue(QStringLiteral(":sampleSet"), sampleSetOf(date));
    if (!run(q, "SampleRecord findSampleSetAfterDate error") || !q.next())
        return false;
    *found = fromQuery(q);
    return true;
}

qint64 SampleRecord::findLatestSampleSetAtOrBefore(QSqlDatabase& db, const QDateTime& date)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT sampleSet FROM history WHERE sampleSet <= :sampleSet ORDER BY sampleSet DESC "
                             "LIMIT 1"));
    q.bindValue(QStringLiteral(":sampleSet"), sampleSetOf(date));
    // Returns 0 both when no set is that old and when the query fails.
    if (!run(q, "SampleRecord findLatestSampleSetAtOrBefore error") || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

QList<QList<SampleRecord>> SampleRecord::findSampleSetsAfterDate(QSqlDatabase& db, const QDateTime& start, int limit,
                                                                 const QDateTime& notBefore)
{
    QList<QList<SampleRecord>> sets;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Selects sets strictly after start and strictly before notBefore's second. GROUP BY yields
    // each set once, in ascending order, so LIMIT counts sets rather than rows.
    q.prepare(QStringLiteral("SELECT sampleSet FROM history WHERE sampleSet > :sampleSet AND sampleSet < :notBefore "
                             "GROUP BY sampleSet ORDER BY sampleSet ASC LIMIT :limit"));
    q.bindValue(QStringLiteral(":sampleSet"), sampleSetOf(start));
    q.bindValue(QStringLiteral(":notBefore"), sampleSetOf(notBefore));
    q.bindValue(QStringLiteral(":limit"), limit);
    if (!run(q, "SampleRecord sample sets error"))
        return sets;
    QList<qint64> numbers;
    while (q.next())
        numbers.append(q.value(0).toLongLong());
    qCDebug(lcHistory) << "Sample sets" << numbers;
    if (numbers.isEmpty())
        return sets;

    // One range read instead of one query per set; rows come in set order, then in stored order.
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    // The numbers are the lowest sets after start, so every set between the first and the last is
    // among them, and this range holds exactly those sets.
    rows.prepare(selectAll + QStringLiteral("WHERE sampleSet >= :first AND sampleSet <= :last ORDER BY sampleSet, id"));
    rows.bindValue(QStringLiteral(":first"), numbers.first());
    rows.bindValue(QStringLiteral(":last"), numbers.last());
    if (!run(rows, "SampleRecord sample sets error"))
        return sets;
    while (rows.next()) {
        SampleRecord s = fromQuery(rows);
        // A new inner list starts whenever the set changes. Rows arrive sorted by set, so each set
        // forms one list; for example, rows of sets 100, 100 and 160 give [[100, 100], [160]].
        if (sets.isEmpty() || sets.last().constFirst().sampleSet != s.sampleSet)
            sets.append(QList<SampleRecord>());
        sets.last().append(s);
    }
    return sets;
}

QMap<QString, SampleRecord> SampleRecord::findSamplesBySampleSet(QSqlDatabase& db, qint64 sampleSet)
{
    QMap<QString, SampleRecord> samples;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(selectAll + QStringLiteral("WHERE sampleSet = :sampleSet"));
    q.bindValue(QStringLiteral(":sampleSet"), sampleSet);
    if (!run(q, "SampleRecord findSamplesBySampleSet error"))
        return samples;
    while (q.next()) {
        const SampleRecord s = fromQuery(q);
        // Samples are keyed by bundle name: if a set holds two rows for one name, the later row
        // read replaces the earlier one.
        samples.insert(s.bundleName, s);
    }
    return samples;
}

QList<SampleRecord> SampleRecord::findSamplesOfTypesAfterDate(QSqlDatabase& db, const QDateTime& start, qint32 type1,
                                                              qint32 type2)
{
    QList<SampleRecord> samples;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // Selects rows strictly after start's second. Only sampleSet is ordered, so the rows of one
    // set come in whatever order SQLite returns them.
    q.prepare(
        selectAll +
        QStringLiteral("WHERE sampleSet > :sampleSet AND (type = :type1 OR type = :type2) ORDER BY sampleSet ASC"));
    q.bindValue(QStringLiteral(":sampleSet"), sampleSetOf(start));
    q.bindValue(QStringLiteral(":type1"), type1);
    q.bindValue(QStringLiteral(":type2"), type2);
    if (!run(q, "SampleRecord samples of types error"))
        return samples;
    while (q.next())
        samples.append(fromQuery(q));
    return samples;
}

int SampleRecord::deleteSamples(QSqlDatabase& db, const QDateTime& oldThreshold, const QDateTime& lastCommitted)
{
    const qint64 oldSet = sampleSetOf(oldThreshold);
    const qint64 committedSet = sampleSetOf(lastCommitted);
    qCDebug(lcHistory) << "sampleSet" << oldSet << "lastCommittedSet" << committedSet;
    QSqlQuery q(db);
    // For example, with oldThreshold at second 1000 and lastCommitted at 5000, every row of sets
    // up to 1000 is deleted. From 1001 to 5000, only timedActive (type 0) rows are deleted, and
    // rows of other types stay.
    q.prepare(QStringLiteral("DELETE from history WHERE (sampleSet <= :oldSampleSet) OR (sampleSet <= "
                             ":lastCommittedSet AND type = 0)"));
    q.bindValue(QStringLiteral(":oldSampleSet"), oldSet);
    q.bindValue(QStringLiteral(":lastCommittedSet"), committedSet);
    if (!run(q, "SampleRecord deleteSamples error"))
        return -1;
    qCDebug(lcHistory) << q.executedQuery() << ":" << q.numRowsAffected() << "rows deleted";
    return q.numRowsAffected();
}
