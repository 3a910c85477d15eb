/*
 * Unit tests for ProcessCache, which keeps one record per process id and groups processes under
 * application entries that several processes can share. Each test builds its own cache. Tests that
 * resolve threads to services first register programs and service hosts in a TraceFixture, which
 * init creates fresh and cleanup drops. initTestCase sets the Windows directory variables that
 * path normalization expands. Each log message the cache prints is declared with ignoreMessage
 * before the call that emits it, so a missing or unexpected message fails the test.
 */
#include <QRegularExpression>
#include <QTest>

#include "service/Trace/ProcessCache.h"
#include "tests/service/trace/TraceFixture.h"

class tst_ProcessCache : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The values differ in case (Windows vs WINDOWS), so an expected path shows which variable
        // a prefix was expanded from.
        qputenv("SYSTEMROOT", "C:\\Windows");
        qputenv("WINDIR", "C:\\WINDOWS");
        qputenv("SYSTEMDRIVE", "C:");
    }
    // A fresh fixture per test keeps programs and hosts registered by one test from affecting the
    // next.
    void init() { m_f.reset(new TraceFixture); }
    void cleanup() { m_f.reset(); }

    void normalizedPath_data();
    void normalizedPath();
    void emptyKeyIsNotCached();
    void twoProcessesShareOneApplication();
    void pidReuse_data();
    void pidReuse();
    void newModulePerProgramAndPerService();
    void moduleNamesOfEndedHost();
    void endedProcessesAreBounded();
    void threadsOfUnknownOrStoppedProcesses();
    void dumpShowsHitRatio();

private:
    QScopedPointer<TraceFixture> m_f;
};

void tst_ProcessCache::normalizedPath_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("expected");
    QTest::newRow("\\SystemRoot prefix") << "\\SystemRoot\\System32\\smss.exe"
                                         << "C:\\Windows\\System32\\smss.exe";
    // Both the object-manager prefix and the trailing argument 0x4 must be removed, leaving a
    // plain drive path.
    QTest::newRow("object-manager prefix and arguments") << "\\??\\C:\\Windows\\system32\\conhost.exe 0x4"
                                                         << "C:\\Windows\\system32\\conhost.exe";
    QTest::newRow("%SystemRoot% in any case") << "%systemroot%\\system32\\svchost.exe -k netsvcs"
                                              << "C:\\Windows\\system32\\svchost.exe";
    QTest::newRow("%Windir%") << "%WinDir%\\explorer.exe"
                              << "C:\\WINDOWS\\explorer.exe";
    QTest::newRow("%SystemDrive%") << "%SystemDrive%\\Tools\\a.exe"
                                   << "C:\\Tools\\a.exe";
    QTest::newRow("quoted path with arguments") << "\"C:\\Program Files\\App\\app.EXE\" --x"
                                                << "C:\\Program Files\\App\\app.EXE";
    // The %SystemDrive% after the space is neither expanded nor kept: it lies past the end of the
    // path, so it goes with the arguments.
    QTest::newRow("only the first matching prefix applies") << "%Windir%\\a.exe %SystemDrive%"
                                                            << "C:\\WINDOWS\\a.exe";
    // Variables are recognized only at the very start, so this command line must come back
    // unchanged.
    QTest::newRow("prefix not at the start is kept") << "C:\\x\\%Windir%.exe"
                                                     << "C:\\x\\%Windir%.exe";
}

void tst_ProcessCache::normalizedPath()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, expected);
    ProcessCache cache;
    QCOMPARE(cache.normalizedPath(commandLine), expected);
}

// With only an image name and a user given, the application key is empty, so addProcess returns
// null and stores nothing under pid 10.
void tst_ProcessCache::emptyKeyIsNotCached()
{
    ProcessCache cache;
    QTest::ignoreMessage(QtDebugMsg, "Empty app Id");
    QVERIFY(!cache.addProcess(10, {}, {}, QStringLiteral("x.exe"), {}, QStringLiteral("S-1-5-18"), {}, true));
    QVERIFY(!cache.findProcess(10));
}

// Both starts name the same path, so they must resolve to one shared application entry.
void tst_ProcessCache::twoProcessesShareOneApplication()
{
    ProcessCache cache;
    const QString path = QStringLiteral("C:\\App\\app.exe");
    const auto a = cache.addProcess(10, {}, {}, QStringLiteral("app.exe"), path, QStringLiteral("S-1-5-18"), {}, true);
    const auto b = cache.addProcess(11, {}, {}, QStringLiteral("app.exe"), path, QStringLiteral("S-1-5-18"), {}, false);
    QVERIFY(a);
    QCOMPARE(a, b);
    QCOMPARE(a->processes.size(), 2);
    QVERIFY(cache.endProcess(10));
    // Ending one process must not drop an application that still has another process.
    QCOMPARE(cache.applications().size(), 1);
    QVERIFY(cache.findProcess(11)->isRunning());
    QVERIFY(!cache.findProcess(10)->isRunning());
    // The flags are compared exactly: pid 11 was added with the last argument false, so only
    // Running is set; ended pid 10 keeps Is64Bit but loses Running.
    QCOMPARE(cache.findProcess(11)->flags, int(TracedProcess::Running));
    QCOMPARE(cache.findProcess(10)->flags, int(TracedProcess::Is64Bit));
}

