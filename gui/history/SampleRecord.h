#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include "gui/catalogue/ApplicationBundle.h"

// One row of the history table: a bundle's counters at a sample time. All rows of one sample share sampleSet,
// the sample time in whole seconds since the epoch (UTC), which is what every date comparison uses.
struct SampleRecord
{
    QString bundleName;
    quint64 dataIn = 0;
    quint64 dataInDelta = 0;
    quint64 dataInFiltered = 0;
    quint64 dataInFilteredDelta = 0;
    quint64 dataOut = 0;
    quint64 dataOutDelta = 0;
    quint64 dataOutFiltered = 0;
    quint64 dataOutFilteredDelta = 0;
    double sessionDuration = 0;
    qint32 type = 0;
    bool enabled = false;
    bool userSpace = true;
    QDateTime dateTime;
    qint64 sampleSet = 0;

    static const QString dummyBundleName;

    // The sample of a bundle: its lifetime counters and the deltas taken (and cleared) from it.
    static SampleRecord of(const QString& bundleName, const TrafficCounters& counters, const TrafficCounters& deltas,
                           bool enabled, const QDateTime& date, qint32 type, double sessionDuration);
    // The placeholder written when the catalogue is empty, so that the sample time and its session duration
    // are still recorded.
    static SampleRecord dummy(const QDateTime& date, qint32 type, double sessionDuration);
    static qint64 sampleSetOf(const QDateTime& date) { return date.toMSecsSinceEpoch() / 1000; }

    // The latest set holding a row of the type; 0 when there is none.
    static qint64 findLatestSampleSetWithType(QSqlDatabase& db, qint32 type);
    // The first row of the first set at or after the time (a set taken exactly at a day's start is that day's
    // first); false when there is none.
    static bool findSampleSetAfterDate(QSqlDatabase& db, const QDateTime& date, SampleRecord* found);
    // The latest set at or before the time; 0 when there is none.
    static qint64 findLatestSampleSetAtOrBefore(QSqlDatabase& db, const QDateTime& date);
    // Up to limit whole sets after start, each in stored order, sets ascending. Sets at or after notBefore
    // are left out: a set of the current second may still grow.
    static QList<QList<SampleRecord>> findSampleSetsAfterDate(QSqlDatabase& db, const QDateTime& start, int limit,
                                                              const QDateTime& notBefore);
    static QMap<QString, SampleRecord> findSamplesBySampleSet(QSqlDatabase& db, qint64 sampleSet);
    static QList<SampleRecord> findSamplesOfTypesAfterDate(QSqlDatabase& db, const QDateTime& start, qint32 type1,
                                                           qint32 type2);
    // Deletes every set at or before oldThreshold and every periodic (type 0) row at or before lastCommitted;
    // the number of rows deleted, -1 on failure.
    static int deleteSamples(QSqlDatabase& db, const QDateTime& oldThreshold, const QDateTime& lastCommitted);
};

// The insert statement of the history table, prepared once for a whole sample set.
class SampleWriter
{
public:
    explicit SampleWriter(QSqlDatabase& db);
    // create (bundle rows) and createDummy (placeholder) differ only in the words of their error line.
    bool create(const SampleRecord& sample);
    bool createDummy(const SampleRecord& sample);

private:
    bool insert(const SampleRecord& sample, const char* errorText);

    QSqlQuery m_query;
    bool m_prepared = false;
    QDateTime m_date;
    QString m_dateText;
};
