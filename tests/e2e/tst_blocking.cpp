/*
 * End-to-end tests that run the service binary as a child process against a simulated machine
 * described by a JSON scenario. They judge its effects only through what the simulation publishes:
 * the filter engine's state file, the firewall's service restriction rules, and an activity log of
 * attempts and transfers. The helpers in the anonymous namespace reread those files on each call,
 * so the QTRY loops can poll them until the service has acted. A Client drives the control
 * protocol and sums the statistics of every report it reads. Each test starts the service through
 * startService before any client connects, and cleanup stops it and deletes the published files so
 * no run sees another run's output.
 */
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>
#include <functional>

#include "common/Constants.h"
#include "common/ControlSocket.h"
#include "common/ServiceControl.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ScenarioPlayback.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimFirewallRules.h"
#include "tests/support/TestSupport.h"

using namespace ServiceControl;
using testsupport::ProtocolPeer;

namespace {
// The path is built from the fixture directory the build passes in; initTestCase fails early when
// the file is absent.
const QString scenarioFile = QStringLiteral(LORVANTA_FIXTURES "/blocking-scenario.json");

// Identities of the scenario's machine.
const QString alice = QStringLiteral("S-1-5-21-1-2-3-1001");
const QString localSystem = QStringLiteral("S-1-5-18");
const QString host = QStringLiteral("C:\\Windows\\System32\\svchost.exe");
const QString browser = QStringLiteral("C:\\Program Files\\Browser\\browser.exe");
const QString mail = QStringLiteral("C:\\Program Files\\Mail\\mail.exe");
const QString weather =
    QStringLiteral("C:\\Program Files\\WindowsApps\\Contoso.Weather_1.0.0.0_x64__8wekyb3d8bbwe\\Weather.exe");
const QString weatherContainer = QStringLiteral("S-1-15-2-11-22-33-44-55-66-77");
// The activity helpers select log lines by these pids, so they have to be the pids the scenario
// gives its processes.
const int hostPid = 1000, browserPid = 2000, mailPid = 3000, weatherPid = 4000;
const QString download = QStringLiteral("13.107.4.50");
// The number of attempts the test waits for from the mail client before checking every decision.
const int mailAttempts = 8;
// The number of receive lines on the download the test waits for, so the byte totals are final
// before the counters are compared.
const int downloadReceives = 24;

// The machine of the service's environment, for its state directory.
const platform::sim::Machine& machine()
{
    // A function-local static is built once, on the first call, and every helper then reads the
    // same machine's paths.
    static const auto instance = platform::sim::Machine::fromEnvironment();
    return *instance;
}

// Returns an empty object when the file is missing or unreadable, or when its content is not a
// JSON object. After cleanup deletes the state files, filterCount and firewallRules therefore read
// 0.
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject engineState()
{
    // Reread on every call and never cached, so a polling loop sees each new state the service
    // publishes.
    return readJson(platform::sim::SimFilterEngine::statePath(machine()));
}

QJsonArray firewallRules()
{
    // A missing file or a missing key both give an empty array.
    return readJson(platform::sim::SimFirewallRules::statePath(machine()))
        .value(QStringLiteral("serviceRestrictionRules"))
        .toArray();
}

// What the machine did so far: one object per attempt or transfer (a line still being written is skipped).
QList<QJsonObject> activity()
{
    // The whole log is reread on each call, so callers always see everything logged so far.
    QList<QJsonObject> lines;
    QFile file(platform::sim::ScenarioPlayback::activityLogPath(machine()));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (!file.atEnd()) {
        // A last line still being written fails to parse and gives an empty object, which is
        // skipped; a later call reads it again once it is complete.
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// The default empty service matches lines that have no "service" key, because a missing value
// converts to an empty string. Attempts of a whole process and of a service in it are kept apart
// this way.
QList<QJsonObject> attemptsOf(int pid, const QString& service = QString())
{
    QList<QJsonObject> result;
    for (const QJsonObject& line : activity()) {
        if (line.value(QStringLiteral("kind")).toString() == QLatin1String("attempt") &&
            line.value(QStringLiteral("pid")).toInt() == pid &&
            line.value(QStringLiteral("service")).toString() == service)
            result.append(line);
    }
    return result;
}

QString lastDecision(int pid, const QString& service = QString())
{
    const QList<QJsonObject> attempts = attemptsOf(pid, service);
    // An empty string means the process, or its service, has made no attempt yet.
    return attempts.isEmpty() ? QString() : attempts.last().value(QStringLiteral("decision")).toString();
}

// Bytes the machine reported for a process (and service): sent, received.
QPair<qint64, qint64> transferred(int pid, const QString& service = QString())
{
    qint64 sent = 0, received = 0;
    for (const QJsonObject& line : activity()) {
        if (line.value(QStringLiteral("kind")).toString() != QLatin1String("transfer") ||
            line.value(QStringLiteral("pid")).toInt() != pid ||
            line.value(QStringLiteral("service")).toString() != service)
            continue;
        // JSON numbers are read as doubles and truncated; a line without "send" or "receive" adds
        // 0.
        sent += qint64(line.value(QStringLiteral("send")).toDouble());
        received += qint64(line.value(QStringLiteral("receive")).toDouble());
    }
    return qMakePair(sent, received);
}

// The engine's text form of an application's identifier.
QString appIdText(const QString& path)
{
    // The identifier's bytes are read as UTF-16 code units, and the last unit is dropped as the
    // terminator. For example, 22 bytes give 11 units and a 10-character string.
    const QByteArray id = platform::sim::SimFilterEngine::appIdOf(path);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(id.constData()), id.size() / 2 - 1);
}

QJsonValue conditionValue(const QJsonObject& filter, const QString& field)
{
    // Returns the value of the first condition on that field. Undefined, rather than null, marks a
    // filter without the field, and filtersOf tests for exactly that.
    for (const QJsonValue& c : filter.value(QStringLiteral("conditions")).toArray()) {
        if (c.toObject().value(QStringLiteral("field")).toString() == field)
            return c.toObject().value(QStringLiteral("value"));
    }
    return QJsonValue(QJsonValue::Undefined);
}

// Filters of an application; with a remote address, only the per-connection ones to that address.
QList<QJsonObject> filtersOf(const QString& path, const QString& remote = QString())
{
    QList<QJsonObject> result;
    // Every filter is compared with the application's identifier text, computed again for each
    // filter.
    for (const QJsonValue& f : engineState().value(QStringLiteral("filters")).toArray()) {
        const QJsonObject filter = f.toObject();
        if (conditionValue(filter, QStringLiteral("appId")).toString() != appIdText(path))
            continue;
        const QJsonValue address = conditionValue(filter, QStringLiteral("remoteAddress"));
        // Without a remote address, only application-wide filters are kept: those with neither a
        // local port nor a remote address condition. With one, the address condition must equal
        // the given string exactly.
        if (remote.isEmpty()
                ? conditionValue(filter, QStringLiteral("localPort")).isUndefined() && address.isUndefined()
                : address.toString() == remote)
            result.append(filter);
    }
    return result;
}

// Ids are read as doubles; a filter listed twice counts once.
QSet<qint64> idsOf(const QList<QJsonObject>& filters)
{
    QSet<qint64> ids;
    for (const QJsonObject& f : filters)
        ids.insert(qint64(f.value(QStringLiteral("id")).toDouble()));
    return ids;
}

int filterCount()
{
    // Reads 0 while the engine's state file is absent.
    return engineState().value(QStringLiteral("filters")).toArray().size();
}

// Sums per application key. appContainerType stays -1 until a report for that key arrives.
struct Counters
{
    qint64 dataIn = 0, dataInFiltered = 0, dataOut = 0, dataOutFiltered = 0;
    qint32 appContainerType = -1;
};

// The test's client: logs in, sends requests, and adds up the counters of every report it receives.
class Client
{
public:
    ProtocolPeer peer;
    // Filled only by record, so it holds only reports that take has read.
    QHash<QString, Counters> counters; // by "applicationId|module"
    // One entry for each FilterStatusChange read, in the order they arrived.
    QList<bool> statusChanges;

    // An empty module still leaves the separator, so key(browser) ends in "|" and differs from any
    // key that has a module.
    static QString key(const QString& applicationId, const QString& module = QString())
    {
        return applicationId + QLatin1Char('|') + module;
    }

    // Reads messages until one of the type arrives; null on timeout.
    MessagePtr take(qint32 type, int timeoutMs = 5000)
    {
        // One deadline covers the whole wait, however many unrelated messages arrive first.
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            // The remaining time is floored at 1 ms, so the peer is never asked to wait for 0.
            const MessagePtr m = peer.next(int(qMax<qint64>(1, deadline.remainingTime())));
            // A null message ends the wait at once, even with time left.
            if (!m)
                break;
            // Every message is recorded before its type is checked, so reports that arrive ahead
            // of the awaited reply are still counted.
            record(m);
            if (m->type() == type)
                return m;
        }
        return {};
    }

    bool query()
    {
        // True once a statistics answer arrives. Because the answer follows the earlier requests,
        // it also shows that they were handled.
        peer.send(QueryApplicationsStatistics());
        return !take(ApplicationsStatisticsType).isNull();
    }

    bool switchFilter(bool enabled)
    {
        // Always switches alice's filter. True only when the echoed status equals the requested
        // one.
        peer.send(SetGlobalFilterStatus(alice, enabled));
        const MessagePtr m = take(FilterStatusChangeType);
        return m && m.staticCast<FilterStatusChange>()->enabled() == enabled;
    }

private:
    // Counters are added up across reports; the container type is overwritten by the latest
    // report.
    void add(const AppStats& s)
    {
        Counters& c = counters[key(s.applicationId, s.module)];
        c.dataIn += s.dataIn;
        c.dataInFiltered += s.dataInFiltered;
        c.dataOut += s.dataOut;
        c.dataOutFiltered += s.dataOutFiltered;
        c.appContainerType = s.appContainerType;
    }

    void record(const MessagePtr& m)
    {
        // Messages of any other type are read and ignored.
        if (m->type() == ApplicationEventType)
            add(m.staticCast<ApplicationEvent>()->stats());
        else if (m->type() == ApplicationsStatisticsType)
            for (const AppStats& s : m.staticCast<ApplicationsStatistics>()->stats())
                add(s);
        else if (m->type() == FilterStatusChangeType)
            statusChanges.append(m.staticCast<FilterStatusChange>()->enabled());
    }
};

int serviceStarts()
{
    int count = 0;
    // Each event-log entry with exactly this text adds 1, since the comparison is converted to 0
    // or 1.
    for (const auto& entry : machine().eventLogEntries())
        count += entry.text == QLatin1String("LorvantaFilter service started");
    return count;
}
} // namespace