void tst_ProcessCache::pidReuse_data()
{
    QTest::addColumn<bool>("oldEnded");
    QTest::addColumn<bool>("sameProcess"); // the new start names the same program, user and command line
    QTest::newRow("old record ended") << true << false;
    // Its end was missed: the new process still replaces it, and its events go to the new application.
    QTest::newRow("old record still marked running") << false << false;
    QTest::newRow("old record ended, same program started again") << true << true;
    // A restarted session's rundown reports the running process again: its record is kept.
    QTest::newRow("same running process reported again") << false << true;
}

void tst_ProcessCache::pidReuse()
{
    QFETCH(bool, oldEnded);
    QFETCH(bool, sameProcess);
    const QString oldPath = QStringLiteral("C:\\old.exe");
    // The new start names the old program only in the sameProcess rows.
    const QString newPath = sameProcess ? oldPath : QStringLiteral("C:\\new.exe");
    ProcessCache cache;
    const auto oldApp =
        cache.addProcess(20, {}, {}, QStringLiteral("x.exe"), oldPath, QStringLiteral("S-1-5-18"), {}, true);
    const auto oldProcess = cache.findProcess(20);
    // The stale-record message is expected only when a still-running record is overwritten by a
    // different program.
    if (oldEnded)
        cache.endProcess(20);
    else if (!sameProcess)
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression("ProcessCache.cpp:\\d+ Replacing stale record of process 20"));
    const auto newApp =
        cache.addProcess(20, {}, {}, QStringLiteral("x.exe"), newPath, QStringLiteral("S-1-5-18"), {}, sameProcess);
    QVERIFY(newApp);
    QCOMPARE(newApp == oldApp, sameProcess);
    const auto process = cache.findProcess(20);
    QCOMPARE(process->imagePath, newPath);
    QVERIFY(process->isRunning());
    // The old record object survives only when the same program is reported while it still runs;
    // an ended record is replaced even for the same program.
    QCOMPARE(process == oldProcess, sameProcess && !oldEnded);
    QCOMPARE(bool(process->flags & TracedProcess::Is64Bit), sameProcess);
    // The record must point back to the application it now belongs to, and that application must
    // list it.
    QCOMPARE(process->application.toStrongRef(), newApp);
    QCOMPARE(newApp->processes.value(20), process);
    if (!sameProcess)
        QVERIFY(!oldApp->processes.contains(20));
}

// A long run of short processes under fresh pids: the oldest ended records go once more than the bound ended after
// them, and only those (a pid given again to a running process keeps its new record).
void tst_ProcessCache::endedProcessesAreBounded()
{
    // Example with a bound of 100: pids 1000 to 1109 each start and end, giving 110 ended records
    // plus the old pid 100 record; the oldest 11 go, leaving 1010 to 1109.
    ProcessCache cache;
    const QString user = QStringLiteral("S-1-5-18");
    const auto start = [&](qint32 pid, const QString& path) {
        return cache.addProcess(pid, {}, {}, QStringLiteral("app.exe"), path, user, {}, true);
    };
    const QString path = QStringLiteral("C:\\App\\app.exe");
    const auto app = start(100, path);
    cache.endProcess(100);
    // Pid 100 comes back as another program while its old record waits in line.
    const auto other = start(100, QStringLiteral("C:\\Other\\other.exe"));
    const int bound = ProcessCache::maximumEndedProcesses;
    for (qint32 pid = 1000; pid < 1000 + bound + 10; ++pid) {
        start(pid, path);
        cache.endProcess(pid);
        // If a repeated end were queued twice, records would be evicted sooner and pid 1010 would
        // be gone.
        cache.endProcess(pid); // an end reported twice counts once
    }
    for (qint32 pid = 1000; pid < 1010; ++pid) {
        QVERIFY2(!cache.findProcess(pid), qPrintable(QString::number(pid)));
        QVERIFY(!app->processes.contains(pid));
    }
    // These are the oldest and the newest ended records that must survive the bound.
    for (qint32 pid : {1010, 1000 + bound + 9}) {
        QVERIFY(cache.findProcess(pid));
        QVERIFY(!cache.findProcess(pid)->isRunning());
        QVERIFY(app->processes.contains(pid));
    }
    // Evicting pid 100's old ended record must not touch the running record that now uses the same
    // pid.
    QVERIFY(cache.findProcess(100));
    QVERIFY(cache.findProcess(100)->isRunning());
    QCOMPARE(other->processes.value(100), cache.findProcess(100));
}

