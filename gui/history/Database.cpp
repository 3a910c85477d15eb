/*
 * Owns the SQLite connection for the usage history and runs each operation as a slot that reports
 * its end. initialize() opens the file, turns on a write-ahead journal, brings the schema up to
 * date, and starts a timer that checks for counter rollover. If any step fails the database is
 * marked unavailable, and later slots skip their database work while still reporting. saveModel()
 * and takeSample() copy what they need from the shared model under its mutex, write in one
 * transaction, and change memory only after the commit. resetTrafficCounter() chooses a sample set
 * for the chosen period and sets every bundle's base counters from it, and checkCounterRollover()
 * runs it again when the day or month changes.
 */
#include "gui/history/Database.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include "common/Clock.h"
#include "gui/history/BundleRecord.h"
#include "gui/history/DatabaseFile.h"
#include "gui/history/DatabaseSchema.h"
#include "gui/history/PendingSaves.h"
#include "gui/history/SampleRecord.h"
#include "gui/history/StatisticsFormat.h"
#include "logging/Logging.h"

namespace {
// Logs "<operation> time : <ms> ms" when the slot ends.
class OperationTimer
{
public:
    // The timer starts at construction and is logged from the destructor, so early returns are
    // timed as well.
    explicit OperationTimer(const char* name) : m_name(name) { m_timer.start(); }
    ~OperationTimer() { qCDebug(lcHistory) << m_name << "time :" << m_timer.elapsed() << "ms"; }

private:
    const char* m_name;
    QElapsedTimer m_timer;
};

// Upper bound for the number of sample sets a statistics request may ask for.
constexpr int maxSampleSetLimit = 10000;
} // namespace

// An empty path falls back to DatabaseFile::defaultPath(); the connection uses Qt's default
// connection name.
Database::Database(const QString& filePath, QObject* parent)
    : QObject(parent), m_filePath(filePath.isEmpty() ? DatabaseFile::defaultPath() : filePath),
      m_connectionName(QLatin1String(QSqlDatabase::defaultConnection))
{
    registerMetaTypes();
}