// Runs the service in m_service for each test, gives it a scenario through the environment, and
// talks to it through Client or ProtocolPeer. cleanup runs after every test function, and after
// every data row.
class tst_Blocking : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void badScenarioKeepsTheServiceFromStarting_data();
    void badScenarioKeepsTheServiceFromStarting();
    void blockedApplicationsAreCutOffAndCounted();
    void signalsStopTheServiceCleanly_data();
    void signalsStopTheServiceCleanly();

private:
    void startService(const QString& scenario);
    // Shared by all tests, so cleanup must stop it before the next test starts another.
    QProcess m_service;
    // Holds the rewritten scenario for the lifetime of the test object, so the file stays while
    // the service reads it.
    QTemporaryDir m_scenarioDir;
};

void tst_Blocking::initTestCase()
{
    // Without the binary, every later test would fail for an unrelated reason.
    QVERIFY2(QFile::exists(testsupport::serviceBinary()), "LORVANTA_SERVICE_BINARY must name the built program");
    QVERIFY(QFile::exists(scenarioFile));
}

void tst_Blocking::cleanup()
{
    // SIGINT is sent first so the service can remove what it installed. If it is still running
    // after 10 s it is killed, and the last wait collects its exit.
    if (m_service.state() != QProcess::NotRunning) {
        ::kill(pid_t(m_service.processId()), SIGINT);
        if (!m_service.waitForFinished(10000))
            m_service.kill();
        m_service.waitForFinished();
    }
    // What one run published must not be taken for the next run's.
    QFile::remove(platform::sim::SimFilterEngine::statePath(machine()));
    QFile::remove(platform::sim::SimFirewallRules::statePath(machine()));
    QFile::remove(platform::sim::ScenarioPlayback::activityLogPath(machine()));
}