void tst_ProcessCache::newModulePerProgramAndPerService()
{
    m_f->addProgram(30, QStringLiteral("C:\\p.exe"));
    m_f->addHost(40, {QStringLiteral("Dnscache"), QStringLiteral("Dhcp")});
    m_f->activity.addThread(40, 50, 0x500000, QStringLiteral("Dnscache"));
    ProcessCache cache;
    cache.addProcess(30, {}, {}, QStringLiteral("p.exe"), QStringLiteral("C:\\p.exe"), QStringLiteral("S-1-5-18"), {},
                     true);
    cache.addProcess(40, {}, {}, QStringLiteral("svchost.exe"), QStringLiteral("C:\\Windows\\System32\\svchost.exe"),
                     QStringLiteral("S-1-5-18"), {}, true);
    QString name = QStringLiteral("unset");
    // The first thread of a plain program reports a new module with an empty name; a second thread
    // of the same program reports none.
    QVERIFY(cache.addThread(30, 31, 0x300000, &name));
    QCOMPARE(name, QString());
    QVERIFY(!cache.addThread(30, 32, 0x310000, &name));
    // Host threads: each newly seen service once; threads reached through their environment blocks.
    QVERIFY(cache.addThread(40, 41, 0x10000 * 41, &name));
    QCOMPARE(name, QStringLiteral("Dnscache"));
    QVERIFY(cache.addThread(40, 42, 0x10000 * 42, &name));
    QCOMPARE(name, QStringLiteral("Dhcp"));
    // Thread 50 resolves to a service already seen, so no new module is reported, but the name is
    // still set.
    QVERIFY(!cache.addThread(40, 50, 0x500000, &name));
    QCOMPARE(name, QStringLiteral("Dnscache"));
    // Adding the same thread id again is rejected and logged.
    QTest::ignoreMessage(QtDebugMsg, "WARNING : 50 already in module thread list");
    QVERIFY(!cache.addThread(40, 50, 0x500000, &name));
    // Removing a thread returns the name of the service it belonged to.
    QCOMPARE(cache.removeThread(40, 42), QStringLiteral("Dhcp"));
    // Resolving service threads has set HostsServices on the host's record.
    QCOMPARE(cache.findProcess(40)->flags,
             int(TracedProcess::Running | TracedProcess::Is64Bit | TracedProcess::HostsServices));
}

void tst_ProcessCache::moduleNamesOfEndedHost()
{
    // An empty service name still counts as a module of its own, so all three threads below report
    // new modules.
    m_f->addHost(60, {QString(), QStringLiteral("Dnscache"), QStringLiteral("Dhcp")});
    ProcessCache cache;
    cache.addProcess(60, {}, {}, QStringLiteral("svchost.exe"), QStringLiteral("C:\\svchost.exe"),
                     QStringLiteral("S-1-5-18"), {}, true);
    QString name;
    for (quint32 tid = 61; tid <= 63; ++tid)
        QVERIFY(cache.addThread(60, tid, 0x10000 * tid, &name));
    const auto ended = cache.endProcess(60);
    // The names come back sorted, with the empty name first, not in the order the threads were
    // added.
    QCOMPARE(ProcessCache::moduleNames(ended),
             (QStringList{QString(), QStringLiteral("Dhcp"), QStringLiteral("Dnscache")}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("ProcessCache.cpp:\\d+ Process 99 not in cache"));
    // Ending an unknown pid returns null and logs a warning.
    QVERIFY(!cache.endProcess(99));
}

void tst_ProcessCache::threadsOfUnknownOrStoppedProcesses()
{
    ProcessCache cache;
    QString name;
    // A thread of a pid the cache has never seen is refused.
    QTest::ignoreMessage(QtDebugMsg, "No process with pid = 70 , thread 71 not added");
    QVERIFY(!cache.addThread(70, 71, 0, &name));
    cache.addProcess(70, {}, {}, QStringLiteral("a.exe"), QStringLiteral("C:\\a.exe"), QStringLiteral("S-1-5-18"), {},
                     true);
    cache.endProcess(70);
    // A thread of an ended process is refused with a different message than an unknown pid.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Trying to add a thread to a stopped process"));
    QVERIFY(!cache.addThread(70, 71, 0, &name));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("ProcessCache.cpp:\\d+ Unable to find thread 71 for removal"));
    // Removing a thread that was never added yields an empty name.
    QCOMPARE(cache.removeThread(70, 71), QString());
}

void tst_ProcessCache::dumpShowsHitRatio()
{
    ProcessCache cache;
    cache.addProcess(80, {}, {}, QStringLiteral("svchost.exe"), QStringLiteral("C:\\svchost.exe"),
                     QStringLiteral("S-1-5-18"), {}, true);
    cache.findProcess(80)->lookups = 4;
    cache.findProcess(80)->hits = 1;
    QTest::ignoreMessage(QtDebugMsg, "PROCESS CACHE DUMP");
    QTest::ignoreMessage(QtDebugMsg, "APP 1 C:\\svchost.exe C:\\svchost.exe ");
    // r is hits divided by lookups: 1 / 4 prints as 0.25.
    QTest::ignoreMessage(QtDebugMsg, "  PROC 80 svchost.exe C:\\svchost.exe S-1-5-18 64-bit HOST, r=0.25");
    QTest::ignoreMessage(QtDebugMsg, "1 Processes 0 Threads");
    cache.dump();
}

QTEST_GUILESS_MAIN(tst_ProcessCache)
#include "tst_processcache.moc"
