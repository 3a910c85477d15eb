// The usage database read back from a file someone else wrote: rows of every table filled with arbitrary values
// (any storage class, any text) are read without crashing; a catalogue read once survives being written to a new
// file and read again unchanged; every sample read gives a usage report object that is valid JSON text and
// reads back as the same object.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "gui/catalogue/ApplicationBundle.h"
#include "gui/catalogue/ApplicationComponent.h"
#include "gui/history/BundleRecord.h"
#include "gui/history/DatabaseSchema.h"
#include "gui/history/PendingSaves.h"
#include "gui/history/SampleRecord.h"
#include "gui/history/StatisticsFormat.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using fuzzing::fail;

// An in-memory database with the schema, emptied for every input: the schema is made once per connection, as
// making it again for every input would cost most of the run.
QSqlDatabase freshDatabase(const QString& connection)
{
    // The connection and its schema are made only on the first call for a name; later calls only
    // empty the tables.
    if (!QSqlDatabase::contains(connection)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (!db.open() || !DatabaseSchema::update(db))
            fail("schema not created");
    }
    QSqlDatabase db = QSqlDatabase::database(connection);
    QSqlQuery q(db);
    // Clears the rows of the previous input, so each run starts from empty tables.
    for (const char* table : {"bundle", "component", "history"}) {
        if (!q.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table))))
            fail("tables not emptied");
    }
    return db;
}

// One stored value of any of SQLite's storage classes, with the texts a careless writer leaves.
QVariant anyValue(FuzzedDataProvider& input)
{
    // Cases 5 and 6 both fall to the default, so two of the seven choices give free text.
    switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
        return QVariant();
    case 1:
        return QVariant(input.ConsumeIntegral<qint64>());
    case 2:
        return QVariant(input.ConsumeFloatingPoint<double>());
    case 3: {
        // Up to 32 bytes, fewer once the input runs out.
        const std::vector<char> bytes = input.ConsumeBytes<char>(input.ConsumeIntegralInRange<size_t>(0, 32));
        return QVariant(QByteArray(bytes.data(), int(bytes.size())));
    }
    case 4:
        // A well-formed ISO text of a UTC moment within a qint32 count of seconds from the epoch.
        return QVariant(QDateTime::fromMSecsSinceEpoch(input.ConsumeIntegral<qint32>() * qint64(1000), Qt::UTC)
                            .toString(Qt::ISODate));
    default:
        return QVariant(QString::fromUtf8(QByteArray::fromStdString(input.ConsumeRandomLengthString(64))));
    }
}

void insertRows(QSqlDatabase& db, FuzzedDataProvider& input, const char* table, const QStringList& columns)
{
    // From 0 to 6 rows per table.
    const int rows = input.ConsumeIntegralInRange<int>(0, 6);
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery q(db);
    // INSERT OR IGNORE skips rows that break a constraint, such as a duplicate id, and the result
    // of exec is not checked, so a refused row only means fewer rows.
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO %1 (%2) VALUES (%3)")
                  .arg(QLatin1String(table), columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns.size(); ++c) {
            // Ids and links stay small so that rows find each other.
            if (columns.at(c) == QLatin1String("id") || columns.at(c) == QLatin1String("bundleId"))
                q.addBindValue(input.ConsumeBool() ? QVariant(input.ConsumeIntegralInRange<int>(0, 8))
                                                   : anyValue(input));
            else
                q.addBindValue(anyValue(input));
        }
        q.exec();
    }
}