void tst_Blocking::startService(const QString& scenario)
{
    // The test acts for alice: run by another account than root, it must be alice's uid on the machine.
    QString path = scenario;
    // Only the shared scenario is rewritten, and only when the test does not run as root. Bad
    // scenarios keep their path untouched, because their test expects that path in the error
    // message.
    if (::geteuid() != 0 && scenario == scenarioFile) {
        QJsonObject document = readJson(scenario);
        QJsonObject users = document.value(QStringLiteral("users")).toObject();
        // Replaces alice's entry with her sid and the test's effective uid. The uid is stored as a
        // double, as JSON numbers are.
        users.insert(QStringLiteral("alice"), QJsonObject{{QStringLiteral("sid"), alice},
                                                          {QStringLiteral("uid"), double(::geteuid())}});
        document.insert(QStringLiteral("users"), users);
        // The same file name is used on every call, and Truncate overwrites what an earlier test
        // wrote.
        path = m_scenarioDir.filePath(QStringLiteral("blocking-scenario.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(document).toJson());
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The service finds its scenario only through this variable.
    environment.insert(QStringLiteral("LORVANTA_SIM_SCENARIO"), path);
    m_service.setProcessEnvironment(environment);
    // The program receives "-exec" as its only argument.
    m_service.start(testsupport::serviceBinary(), {QStringLiteral("-exec")});
}

void tst_Blocking::badScenarioKeepsTheServiceFromStarting_data()
{
    // content is the file to write, and problem is the text the service's error message must
    // contain.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");
    // Empty content means no file is written at all, so the service is given a path that does not
    // exist.
    QTest::newRow("a file that is not there") << QByteArray() << "cannot be read";
    QTest::newRow("text that is not JSON") << QByteArray("{\"processes\": [") << "not valid JSON";
    QTest::newRow("a process of an unknown user")
        << QByteArray(R"({"processes": [{"pid": 100, "image": "C:\\a.exe", "user": "bob"}]})")
        << "processes[0].user: unknown user \"bob\"";
    QTest::newRow("activity of a process that is not there")
        << QByteArray(R"({"timeline": [{"at": 1, "pid": 7, "local": "10.0.0.1:1", "remote": "10.0.0.2:2"}]})")
        << "timeline[0].pid: must name a process of the scenario";
    QTest::newRow("a store app without its container")
        << QByteArray(R"({"processes": [{"pid": 100, "image": "C:\\a.exe", "user": "S-1-5-21-1-2-3-1001",
                          "package": {"fullName": "Contoso.App_1.0_x64__abc"}}]})")
        << "no app container has the moniker \"contoso.app_abc\"";
    // Checks that an unknown key is rejected rather than ignored.
    QTest::newRow("a misspelt key") << QByteArray(R"({"proceses": []})") << "proceses: unknown key";
}

