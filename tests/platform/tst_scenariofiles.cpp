/*
 * Tests that Scenario::read refuses a scenario file whose times fall outside the accepted range,
 * whose path is not a readable regular file of bounded size, or whose file icons cannot be used,
 * and checks each refusal's message, which starts with the file's path. Each case writes a small
 * JSON machine into a QTemporaryDir, either through scenarioText or as inline text, reads it with
 * a fresh Scenario and compares the message. One test builds two scenario platforms on the same
 * state directory. It checks that only the one whose kernel trace was started writes the activity
 * log, filter state and firewall state, and that the other leaves them unchanged. The icon test
 * also installs an accepted scenario on a simulated machine and queries the current platform's
 * file icons.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "platform/FileIcons.h"
#include "platform/KernelTrace.h"
#include "platform/Platform.h"
#include "platform/sim/Machine.h"
#include "platform/sim/Scenario.h"
#include "platform/sim/ScenarioPlayback.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimFirewallRules.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/SimFileIcons.h"
#include "tests/support/TestSupport.h"

using namespace platform::sim;

namespace {
// A small valid machine; `timeline` and `processes` entries are patched per case.
QByteArray scenarioText(const QString& processExtra = QString(), const QString& activityExtra = QString(),
                        const QString& transferExtra = QString())
{
    // The three arguments fill %1, %2 and %3 in order: keys after the process's "user", keys after
    // the timeline entry's "transfers" list, and keys after the transfer's "send". For example,
    // scenarioText(", \"startsAt\": 5") adds startsAt to process 2000 only, and empty arguments
    // leave the base machine unchanged.
    return QStringLiteral(R"({
        "users": {"alice": "S-1-5-21-1-2-3-1001"},
        "processes": [{"pid": 2000, "image": "C:\\App\\app.exe", "user": "alice"%1}],
        "timeline": [{"at": 0.1, "pid": 2000, "local": "10.0.0.5:50001", "remote": "93.184.216.34:443",
                      "transfers": [{"send": 10%3}]%2}]
    })")
        .arg(processExtra, activityExtra, transferExtra)
        .toUtf8();
}

// Returns the full path of the written file, or an empty QString when it cannot be opened or
// written.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure, the same as a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return path;
}
} // namespace

class tst_ScenarioFiles : public QObject
{
    Q_OBJECT
private slots:
    void timesOutOfRangeAreRefused_data();
    void timesOutOfRangeAreRefused();
    void unusableFilesAreRefused_data();
    void unusableFilesAreRefused();
    void onlyTheTracingProgramPublishes();
    void fileIcons_data();
    void fileIcons();
};

// Each row gives the extra keys for the three places in scenarioText, and the text expected after
// "<path>: " in the message.
void tst_ScenarioFiles::timesOutOfRangeAreRefused_data()
{
    QTest::addColumn<QString>("processExtra");
    QTest::addColumn<QString>("activityExtra");
    QTest::addColumn<QString>("transferExtra");
    QTest::addColumn<QString>("error"); // empty: accepted
    // The %1 is the key's lower bound: range.arg(0) gives "from 0 to 315360000", while "every"
    // uses range.arg(0.01), giving "from 0.01 to 315360000".
    const QString range = QStringLiteral("must be a number of seconds from %1 to 315360000 (10 years)");
    // All three keys set to exactly 315360000 are accepted, so the upper bound is inclusive.
    QTest::newRow("ten years is accepted") << ", \"startsAt\": 315360000"
                                           << ", \"every\": 315360000"
                                           << ", \"after\": 315360000" << QString();
    QTest::newRow("at far in the future") << ""
                                          << ", \"at\": 1e308"
                                          << ""
                                          << "timeline[0].at: " + range.arg(0);
    // 315360000.5 is refused, so half a second past the bound is enough to fail.
    QTest::newRow("at just past ten years") << ""
                                            << ", \"at\": 315360000.5"
                                            << ""
                                            << "timeline[0].at: " + range.arg(0);
    QTest::newRow("negative at") << ""
                                 << ", \"at\": -1"
                                 << ""
                                 << "timeline[0].at: " + range.arg(0);
    QTest::newRow("every too large") << ""
                                     << ", \"every\": 1e300"
                                     << ""
                                     << "timeline[0].every: " + range.arg(0.01);
    // 0.001 is below the 0.01 floor of "every", and the message quotes that floor.
    QTest::newRow("every too small") << ""
                                     << ", \"every\": 0.001"
                                     << ""
                                     << "timeline[0].every: " + range.arg(0.01);
    QTest::newRow("closeAfter") << ""
                                << ", \"closeAfter\": 1e20"
                                << ""
                                << "timeline[0].closeAfter: " + range.arg(0);
    QTest::newRow("transfer after") << ""
                                    << ""
                                    << ", \"after\": 1e308"
                                    << "timeline[0].transfers[0].after: " + range.arg(0);
    QTest::newRow("startsAt") << ", \"startsAt\": 1e12"
                              << ""
                              << ""
                              << "processes[0].startsAt: " + range.arg(0);
    QTest::newRow("endsAt") << ", \"endsAt\": 4e8"
                            << ""
                            << ""
                            << "processes[0].endsAt: " + range.arg(0);
    // The JSON string "5" is refused even though it holds digits, so a time must be a JSON number
    // and is not converted from text.
    QTest::newRow("a text is no time") << ", \"endsAt\": \"5\""
                                       << ""
                                       << ""
                                       << "processes[0].endsAt: " + range.arg(0);
}

void tst_ScenarioFiles::timesOutOfRangeAreRefused()
{
    QFETCH(QString, processExtra);
    QFETCH(QString, activityExtra);
    QFETCH(QString, transferExtra);
    QFETCH(QString, error);
    // Later keys of the same name win in Qt's JSON reader, so "at" given again replaces the default.
    QTemporaryDir dir;
    const QString path =
        writeFile(dir, QStringLiteral("my-machine.json"), scenarioText(processExtra, activityExtra, transferExtra));
    Scenario scenario;
    QString message;
    // The message is written even when read fails, and that is the value compared below.
    const bool ok = scenario.read(path, &message);
    if (error.isEmpty()) {
        QVERIFY2(ok, qPrintable(message));
    } else {
        QVERIFY(!ok);
        // The expected message is the path, then ": ", then the row's error, e.g.
        // "<dir>/my-machine.json: timeline[0].at: must be ...".
        QCOMPARE(message, path + QStringLiteral(": ") + error);
        // A refused file leaves the timeline empty, so entries parsed before the bad key are not
        // kept.
        QVERIFY(scenario.timeline().isEmpty());
    }
}

// Each kind names a way to make the path unusable, and problem is a text that the message must
// contain.
void tst_ScenarioFiles::unusableFilesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("a device") << "device"
                              << "not a regular file";
    QTest::newRow("a FIFO (the open must not hang)") << "fifo"
                                                     << "not a regular file";
    QTest::newRow("a directory") << "directory"
                                 << "not a regular file";
    QTest::newRow("over 64 MiB") << "large"
                                 << "larger than 64 MiB";
    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
}

void tst_ScenarioFiles::unusableFilesAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    // For "missing" the path stays as is, naming a file that is never created.
    QString path = dir.filePath(QStringLiteral("scenario.json"));
    if (kind == QLatin1String("device")) {
        // /dev/zero is a character device, so it is not a regular file, yet opening it and reading
        // from it would succeed.
        path = QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("fifo")) {
        // mkfifo makes a named pipe with no writer, and this row only finishes if the refusal
        // comes without waiting on the pipe.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("directory")) {
        path = dir.path();
    } else if (kind == QLatin1String("large")) {
        // Sparse: a valid beginning, then size beyond the limit.
        path = writeFile(dir, QStringLiteral("scenario.json"), scenarioText());
        // 64 * 1024 * 1024 + 1 = 67108865 bytes, one byte past the limit. resize extends the file
        // past its valid JSON start, so only the size can be the reason for the refusal.
        QVERIFY(QFile::resize(path, 64 * 1024 * 1024 + 1));
    }
    Scenario scenario;
    QString message;
    QVERIFY(!scenario.read(path, &message));
    // The reason follows in parentheses after "cannot be read", e.g. "cannot be read (not a
    // regular file)".
    QVERIFY2(message.startsWith(path + QStringLiteral(": cannot be read (")), qPrintable(message));
    QVERIFY2(message.contains(problem), qPrintable(message));
}

void tst_ScenarioFiles::onlyTheTracingProgramPublishes()
{
    // The service and the client load the same scenario on the same state directory; only the service
    // (which starts a kernel trace session) plays the kernel's side and writes the shared files.
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("machine.json"), scenarioText());
    // The temporary directory serves as the machine's state directory, where the published files
    // are placed.
    const auto serviceMachine = QSharedPointer<Machine>::create(dir.path());
    QString error;
    auto service = createScenarioPlatform(serviceMachine, path, &error);
    QVERIFY2(service, qPrintable(error));
    // All three paths are derived from the service's machine, and the client below uses the same
    // directory, so both would write to the same files.
    const QStringList published{ScenarioPlayback::activityLogPath(*serviceMachine),
                                SimFilterEngine::statePath(*serviceMachine),
                                SimFirewallRules::statePath(*serviceMachine)};
    for (const QString& file : published)
        QVERIFY2(!QFile::exists(file), qPrintable(file)); // nothing before the trace starts

    platform::TraceProperties props;
    // startTrace must return 0 for these properties; the test needs it only to begin the service's
    // playback.
    props.bufferSize = 200;
    props.loggerNameOffset = 120;
    platform::TraceHandle handle = 0;
    QCOMPARE(service->kernelTrace().startTrace(&handle, QStringLiteral("session"), &props), 0u);
    // The timeline's one entry is at 0.1 s, so the activity log gains its first line soon after
    // the trace starts; the 10-second timeout only bounds the wait.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(published.at(0)).size() > 0, 10000); // the attempt at 0.1 s
    for (const QString& file : published)
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(file), qPrintable(file), 5000);
    // The activity log may be read neither by the group nor by others.
    QCOMPARE(QFileInfo(published.at(0)).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    QMap<QString, QByteArray> before;
    for (const QString& file : published) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        before.insert(file, f.readAll());
    }
    // The firewall file's modification time is kept as well as its bytes, since a rewrite with
    // identical content would not show in the byte comparison.
    const QDateTime firewallWritten = QFileInfo(published.at(2)).lastModified();

    // The client's machine: built from the same file, used, destroyed; it changes none of the files.
    {
        // The client lives in this block so that it is built, used and destroyed before the files
        // are compared.
        const auto clientMachine = QSharedPointer<Machine>::create(dir.path());
        auto client = createScenarioPlatform(clientMachine, path, &error);
        QVERIFY2(client, qPrintable(error));
        // Requests the client's firewall rules; the checks below require that doing so leaves the
        // shared firewall file unchanged.
        client->firewallRules();
        // 300 ms is past the 0.1 s entry, so the client would have played that entry if it
        // published at all.
        QTest::qWait(300);
    }
    // Stopping the service first means no new lines arrive while the contents are compared with
    // those read before the client ran.
    service.reset(); // the service's playback stops: its lines stay as they were written
    for (const QString& file : published) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before.value(file));
    }
    QCOMPARE(QFileInfo(published.at(2)).lastModified(), firewallWritten);
}

void tst_ScenarioFiles::fileIcons_data()
{
    // The icon value is placed unquoted into the JSON, so rows carry their own quotes and the "not
    // a text" row passes a bare number.
    QTest::addColumn<QString>("icon");  // the files entry's "icon" value, as JSON
    QTest::addColumn<QString>("error"); // after "<scenario>: files.C:\\App\\app.exe.icon: "; empty: accepted
    // Relative icon paths are resolved against the scenario's directory, which is the temporary
    // directory here.
    QTest::newRow("a PNG beside the scenario") << R"("icons/app.png")" << QString();
    QTest::newRow("a missing file") << R"("icons/none.png")"
                                    << "%1/icons/none.png cannot be read (No such file or directory)";
    QTest::newRow("not a PNG") << R"("icons/app.txt")"
                               << "%1/icons/app.txt is not a PNG file";
    // A directory and a FIFO give the same reason, which names both rules: a regular file, and at
    // most 1 MiB.
    QTest::newRow("a directory") << R"("icons")"
                                 << "%1/icons cannot be read (not a regular file of at most 1 MiB)";
    QTest::newRow("a FIFO (the open must not hang)")
        << R"("icons/fifo")"
        << "%1/icons/fifo cannot be read (not a regular file of at most 1 MiB)";
    QTest::newRow("not a text") << "5"
                                << "must be the path of a PNG file (relative to the scenario)";
}

void tst_ScenarioFiles::fileIcons()
{
    QFETCH(QString, icon);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("icons")));
    // The first 8 bytes are the standard PNG signature and the rest is arbitrary, so the "not a
    // PNG" row shows the check looks at the start of the file.
    const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n", 8) + "rest of the picture";
    writeFile(dir, QStringLiteral("icons/app.png"), picture);
    writeFile(dir, QStringLiteral("icons/app.txt"), "plain text");
    // The FIFO has no writer, and the row that names it finishes only if it is refused without
    // waiting on the pipe.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("icons/fifo"))).constData(), 0600), 0);
    // app.exe gets the row's icon and a FileDescription. other.exe has an empty entry, so it has
    // no icon of its own.
    const QString path = writeFile(dir, QStringLiteral("machine.json"),
                                   QStringLiteral(R"({
        "files": {"C:\\App\\app.exe": {"FileDescription": "App", "icon": %1},
                  "C:\\App\\other.exe": {}}
    })")
                                       .arg(icon)
                                       .toUtf8());
    Scenario scenario;
    QString message;
    const bool ok = scenario.read(path, &message);
    if (!error.isEmpty()) {
        QVERIFY(!ok);
        // Only rows with %1 get the temporary directory put in, since their message quotes the
        // resolved absolute path.
        QCOMPARE(message, path + QStringLiteral(": files.C:\\App\\app.exe.icon: ") +
                              (error.contains(QLatin1String("%1")) ? error.arg(dir.path()) : error));
        return;
    }
    QVERIFY2(ok, qPrintable(message));
    // The first entry is the one holding a FileDescription, which makes it report a version
    // resource.
    QVERIFY(scenario.files().first().hasVersionResource);

    // On the machine: the given picture, the generic program icon for a program without one, nothing for a
    // file the machine does not have.
    testsupport::SimMachineFixture fixture;
    // The scenario is installed on the fixture's machine, which the current platform's file icons
    // then report.
    MachineActivity activity(fixture.machine);
    scenario.install(activity);
    platform::FileIcons& icons = platform::current().fileIcons();
    QByteArray bytes;
    // The lookup uses a path with different letter case from the scenario's key and still finds
    // the picture, so paths are matched regardless of case.
    QCOMPARE(icons.fileIcon(QStringLiteral("c:\\app\\APP.exe"), &bytes), quint32(platform::FileIconSuccess));
    QCOMPARE(bytes, picture);
    // A listed program with no "icon" gets the generic program icon rather than a failure.
    QCOMPARE(icons.fileIcon(QStringLiteral("C:\\App\\other.exe"), &bytes), quint32(platform::FileIconSuccess));
    QCOMPARE(bytes, SimFileIcons::genericProgramIcon());
    // A path that is not under "files" gives FileIconNotFound.
    QCOMPARE(icons.fileIcon(QStringLiteral("C:\\App\\gone.exe"), &bytes), quint32(platform::FileIconNotFound));
}

QTEST_GUILESS_MAIN(tst_ScenarioFiles)
#include "tst_scenariofiles.moc"
