/*
 * Tests a usage reporter that runs on its own thread and talks to a local HTTPS server, driven by
 * a fixed test clock and a sample history database. initTestCase creates a fresh certificate and
 * starts the server once. init resets settings to point at that server, installs a new clock and
 * machine fixture, and sets the CA variable. Each test calls startReporter to move a new reporter
 * onto m_thread. cleanup stops the reporter through a blocking call and then quits the thread, so
 * the same thread can be started again for the next test.
 */
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "HttpsTestServer.h"
#include "common/Clock.h"
#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/history/Database.h"
#include "gui/history/UsageStatistics.h"
#include "gui/ui/UserPreferences.h"
#include "tests/support/TestSupport.h"

namespace {
// The instant each test clock starts at; usageReport stamps its samples 3600 and 3000 seconds
// before it and checks that the report's date falls on the same day.
const QDateTime noon = QDateTime(QDate(2026, 12, 12), QTime(13, 4, 5), Qt::UTC);

// A body that is not a JSON object yields an empty object, so later value lookups give defaults
// instead of failing.
QJsonObject json(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// Counts history rows on a separate connection named "count", so it can run beside Database's own
// connection; where is appended as raw SQL, and the result is -1 if the query fails.
int historyRows(const QString& path, const QString& where = QString())
{
    int rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT count(*) FROM history ") + where) && q.next())
            rows = q.value(0).toInt();
        // The inner block destroys the QSqlDatabase handle before removeDatabase; otherwise Qt
        // reports that the connection is still in use.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return rows;
}
} // namespace

class tst_UsageStatistics : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aBurstOfChangesGivesOneProbeWithTheLastValues();
    void usageReport_data();
    void usageReport();

private:
    void startReporter();

    // Holds the settings, certificate, key and per-row history files for the whole run.
    QTemporaryDir m_dir;
    QScopedPointer<testsupport::SimMachineFixture> m_machine;
    QScopedPointer<HttpsTestServer> m_server;
    QSharedPointer<TestClock> m_clock;
    // Reused by every test: cleanup quits and waits on it so that startReporter can start it
    // again.
    QThread m_thread;
    // Owned by m_thread's event loop once moved; nullptr whenever no reporter is running.
    UsageStatistics* m_reporter = nullptr;
    QString m_caFile;
};