void tst_Blocking::badScenarioKeepsTheServiceFromStarting()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scenario.json"));
    // Matches the empty first row: nothing is created, so the path stays missing.
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Counted before the start, because the event log may already hold entries from earlier tests.
    const int starts = serviceStarts();

    startService(path);
    // Each bad scenario must end the process on its own within 10 s, without a signal.
    QVERIFY(m_service.waitForFinished(10000));
    QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 1, not a crash, marks a rejected scenario.
    QCOMPARE(m_service.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(m_service.readAllStandardError());
    // The message must name the scenario path followed by ": " and the expected problem; on
    // failure the whole error output is shown.
    QVERIFY2(error.contains(path + QStringLiteral(": ")) && error.contains(problem), qPrintable(error));
    // No new start entry means the service never reported itself started.
    QCOMPARE(serviceStarts(), starts);
}

void tst_Blocking::blockedApplicationsAreCutOffAndCounted()
{
    // The service needs time to open its control socket. The connect is therefore retried with a
    // 200 ms timeout for up to 10 s.
    startService(scenarioFile);
    Client client;
    QTRY_VERIFY_WITH_TIMEOUT(client.peer.connectToServer(200), 10000);
    // Login answers with a version string, here compared with "1.0.5".
    QCOMPARE(client.peer.login(), QStringLiteral("1.0.5"));

    // Nothing happens on the machine before the client is logged in, so every report reaches it.
    QVERIFY2(activity().isEmpty(), "the service took longer to start than the scenario's quiet time");

    // The client's rules for alice: the browser, the store app and wuauserv blocked, the mail client allowed.
    client.peer.send(SetApplicationFilterStatus(NormalApplication, browser, {}, SecurityIdentifier(alice), {},
                                                SecurityIdentifier(alice), false));
    // The final true allows the mail client, while the other three requests pass false.
    client.peer.send(SetApplicationFilterStatus(NormalApplication, mail, {}, SecurityIdentifier(alice), {},
                                                SecurityIdentifier(alice), true));
    client.peer.send(SetApplicationFilterStatus(ContainerApplication, weather, QStringLiteral("App"),
                                                SecurityIdentifier(alice), SecurityIdentifier(weatherContainer),
                                                SecurityIdentifier(alice), false));
    client.peer.send(SetApplicationFilterStatus(ServiceApplication, host, QStringLiteral("wuauserv"),
                                                SecurityIdentifier(localSystem), {}, SecurityIdentifier(alice), false));
    // Rules of a user whose filter is off install nothing (the answer shows the requests were handled).
    QVERIFY(client.query());
    // Checked right after query, so all four requests were already handled when the engine is
    // read.
    QCOMPARE(filterCount(), 0);
    QCOMPARE(firewallRules().size(), 0);

    // The filter goes on once the browser has had traffic and wuauserv's download is under way.
    QTRY_VERIFY_WITH_TIMEOUT(
        transferred(browserPid).second > 0 && transferred(hostPid, QStringLiteral("wuauserv")).second > 0, 10000);
    // Switched on only after both transfers have started, so the download is connected before any
    // rule exists.
    QVERIFY(client.switchFilter(true));

    // Six application filters each: blocks that spare loopback traffic, permits that outrank them.
    const QList<QJsonObject> browserFilters = filtersOf(browser);
    const QList<QJsonObject> mailFilters = filtersOf(mail);
    const QList<QJsonObject> weatherFilters = filtersOf(weather);
    // filtersOf without an address counts only application-wide filters.
    QCOMPARE(browserFilters.size(), 6);
    QCOMPARE(mailFilters.size(), 6);
    QCOMPARE(weatherFilters.size(), 6);
    for (const QJsonObject& f : browserFilters + weatherFilters) {
        QCOMPARE(f.value(QStringLiteral("action")).toString(), QStringLiteral("block"));
        QCOMPARE(f.value(QStringLiteral("weight")).toInt(), 14);
        QCOMPARE(conditionValue(f, QStringLiteral("flags")).toInt(), 1);
    }
    for (const QJsonObject& f : mailFilters) {
        QCOMPARE(f.value(QStringLiteral("action")).toString(), QStringLiteral("permit"));
        QCOMPARE(f.value(QStringLiteral("weight")).toInt(), 15);
    }
    for (const QJsonObject& f : weatherFilters)
        QCOMPARE(conditionValue(f, QStringLiteral("packageId")).toString(), weatherContainer);
    // One sublayer holds the filters of all applications.
    QCOMPARE(engineState().value(QStringLiteral("subLayers")).toArray().size(), 1);

    // The service in the shared host is blocked by its two firewall rules.
    const QJsonArray rules = firewallRules();
    // One rule for each direction, checked by name below.
    QCOMPARE(rules.size(), 2);
    QStringList names;
    for (const QJsonValue& r : rules) {
        const QJsonObject rule = r.toObject();
        names.append(rule.value(QStringLiteral("name")).toString() + QLatin1Char('/') +
                     rule.value(QStringLiteral("direction")).toString());
        QCOMPARE(rule.value(QStringLiteral("serviceName")).toString(), QStringLiteral("wuauserv"));
        QCOMPARE(rule.value(QStringLiteral("applicationName")).toString(), host);
        QCOMPARE(rule.value(QStringLiteral("grouping")).toString(),
                 QStringLiteral("Lorvanta Windows Service Filtering"));
        QCOMPARE(rule.value(QStringLiteral("action")).toString(), QStringLiteral("block"));
        QVERIFY(rule.value(QStringLiteral("enabled")).toBool());
    }
    // Sorted so the comparison does not depend on the order of rules in the file.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("Lorvanta WSF-wuauserv-IN/in"),
                                 QStringLiteral("Lorvanta WSF-wuauserv-OUT/out")}));

    // The blocked applications' next attempts are refused by their filters, and none gets through again.
    const auto refusedBy = [](int pid, const QSet<qint64>& ids, const QString& service = QString()) {
        int refused = 0;
        for (const QJsonObject& a : attemptsOf(pid, service)) {
            if (a.value(QStringLiteral("decision")).toString() == QLatin1String("engine") &&
                ids.contains(qint64(a.value(QStringLiteral("filterId")).toDouble())))
                ++refused;
            else if (refused > 0)
                return -1;
        }
        return refused;
    };
    // At least three refusals in a row show that the block holds and is not a single drop.
    QTRY_VERIFY_WITH_TIMEOUT(refusedBy(browserPid, idsOf(browserFilters)) >= 3, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(refusedBy(weatherPid, idsOf(weatherFilters)) >= 3, 5000);
    // New connections of the blocked service meet its firewall rules. Its download, connected before,
    // goes on and earns the host a rule for that connection, which keeps the host's other service from
    // reaching the same server.
    QTRY_COMPARE_WITH_TIMEOUT(lastDecision(hostPid, QStringLiteral("wuauserv")), QStringLiteral("firewall"), 5000);
    // The host's two filters for the download address appear only once the download has gone on
    // under the rules.
    QTRY_COMPARE_WITH_TIMEOUT(filtersOf(host, download).size(), 2, 5000);
    // The host itself gets no application-wide filter, so its other service stays otherwise
    // unblocked.
    QCOMPARE(filtersOf(host).size(), 0);
    // BITS, the host's other service, is refused by exactly those per-connection filters.
    QTRY_VERIFY_WITH_TIMEOUT(refusedBy(hostPid, idsOf(filtersOf(host, download)), QStringLiteral("BITS")) >= 1, 5000);

    // The allowed mail client keeps its access: every attempt admitted by its permit filters.
    QTRY_COMPARE_WITH_TIMEOUT(attemptsOf(mailPid).size(), mailAttempts, 10000);
    for (const QJsonObject& a : attemptsOf(mailPid)) {
        QCOMPARE(a.value(QStringLiteral("decision")).toString(), QStringLiteral("permit"));
        // A permit by an id outside the mail client's filters means the attempt was decided before
        // those filters existed.
        QVERIFY2(idsOf(mailFilters).contains(qint64(a.value(QStringLiteral("filterId")).toDouble())),
                 "the mail client connected before the filter was on");
    }

    // The counters add up to the bytes the machine moved; the mail client's all moved under the filter.
    const auto downloaded = [] {
        // Each line adds 1 when it is a receive from the download address by wuauserv.
        int receives = 0;
        for (const QJsonObject& line : activity())
            receives += line.value(QStringLiteral("remote")).toString().startsWith(download) &&
                        line.value(QStringLiteral("service")).toString() == QLatin1String("wuauserv") &&
                        line.contains(QStringLiteral("receive"));
        return receives;
    };
    // Waiting for every receive makes the transferred totals final before the counters are
    // compared.
    QTRY_COMPARE_WITH_TIMEOUT(downloaded(), downloadReceives, 10000);
    // Totals must always equal the machine's bytes. With allFiltered, the filtered counters must
    // equal them too.
    const auto countersMatch = [&](const QString& key, int pid, const QString& service, bool allFiltered) {
        const QPair<qint64, qint64> bytes = transferred(pid, service);
        const Counters c = client.counters.value(key);
        return c.dataOut == bytes.first && c.dataIn == bytes.second &&
               (!allFiltered || (c.dataOutFiltered == bytes.first && c.dataInFiltered == bytes.second));
    };
    // A fresh query comes first so the sums include the latest report. The whole check is retried
    // until the sums equal the bytes the machine logged.
    const auto allMatch = [&] {
        return client.query() && countersMatch(Client::key(browser), browserPid, {}, false) &&
               countersMatch(Client::key(mail), mailPid, {}, true) &&
               countersMatch(Client::key(weather, QStringLiteral("App")), weatherPid, {}, false) &&
               countersMatch(Client::key(host, QStringLiteral("wuauserv")), hostPid, QStringLiteral("wuauserv"), false);
    };
    QTRY_VERIFY_WITH_TIMEOUT(allMatch(), 5000);
    // The container type of each key must be the kind its rule was set with.
    QCOMPARE(client.counters.value(Client::key(mail)).appContainerType, qint32(NormalApplication));
    QCOMPARE(client.counters.value(Client::key(weather, QStringLiteral("App"))).appContainerType,
             qint32(ContainerApplication));
    QCOMPARE(client.counters.value(Client::key(host, QStringLiteral("wuauserv"))).appContainerType,
             qint32(ServiceApplication));

    // Disconnecting the client switches the filter off: everything it installed goes, the browser is back.
    client.peer.socket().disconnectFromServer();
    // Dropping the connection alone, without a request, makes the service remove every filter.
    QTRY_COMPARE_WITH_TIMEOUT(filterCount(), 0, 5000);
    // The firewall's rules are published apart from the engine's filters, a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(firewallRules().size(), 0, 5000);
    // The browser's latest attempt is permitted again once its filters are gone.
    QTRY_COMPARE_WITH_TIMEOUT(lastDecision(browserPid), QStringLiteral("permit"), 5000);

    // A new client switches it on again; Terminate and the stop remove all the service added.
    Client second;
    // The service still accepts a connection after the first client left.
    QVERIFY(second.peer.connectToServer());
    QVERIFY(!second.peer.login().isEmpty());
    QVERIFY(second.switchFilter(true));
    // The rules set by the first client still apply, because the second client sent none of its
    // own.
    QCOMPARE(filtersOf(browser).size(), 6);
    QCOMPARE(firewallRules().size(), 2);
    second.peer.send(Terminate());
    // Terminate ends the connection from the service's side.
    QVERIFY(second.peer.waitForDisconnected());
    QTRY_COMPARE_WITH_TIMEOUT(filterCount(), 0, 5000);
    // The firewall rules go when the closed connection switches the filter off, after the filters.
    QTRY_COMPARE_WITH_TIMEOUT(firewallRules().size(), 0, 5000);

    ::kill(pid_t(m_service.processId()), SIGINT);
    // After SIGINT the service must exit with code 0 within 10 s.
    QVERIFY(m_service.waitForFinished(10000));
    QCOMPARE(m_service.exitCode(), 0);
    // Filters, sublayers and engine sessions must all be gone, not only the filters.
    const QJsonObject engine = engineState();
    QCOMPARE(engine.value(QStringLiteral("filters")).toArray().size(), 0);
    QCOMPARE(engine.value(QStringLiteral("subLayers")).toArray().size(), 0);
    QCOMPARE(engine.value(QStringLiteral("sessions")).toArray().size(), 0);
    QCOMPARE(firewallRules().size(), 0);

    // The engine reported the refusals to the service's net-event subscription.
    const QString log = QString::fromLocal8Bit(m_service.readAllStandardError());
    // The first of the browser's filters, in the order filtersOf listed them, is the id expected
    // in the log.
    const qint64 browserConnectFilter = qint64(browserFilters.first().value(QStringLiteral("id")).toDouble());
    // The drop record must carry alice's sid and the browser's identifier text.
    QVERIFY(log.contains(QStringLiteral("CLASSIFY_DROP %1 App %2").arg(alice, appIdText(browser))));
    QVERIFY(log.contains(QStringLiteral("FilterId=%1").arg(browserConnectFilter)));
}