// Flattens a bundle and its components into one text, so two bundles compare by one string and a
// mismatch can be printed.
struct BundleText
{
    QString text;
    static BundleText of(const QSharedPointer<ApplicationBundle>& b)
    {
        // The read lock is held while the fields are read, and each component is locked in turn
        // inside it; both are released before returning.
        b->lockForRead();
        const TrafficCounters c = b->counters();
        // The first arg fills %1 to %3 with the three strings, and each later arg fills the lowest
        // marker still left.
        QString text = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9|%10|%11")
                           .arg(b->name(), b->displayName(), b->icon())
                           .arg(b->hidden())
                           .arg(b->enabled())
                           .arg(c.dataIn)
                           .arg(c.dataInFiltered)
                           .arg(c.dataOut)
                           .arg(c.dataOutFiltered)
                           .arg(b->lastUpdate().toString(Qt::ISODateWithMs))
                           .arg(b->userChanged());
        for (const auto& component : b->components()) {
            component->lockForRead();
            text += QStringLiteral("\n  %1|%2|%3|%4|%5|%6|%7|%8")
                        .arg(component->applicationId(), component->module(), component->user().text(),
                             component->container().text())
                        .arg(component->type())
                        .arg(component->privileged())
                        .arg(component->overridePrivileges())
                        .arg(component->lastUpdate().toString(Qt::ISODateWithMs));
            component->unlock();
        }
        b->unlock();
        return BundleText{text};
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the application and simulated machine are made once per process.
    static fuzzing::ClientEnvironment environment("fuzz_history_rows");
    FuzzedDataProvider input(data, size);
    {
        // Emptied for this input; the copy connection below is emptied the same way.
        QSqlDatabase source = freshDatabase(QStringLiteral("source"));
        insertRows(source, input, "bundle",
                   {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("displayName"), QStringLiteral("icon"),
                    QStringLiteral("hidden"), QStringLiteral("enabled"), QStringLiteral("dataIn"),
                    QStringLiteral("dataInFiltered"), QStringLiteral("dataOut"), QStringLiteral("dataOutFiltered"),
                    QStringLiteral("lastUpdate"), QStringLiteral("userChanged")});
        insertRows(source, input, "component",
                   {QStringLiteral("id"), QStringLiteral("bundleId"), QStringLiteral("applicationId"),
                    QStringLiteral("module"), QStringLiteral("user"), QStringLiteral("container"), QStringLiteral("type"),
                    QStringLiteral("privileged"), QStringLiteral("overridePrivileges"), QStringLiteral("lastUpdate")});
        insertRows(source, input, "history",
                   {QStringLiteral("id"), QStringLiteral("bundleName"), QStringLiteral("dateTime"),
                    QStringLiteral("sampleSet"), QStringLiteral("dataIn"), QStringLiteral("dataInDelta"),
                    QStringLiteral("dataInFiltered"), QStringLiteral("dataInFilteredDelta"), QStringLiteral("dataOut"),
                    QStringLiteral("dataOutDelta"), QStringLiteral("dataOutFiltered"),
                    QStringLiteral("dataOutFilteredDelta"), QStringLiteral("sessionDuration"), QStringLiteral("type"),
                    QStringLiteral("enabled"), QStringLiteral("userSpace")});

        // The catalogue: read, written to a new file, read again.
        const QList<QSharedPointer<ApplicationBundle>> read = BundleRecord::findAll(source);
        QSqlDatabase copy = freshDatabase(QStringLiteral("copy"));
        {
            BundleRecord writer(copy);
            PendingSaves pending;
            // The saves run inside one transaction, and pending is applied only after the commit
            // succeeds.
            copy.transaction();
            for (const auto& b : read) {
                // Unsaved records are written in full: as a catalogue that changed since it was read.
                b->setId(0);
                b->lockForWrite();
                b->setHidden(!b->hidden());
                b->setHidden(!b->hidden());
                b->unlock();
                for (const auto& component : b->components()) {
                    component->setId(0);
                    component->lockForWrite();
                    component->setPrivileged(!component->privileged());
                    component->setPrivileged(!component->privileged());
                    component->unlock();
                }
                // A failed save traps.
                if (!writer.save(b, &pending))
                    fail("catalogue not written");
            }
            if (!copy.commit())
                fail("catalogue not committed");
            pending.apply();
        }
        const QList<QSharedPointer<ApplicationBundle>> again = BundleRecord::findAll(copy);
        // The same number of bundles must come back.
        if (again.size() != read.size())
            fail("bundles lost in a round trip");
        for (int i = 0; i < read.size(); ++i) {
            // Bundles are compared by index, so this relies on findAll returning them in the same
            // order from both databases.
            if (BundleText::of(read.at(i)).text != BundleText::of(again.at(i)).text) {
                // On a mismatch, both texts are printed, separated by "----", before trapping.
                fprintf(stderr, "%s\n----\n%s\n", qPrintable(BundleText::of(read.at(i)).text),
                        qPrintable(BundleText::of(again.at(i)).text));
                fail("bundle changed in a round trip");
            }
        }

        // The usage report of whatever samples were stored.
        const QList<QList<SampleRecord>> sets = SampleRecord::findSampleSetsAfterDate(
            source, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).addYears(-100), 1000,
            QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).addYears(1000));
        for (const auto& set : sets) {
            for (const SampleRecord& sample : set) {
                const QJsonObject object = StatisticsFormat::sampleObject(sample);
                QJsonParseError error;
                // Serialises the object to JSON text and parses it back.
                const QJsonDocument back = QJsonDocument::fromJson(QJsonDocument(object).toJson(), &error);
                if (error.error != QJsonParseError::NoError)
                    fail("report object is not JSON");
                // The parsed object must equal the one built, so no value is lost or altered in
                // the text.
                if (back.object() != object) {
                    fprintf(stderr, "%s\n----\n%s\n", QJsonDocument(object).toJson().constData(),
                            QJsonDocument(back.object()).toJson().constData());
                    fail("report object changed in a round trip");
                }
            }
        }
    }
    return 0;
}