void tst_UsageStatistics::initTestCase()
{
    // Keeps standard paths out of the user's real directories.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_usagestatistics"));
    // Sends user-scope native settings into the temporary directory, which init then clears.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("settings")));
    Database::registerMetaTypes();

    // A certificate for 127.0.0.1, made now; the client trusts it only through LORVANTA_BACKEND_CA.
    m_caFile = m_dir.filePath(QStringLiteral("backend.pem"));
    const QString keyFile = m_dir.filePath(QStringLiteral("backend.key"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedChannels);
    // Makes an unencrypted P-256 key and a two-day self-signed certificate whose IP subjectAltName
    // lets the client's host check on the loopback address pass.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"), m_caFile, QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    QVERIFY2(openssl.waitForFinished(30000) && openssl.exitCode() == 0, "the openssl command is needed");
    QFile cert(m_caFile);
    QFile key(keyFile);
    QVERIFY(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    // QSsl::Ec has to match the ec key requested from openssl.
    m_server.reset(new HttpsTestServer(QSslCertificate(cert.readAll()), QSslKey(key.readAll(), QSsl::Ec)));
    QVERIFY(m_server->listenOnLoopback());
}

void tst_UsageStatistics::init()
{
    // Clearing first drops values set by an earlier row, such as the http URL or the 0.2
    // collection period.
    QSettings().clear();
    QSettings settings;
    settings.setValue(QStringLiteral("NetworkCommitUrl"), m_server->url(QStringLiteral("/reporting/usage")));
    settings.setValue(QStringLiteral("NetworkProbeUrl"), m_server->url(QStringLiteral("/reporting/probe")));
    // An hour between collections means no usage tick arrives during the probe test; usageReport
    // lowers this after its samples are written.
    settings.setValue(QStringLiteral("StatsCollectionPeriod"), 3600.0);
    settings.setValue(QStringLiteral("StatsNetworkCommitPeriod"), 0.0);
    m_server->requests.clear();
    m_server->setMode(HttpsTestServer::Answer);
    m_server->setStatus(200);
    m_machine.reset(new testsupport::SimMachineFixture);
    // A new clock for each test, so set() calls from one row do not carry into the next.
    m_clock = QSharedPointer<TestClock>::create(noon);
    Clock::setInstance(m_clock);
    // Set again every time because the untrusted row of usageReport unsets it.
    qputenv("LORVANTA_BACKEND_CA", QFile::encodeName(m_caFile));
}

void tst_UsageStatistics::cleanup()
{
    if (m_reporter) {
        // A blocking queued call runs stop on the reporter's thread and waits for it, so it must
        // come before quit while that loop still runs.
        QMetaObject::invokeMethod(m_reporter, "stop", Qt::BlockingQueuedConnection);
        m_reporter->deleteLater();
        m_reporter = nullptr;
    }
    m_thread.quit();
    QVERIFY(m_thread.wait(10000));
    Clock::setInstance({});
    m_machine.reset();
}

void tst_UsageStatistics::startReporter()
{
    m_reporter = new UsageStatistics;
    m_reporter->setProbeDelay(300);
    // The move comes before start, and initialize is queued, so initialize runs on the worker
    // thread.
    m_reporter->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(m_reporter, "initialize", Qt::QueuedConnection);
}

void tst_UsageStatistics::aBurstOfChangesGivesOneProbeWithTheLastValues()
{
    startReporter();
    // Ten queued calls with different arguments; only the last one, i = 9, should reach the
    // server. There 9 % 2 == 1 and 9 % 3 == 0, so both flags are true, and "AA:BB:CC:DD:EE:09"
    // should arrive lowercased without colons as "aabbccddee09".
    for (int i = 0; i < 10; ++i) {
        QMetaObject::invokeMethod(m_reporter, "sendNetworkProbe", Qt::QueuedConnection,
                                  Q_ARG(QString, QStringLiteral("host%1").arg(i)), Q_ARG(bool, i % 2 == 1),
                                  Q_ARG(bool, i % 3 == 0),
                                  Q_ARG(QString, QStringLiteral("AA:BB:CC:DD:EE:%1").arg(i, 2, 10, QLatin1Char('0'))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server->requests.size(), 1, 5000);
    // Nothing more follows the burst.
    QTest::qWait(600);
    QCOMPARE(m_server->requests.size(), 1);
    const HttpsTestServer::Request& probe = m_server->requests.first();
    QCOMPARE(probe.method, QByteArray("POST"));
    QCOMPARE(probe.path, QByteArray("/reporting/probe"));
    QCOMPARE(probe.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(probe.headers.value("user-agent"), QByteArray("LorvantaWin/1.0.5 (237; Windows 10.0  Build 19045)"));
    QCOMPARE(probe.body,
             QByteArray(R"({"enabled":true,"expensive":true,"host":"host9","hw":"aabbccddee09","os":"win"})"));
}

void tst_UsageStatistics::usageReport_data()
{
    // status is the HTTP code the server answers with, cut makes it drop the connection, trusted
    // decides whether the client gets the CA, and plain switches the commit URL to http.
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("plain");

    QTest::newRow("the backend takes it") << 200 << false << true << false;
    QTest::newRow("the backend answers 500") << 500 << false << true << false;
    QTest::newRow("the backend cuts the connection") << 200 << true << true << false;
    QTest::newRow("the backend's certificate is not trusted") << 200 << false << false << false;
    QTest::newRow("an address without TLS") << 200 << false << false << true;
}

void tst_UsageStatistics::usageReport()
{
    QFETCH(int, status);
    QFETCH(bool, cut);
    QFETCH(bool, trusted);
    QFETCH(bool, plain);
    // Only the untrusted-TLS row drops the CA; the plain row keeps it, so its failure comes from
    // the http URL alone.
    if (!trusted && !plain)
        qunsetenv("LORVANTA_BACKEND_CA");
    if (plain) {
        QSettings().setValue(QStringLiteral("NetworkCommitUrl"),
                             m_server->url(QStringLiteral("/reporting/usage"))
                                 .replace(QStringLiteral("https:"), QStringLiteral("http:")));
    }
    m_server->setStatus(status);
    m_server->setMode(cut ? HttpsTestServer::Cut : HttpsTestServer::Answer);

    // Samples an hour old: one periodic, one taken as the filter went on.
    const QString path =
        m_dir.filePath(QStringLiteral("history-%1.sqlite").arg(QTest::currentDataTag()).replace(' ', '_'));
    QFile::remove(path);
    auto model = QSharedPointer<ApplicationTableModel>::create(QString());
    Database database(path);
    database.initialize(model);
    // The clock is moved before each sample so that the rows get timestamps 3600 s and 3000 s
    // before noon.
    m_clock->set(noon.addSecs(-3600));
    database.takeSample(Database::inactive, 0);
    m_clock->set(noon.addSecs(-3000));
    database.takeSample(Database::timedActive, 0);
    m_clock->set(noon);
    QCOMPARE(historyRows(path), 2);

    QSettings().setValue(QStringLiteral("StatsCollectionPeriod"), 0.2);
    startReporter();
    // The reporter asks the database for statistics, the database answers through sendStats, and
    // the reporter deletes old samples only after a commit; because the two live on different
    // threads, these connections are queued.
    connect(m_reporter, &UsageStatistics::prepareStatisticsSinceDate, &database, &Database::prepareStatisticsSinceDate);
    connect(m_reporter, &UsageStatistics::deleteSamplesBeforeDate, &database, &Database::deleteSamplesBeforeDate);
    connect(&database, &Database::sendStats, m_reporter, &UsageStatistics::sendStats);
    // Queued to this thread, where the checks read it.
    QList<bool> reports;
    connect(m_reporter, &UsageStatistics::usageReportFinished, this, [&reports](bool c) { reports.append(c); });

    QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 1, 10000);
    // The plain row has trusted false, so it also expects false here.
    const bool committed = status == 200 && !cut && trusted;
    QCOMPARE(reports.first(), committed);
    // In the 500 and cut rows the request still reaches the server; only a refused TLS handshake
    // or an http URL leaves it with no request.
    if (trusted) {
        const HttpsTestServer::Request& report = m_server->requests.first();
        QCOMPARE(report.path, QByteArray("/reporting/usage"));
        QCOMPARE(report.headers.value("user-agent"), QByteArray("LorvantaWin/1.0.5 (237; Windows 10.0  Build 19045)"));
        const QJsonObject body = json(report.body);
        QCOMPARE(body.value(QStringLiteral("version")).toInt(), 3);
        const QJsonObject info = body.value(QStringLiteral("info")).toObject();
        QCOMPARE(info.value(QStringLiteral("host")).toString(), UserPreferences::instance()->machineId());
        QCOMPARE(info.value(QStringLiteral("profile")).toString(), QStringLiteral("Windows 10.0  Build 19045"));
        QVERIFY(info.value(QStringLiteral("date")).toString().startsWith(QStringLiteral("2026-12-12 ")));
        const QJsonArray samples = body.value(QStringLiteral("samples")).toArray();
        QCOMPARE(samples.size(), 2);
        QCOMPARE(samples.at(0).toObject().value(QStringLiteral("bundle")).toString(),
                 QStringLiteral("Lorvanta dummy bundle"));
    } else {
        QCOMPARE(m_server->requests.size(), 0);
    }

    if (committed) {
        // Committed up to the newest sample; the periodic sample goes, the switch sample stays.
        QTRY_COMPARE_WITH_TIMEOUT(historyRows(path), 1, 5000);
        QCOMPARE(UserPreferences::instance()->lastNetworkCommittedDate(), noon.addSecs(-3000));
        // Nothing newer: the next ticks post nothing.
        const int posted = m_server->requests.size();
        QTest::qWait(600);
        QCOMPARE(m_server->requests.size(), posted);
        return;
    }
    // Nothing committed or deleted; the next tick sends the same samples again once the backend takes them.
    QCOMPARE(historyRows(path), 2);
    // A zero epoch means no commit has ever been recorded.
    QCOMPARE(UserPreferences::instance()->lastNetworkCommittedDate(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    // The client still cannot connect in these rows, so recovering the server would change
    // nothing.
    if (!trusted)
        return;
    // The failed rows recover: once the server answers 200 again, a later tick resends both
    // samples, since none were deleted.
    m_server->setMode(HttpsTestServer::Answer);
    m_server->setStatus(200);
    QTRY_VERIFY_WITH_TIMEOUT(reports.last(), 10000);
    QCOMPARE(json(m_server->requests.last().body).value(QStringLiteral("samples")).toArray().size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(historyRows(path), 1, 5000);
    QCOMPARE(UserPreferences::instance()->lastNetworkCommittedDate(), noon.addSecs(-3000));
}

QTEST_GUILESS_MAIN(tst_UsageStatistics)
#include "tst_usagestatistics.moc"