void tst_Blocking::signalsStopTheServiceCleanly_data()
{
    // Each row stops the service with a different signal; each must lead to the same clean exit.
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM, the service manager's stop") << int(SIGTERM);
    QTest::newRow("SIGINT, Ctrl+C") << int(SIGINT);
    QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP);
    QTest::newRow("SIGQUIT, Ctrl+Break") << int(SIGQUIT);
}

void tst_Blocking::signalsStopTheServiceCleanly()
{
    QFETCH(int, signal);
    startService(scenarioFile);
    Client client;
    QTRY_VERIFY_WITH_TIMEOUT(client.peer.connectToServer(200), 10000);
    // Only a non-empty login is needed here, not a particular version.
    QVERIFY(!client.peer.login().isEmpty());
    client.peer.send(SetApplicationFilterStatus(NormalApplication, browser, {}, SecurityIdentifier(alice), {},
                                                SecurityIdentifier(alice), false));
    QVERIFY(client.switchFilter(true));
    // Waits until the engine's published state shows the filters before the signal is sent.
    QTRY_VERIFY_WITH_TIMEOUT(filterCount() > 0, 5000);

    ::kill(pid_t(m_service.processId()), signal);
    QVERIFY(m_service.waitForFinished(10000));
    // A normal exit with code 0 shows the signal was handled rather than fatal.
    QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_service.exitCode(), 0);
    // Nothing is left behind: no filter, sublayer or session in the engine, no firewall rule, no socket.
    const QJsonObject engine = engineState();
    QCOMPARE(engine.value(QStringLiteral("filters")).toArray().size(), 0);
    QCOMPARE(engine.value(QStringLiteral("subLayers")).toArray().size(), 0);
    QCOMPARE(engine.value(QStringLiteral("sessions")).toArray().size(), 0);
    QCOMPARE(firewallRules().size(), 0);
    // The service closes the client's connection as it stops.
    QVERIFY(client.peer.waitForDisconnected(1000));
    const QString log = QString::fromLocal8Bit(m_service.readAllStandardError());
    // Looks for the control server's closing line in the service's error output.
    QVERIFY2(log.contains(QStringLiteral("FilterControl close done")), "the control server was not closed");
    ProtocolPeer late;
    // A new connection attempt must fail once the service is gone.
    QVERIFY(!late.connectToServer(200));
    // The socket file is removed as well, not only closed.
    QVERIFY(!QFile::exists(ServiceControl::controlSocketPath()));
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(tst_Blocking)
#include "tst_blocking.moc"
