#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {
struct FileState
{
    QString integrity;
    int bundles = -1;
    int components = -1;
    qint64 minGeneration = -1;
    qint64 maxGeneration = -1;
    int generationNames = -1;
};

FileState inspect(const QString& path)
{
    FileState state;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next())
                state.integrity = q.value(0).toString();
            if (q.exec(QStringLiteral("SELECT count(*), min(dataIn), max(dataIn), count(DISTINCT displayName) FROM "
                                      "bundle")) &&
                q.next()) {
                state.bundles = q.value(0).toInt();
                state.minGeneration = q.value(1).toLongLong();
                state.maxGeneration = q.value(2).toLongLong();
                state.generationNames = q.value(3).toInt();
            }
            if (q.exec(QStringLiteral("SELECT count(*) FROM component")) && q.next())
                state.components = q.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return state;
}
} // namespace

// A save killed at any moment leaves the file as it was before the save or as after it.
class tst_DatabaseCrash : public QObject
{
    Q_OBJECT
private slots:
    void killedSaveLeavesOldOrNewCatalogue();
};

void tst_DatabaseCrash::killedSaveLeavesOldOrNewCatalogue()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Lorvanta.sqlite"));
    // The first save inserts every row; the second one updates them, as every later save does, and its time
    // sets when the kills come.
    int saveMs = 0;
    for (int run = 1; run <= 2; ++run) {
        QProcess full;
        full.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        full.start(QStringLiteral(LORVANTA_SAVE_CHILD), {path});
        QVERIFY(full.waitForFinished(60000));
        QCOMPARE(full.exitCode(), 0);
        const QByteArray output = full.readAllStandardOutput();
        const int savedAt = output.indexOf("saved ");
        QVERIFY(savedAt >= 0);
        saveMs = qMax(5, output.mid(savedAt + 6).trimmed().toInt());
    }
    FileState state = inspect(path);
    QCOMPARE(state.integrity, QStringLiteral("ok"));
    QCOMPARE(state.bundles, 10000);
    qint64 generation = state.maxGeneration;
    QCOMPARE(generation, 2);

    int interrupted = 0;
    for (int round = 0; round < 20; ++round) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(LORVANTA_SAVE_CHILD), {path});
        QVERIFY(child.waitForStarted(10000));
        QByteArray lines;
        while (!lines.contains("saving\n") && child.state() == QProcess::Running) {
            child.waitForReadyRead(1000);
            lines += child.readAllStandardOutput();
        }
        QVERIFY2(lines.contains("saving\n"), lines.constData());
        // A moment anywhere in the save, and a little after it.
        QThread::msleep(QRandomGenerator::global()->bounded(saveMs * 3 / 2));
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));

        state = inspect(path);
        QCOMPARE(state.integrity, QStringLiteral("ok"));
        QCOMPARE(state.bundles, 10000);
        QCOMPARE(state.components, 20000);
        // Every row of one generation: the old one or the new one.
        QCOMPARE(state.minGeneration, state.maxGeneration);
        QCOMPARE(state.generationNames, 1);
        QVERIFY2(state.maxGeneration == generation || state.maxGeneration == generation + 1,
                 qPrintable(QStringLiteral("generation %1 after %2").arg(state.maxGeneration).arg(generation)));
        if (state.maxGeneration == generation)
            ++interrupted;
        generation = state.maxGeneration;
    }
    qInfo() << "Saves interrupted:" << interrupted << "of 20; a save takes about" << saveMs << "ms";
    // Kills that all came after their save would have shown nothing about a save cut short.
    QVERIFY2(interrupted > 0, "no kill landed inside a save");
}

QTEST_GUILESS_MAIN(tst_DatabaseCrash)
#include "tst_databasecrash.moc"