Database::~Database()
{
    // The handle is cleared before removeDatabase() because Qt warns when a connection is removed
    // while a QSqlDatabase object still refers to it.
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void Database::registerMetaTypes()
{
    qRegisterMetaType<QSharedPointer<ApplicationTableModel>>();
    qRegisterMetaType<QSharedPointer<QJsonArray>>();
    qRegisterMetaType<Database::sampleKind>();
    // Each enum is registered under its full type and also under the bare name, so queued
    // connections that spell the type without Database:: can resolve it.
    qRegisterMetaType<Database::sampleKind>("sampleKind");
    qRegisterMetaType<Database::trafficResetType>();
    qRegisterMetaType<Database::trafficResetType>("trafficResetType");
}

void Database::finish(int result, const QVariant& data)
{
    // Both overloads are emitted, so listeners connected to either one are told.
    emit operationFinished(result, data);
    emit operationFinished(result);
}

void Database::markUnavailable(const QString& reason)
{
    qCCritical(lcHistory) << "Usage database not used, the catalogue is kept in memory:" << m_filePath << reason;
    // Clearing the flag makes every later slot skip its database work; the model stays only in
    // memory.
    m_available = false;
    if (m_db.isOpen())
        m_db.close();
    emit databaseUnavailable(
        tr("The usage database %1 cannot be used (%2); applications and usage are not saved.").arg(m_filePath, reason));
}

void Database::initialize(QSharedPointer<ApplicationTableModel> model)
{
    OperationTimer timer("Database initialization");
    m_model = model;
    // A missing driver is only logged; addDatabase() and open() still run.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        qCDebug(lcHistory) << "No driver loaded";
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    QString reason;
    if (!DatabaseFile::prepare(m_filePath, &reason)) {
        markUnavailable(reason);
    } else {
        m_db.setDatabaseName(m_filePath);
        // Opening is skipped when the connection is already open.
        if (!m_db.isOpen() && !m_db.open()) {
            qCCritical(lcHistory) << "Unable to open database, error" << m_db.lastError();
            markUnavailable(m_db.lastError().text());
        } else {
            m_available = true;
            // A write-ahead log: a commit needs one sync instead of several, and a killed process still leaves
            // the file as before or after its last transaction.
            QSqlQuery pragma(m_db);
            // Because of short-circuiting, the synchronous setting is tried only if the journal
            // switch worked; either failure is only logged and the database is still used.
            if (!pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
                !pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
                qCDebug(lcHistory) << "Journal settings not applied" << pragma.lastError();
            // A schema that cannot be brought up to date makes the file unusable even though it
            // opened.
            if (!DatabaseSchema::update(m_db))
                markUnavailable(QStringLiteral("its tables cannot be read or brought up to date"));
        }
    }
    // The timer is created whatever the outcome above and is a child of this object, so it is
    // deleted with it.
    auto* rollover = new QTimer(this);
    connect(rollover, &QTimer::timeout, this, &Database::checkCounterRollover);
    rollover->start(rolloverCheckMs);
    // Finish is reported on every path, so a caller waiting for initialization always gets an
    // answer.
    finish(InitializeFinished);
}

void Database::checkCounterRollover()
{
    const QDate today = Clock::currentDateTime().date();
    // Nothing happens before the first reset sets m_counterDay, nor while the day is unchanged.
    if (!m_counterDay.isValid() || today == m_counterDay)
        return;
    const bool newDay = m_counterType == todayReset;
    // With a month reset, a counter day of 31 January and a today of 1 February differ in month
    // and trigger a reset; 30 January to 31 January only moves the stored day.
    const bool newMonth =
        m_counterType == monthReset && (today.month() != m_counterDay.month() || today.year() != m_counterDay.year());
    if (newDay || newMonth) {
        qCDebug(lcHistory) << "Traffic counter rolls over to" << today;
        resetTrafficCounter(m_counterType);
    } else {
        // Without a reset the stored day still moves to today, so the month comparison is made
        // against the latest checked day.
        m_counterDay = today;
    }
}

void Database::loadModel()
{
    OperationTimer timer("Model load");
    // When the database is unavailable or there is no model, nothing loads, but the end is still
    // reported.
    if (m_available && m_model)
        m_model->loadBundles(BundleRecord::findAll(m_db));
    finish(LoadFinished);
}

void Database::saveModel()
{
    OperationTimer timer("Model save");
    if (!m_available || !m_model) {
        finish(SaveFinished);
        return;
    }
    QList<QSharedPointer<ApplicationBundle>> bundles;
    QList<QSharedPointer<ApplicationBundle>> removedBundles;
    QList<QSharedPointer<ApplicationComponent>> removedComponents;
    {
        // Copies are taken under the model mutex, so the model can change again while the rows are
        // written.
        QMutexLocker lock(&m_model->mutex());
        bundles = m_model->bundles().values();
        removedBundles = m_model->removedBundles();
        removedComponents = m_model->removedComponents();
    }

    // One transaction: a crash in the middle leaves the file as before the save. The in-memory records are
    // marked saved (and given their new ids) only once it is committed.
    PendingSaves pending;
    // If the transaction cannot begin, ok stays false, every loop below is skipped and the
    // rollback branch runs.
    bool ok = m_db.transaction();
    if (!ok)
        qCCritical(lcHistory) << "Unable to begin a transaction" << m_db.lastError();
    BundleRecord records(m_db);
    for (const auto& bundle : qAsConst(bundles)) {
        if (!ok)
            break;
        // The loop stops at the first failed bundle; the rest are written at the next save.
        ok = records.save(bundle, &pending);
    }
    for (const auto& bundle : qAsConst(removedBundles)) {
        if (!ok)
            break;
        ok = records.remove(bundle);
        qCDebug(lcHistory) << "Removed Bundle from DB =" << bundle->name() << ok;
    }
    for (const auto& component : qAsConst(removedComponents)) {
        if (!ok)
            break;
        ok = records.components().remove(component);
        qCDebug(lcHistory) << "Removed from DB =" << component->key() << ok;
    }
    if (ok && !m_db.commit()) {
        qCCritical(lcHistory) << "Unable to commit the catalogue" << m_db.lastError();
        ok = false;
    }
    if (ok) {
        // Only now do the new ids and saved marks reach memory, so a rolled-back save leaves every
        // record unsaved.
        pending.apply();
        QMutexLocker lock(&m_model->mutex());
        // Only what was written leaves the lists; anything dropped meanwhile waits for the next save.
        for (const auto& bundle : qAsConst(removedBundles))
            m_model->removedBundles().removeOne(bundle);
        for (const auto& component : qAsConst(removedComponents))
            m_model->removedComponents().removeOne(component);
    } else {
        // Pending is simply dropped here, so the next save writes the same records again.
        m_db.rollback();
        qCCritical(lcHistory) << "Model save failed, the catalogue is written again at the next save";
    }
    finish(SaveFinished);
}

void Database::takeSample(Database::sampleKind kind, double sessionDuration)
{
    OperationTimer timer("Sampling");
    if (!m_available) {
        finish(SampleFinished);
        return;
    }
    QList<QSharedPointer<ApplicationBundle>> bundles;
    if (m_model) {
        QMutexLocker lock(&m_model->mutex());
        bundles = m_model->bundles().values();
    }
    // In UTC: the set number comes from it without a time-zone lookup per row.
    const QDateTime now = Clock::currentDateTimeUtc();

    bool ok = m_db.transaction();
    if (!ok)
        qCCritical(lcHistory) << "Unable to begin a transaction" << m_db.lastError();
    SampleWriter writer(m_db);
    // Deltas taken from each bundle (read and cleared under its lock), given back if the set is not stored.
    QList<QPair<QSharedPointer<ApplicationBundle>, TrafficCounters>> taken;
    // With no bundles, one dummy record still stores the time, kind and session length of this
    // sample.
    if (ok && bundles.isEmpty()) {
        ok = writer.createDummy(SampleRecord::dummy(now, kind, sessionDuration));
    } else if (ok) {
        taken.reserve(bundles.size());
        for (const auto& bundle : qAsConst(bundles)) {
            bundle->lockForWrite();
            // The sample is taken under the write lock; its second part is kept so it can be given
            // back if the set is not stored.
            const QPair<TrafficCounters, TrafficCounters> sample = bundle->takeSample();
            const QString name = bundle->name();
            const bool enabled = bundle->enabled();
            bundle->unlock();
            // The pair is recorded before the write, so a bundle whose own write fails also gets
            // its delta back.
            taken.append(qMakePair(bundle, sample.second));
            ok =
                writer.create(SampleRecord::of(name, sample.first, sample.second, enabled, now, kind, sessionDuration));
            if (!ok)
                break;
        }
    }
    if (ok && !m_db.commit()) {
        qCCritical(lcHistory) << "Unable to commit the sample" << m_db.lastError();
        ok = false;
    }
    // Only bundles sampled before the break are in taken, so only they get their deltas back.
    if (!ok) {
        m_db.rollback();
        for (const auto& t : qAsConst(taken))
            t.first->returnDeltas(t.second);
    }
    finish(SampleFinished);
}

qint64 Database::startingSet(const QDateTime& start)
{
    SampleRecord first;
    // The first set after the start is preferred; the earlier set is used only when none follows.
    if (SampleRecord::findSampleSetAfterDate(m_db, start, &first))
        return first.sampleSet;
    // Nothing since the starting point (the filter was off all day): the counters then stood where the latest
    // earlier set left them.
    return SampleRecord::findLatestSampleSetAtOrBefore(m_db, start);
}

void Database::resetTrafficCounter(trafficResetType type)
{
    OperationTimer timer("Reset Traffic Counter");
    // The set stays 0 when the database is unavailable or the type is none of the three handled
    // below.
    qint64 set = 0;
    const QDate today = Clock::currentDateTime().date();
    // Type and day are stored even without a database, so the rollover check keeps running.
    m_counterType = type;
    m_counterDay = today;
    if (m_available) {
        switch (type) {
        case sessionReset:
            set = SampleRecord::findLatestSampleSetWithType(m_db, inactive);
            break;
        case todayReset:
            // startOfDay: in zones that skip midnight the day starts at the first time that exists.
            set = startingSet(today.startOfDay());
            break;
        case monthReset:
            // The month case uses the start of the first day of the current month.
            set = startingSet(QDate(today.year(), today.month(), 1).startOfDay());
            break;
        default:
            break;
        }
    }
    qCDebug(lcHistory) << "Found sample set =" << set;
    // With no set found, the bases stay as they are and the epoch is reported as the reset time.
    if (set < 1) {
        finish(ResetFinished, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
        return;
    }
    const QMap<QString, SampleRecord> samples = SampleRecord::findSamplesBySampleSet(m_db, set);
    if (m_model) {
        {
            QMutexLocker lock(&m_model->mutex());
            for (const auto& bundle : m_model->bundles()) {
                bundle->lockForWrite();
                const auto it = samples.constFind(bundle->name());
                // A bundle that did not exist at that point has counted everything since.
                const SampleRecord s = it == samples.constEnd() ? SampleRecord() : it.value();
                bundle->setDataInBase(s.dataIn);
                bundle->setDataInFilteredBase(s.dataInFiltered);
                bundle->setDataOutBase(s.dataOut);
                bundle->setDataOutFilteredBase(s.dataOutFiltered);
                bundle->unlock();
            }
        }
        // The total is recomputed after the mutex scope has ended.
        m_model->recomputeTotal();
    }
    // The set number is read as seconds since the epoch: set 60 becomes 60000 ms, one minute after
    // it.
    finish(ResetFinished, QDateTime::fromMSecsSinceEpoch(set * 1000, Qt::UTC));
}

void Database::prepareStatisticsSinceDate(QDateTime start, int limit)
{
    qCDebug(lcHistory) << "Preparing statistics";
    OperationTimer timer("Statistics");
    auto array = QSharedPointer<QJsonArray>::create();
    QDateTime lastSampleDate = start;
    if (m_available) {
        // Sets of the current second are left for the next report: a sample taken later in the same second
        // joins that set, and the next report starts after it.
        const QList<QList<SampleRecord>> sets = SampleRecord::findSampleSetsAfterDate(
            m_db, start, qBound(1, limit, maxSampleSetLimit), Clock::currentDateTime());
        qCDebug(lcHistory) << "Found" << sets.size() << "sample sets";
        for (const auto& set : sets) {
            for (const SampleRecord& sample : set)
                array->append(StatisticsFormat::sampleObject(sample));
        }
        // The last sample of the last set becomes the next start; with no sets the start is sent
        // back unchanged.
        if (!sets.isEmpty())
            lastSampleDate = sets.last().last().dateTime;
    }
    // Always emitted, with an empty array when the database is unavailable.
    emit sendStats(array, lastSampleDate);
}

void Database::deleteSamplesBeforeDate(QDateTime oldThreshold, QDateTime lastCommitted)
{
    OperationTimer timer("Delete samples");
    if (!m_available)
        return;
    // A failed begin is only logged; the delete and commit below are still tried.
    if (!m_db.transaction())
        qCCritical(lcHistory) << "Unable to begin a transaction" << m_db.lastError();
    // Success needs both a non-negative result from deleteSamples and a commit; there is no finish
    // signal on either path.
    if (SampleRecord::deleteSamples(m_db, oldThreshold, lastCommitted) >= 0 && m_db.commit())
        return;
    qCCritical(lcHistory) << "Delete samples failed" << m_db.lastError();
    m_db.rollback();
}
