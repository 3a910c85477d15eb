/*
 * Tests of identity lookups, run against a simulated machine: SID text and binary conversion,
 * process handles (image path, word size, user SID, service names from tags), service display
 * names and indirect strings. init creates a fresh SimMachineFixture before each test and cleanup
 * drops it. activity() wraps that machine so a test can add processes, threads, services and
 * strings, and injectFault makes a named platform call fail with a given code; openErrorsLogged
 * expects the call to succeed again afterwards. Logging is checked with QTest::ignoreMessage, or
 * by capturing lines through a temporarily installed handler.
 */
#include <QTest>

#include "common/IndirectString.h"
#include "common/ProcessHandle.h"
#include "common/ServiceManager.h"
#include "common/SidConversion.h"
#include "platform/sim/MachineActivity.h"
#include "tests/support/TestSupport.h"

using platform::sim::MachineActivity;
using platform::sim::SimProcess;

namespace {
// Builds a SimProcess whose file name is whatever follows the last backslash, so C:\a.exe gives
// a.exe. A path without a backslash is kept whole, since lastIndexOf returns -1 and mid(0) copies
// everything.
SimProcess process(quint32 pid, const QString& path, bool is64Bit, const QString& user = QStringLiteral("S-1-5-18"))
{
    SimProcess p;
    p.pid = pid;
    p.imagePath = path;
    p.imageFileName = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
    p.is64Bit = is64Bit;
    p.userSid = user;
    return p;
}

// Lines caught by capture while it is installed as the message handler; the list is cleared before
// each use.
QStringList captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured.append(message);
}

// Counts the simulated machine's open handles under its mutex, as every other direct access to
// machine state in this file does.
int openHandles(platform::sim::Machine& machine)
{
    QMutexLocker lock(&machine.mutex());
    return machine.processes().handles.size();
}
} // namespace

class tst_Identity : public QObject
{
    Q_OBJECT
private slots:
    // QTest calls init before each test function and each data row, so faults, processes and
    // services never carry over.
    void init() { m_fixture.reset(new testsupport::SimMachineFixture); }
    void cleanup() { m_fixture.reset(); }

    void sidRoundTrip_data();
    void sidRoundTrip();
    void malformedSidText_data();
    void malformedSidText();
    void imagePathOfUnopenableProcesses_data();
    void imagePathOfUnopenableProcesses();
    void openErrorsLogged_data();
    void openErrorsLogged();
    void wordSize_data();
    void wordSize();
    void userSidAndHandlesClosed();
    void serviceNameFromTag_data();
    void serviceNameFromTag();
    void displayName_data();
    void displayName();
    void indirectString_data();
    void indirectString();

private:
    // Built on each call from the current fixture's machine, so it always targets the machine that
    // init made.
    MachineActivity activity() { return MachineActivity(m_fixture->machine); }
    QScopedPointer<testsupport::SimMachineFixture> m_fixture;
};

// Each row pairs SID text with its binary form, so both conversion directions are held to the same
// fixed bytes.
void tst_Identity::sidRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("binary");
    QTest::newRow("local system") << "S-1-5-18" << testsupport::fromHex("0101 000000000005 12000000");
    QTest::newRow("user account") << "S-1-5-21-1-2-3-1001"
                                  << testsupport::fromHex("0105 000000000005 15000000 01000000 02000000 03000000 "
                                                          "e9030000");
    QTest::newRow("app container") << "S-1-15-2-1-2-3-4-5-6-7"
                                   << testsupport::fromHex("0108 00000000000f 02000000 01000000 02000000 03000000 "
                                                           "04000000 05000000 06000000 07000000");
}

void tst_Identity::sidRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, binary);
    QCOMPARE(testsupport::hex(stringToSid(text)), testsupport::hex(binary));
    QCOMPARE(sidToString(binary).text(), text);
}

void tst_Identity::malformedSidText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("not a sid") << "hello";
    QTest::newRow("wrong revision") << "S-2-5-18";
    QTest::newRow("letters in a sub-authority") << "S-1-5-x";
    QTest::newRow("too many sub-authorities") << "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16";
}

void tst_Identity::malformedSidText()
{
    QFETCH(QString, text);
    // Both conversions must log their failure line and return empty. The text's Latin-1 bytes are
    // also fed to sidToString as binary, and must be refused there too.
    QTest::ignoreMessage(QtDebugMsg, "Unable to convert to binary SID 1337");
    QVERIFY(stringToSid(text).isEmpty());
    QTest::ignoreMessage(QtDebugMsg, "Unable to convert SID 1337");
    QVERIFY(sidToString(text.toLatin1()).isEmpty());
}

void tst_Identity::imagePathOfUnopenableProcesses_data()
{
    QTest::addColumn<quint32>("pid");
    QTest::addColumn<QString>("expected");
    // pids 0 and 4 get fixed names without any process being opened; any other pid absent from the
    // machine gives an empty path.
    QTest::newRow("idle") << 0u << "Idle";
    QTest::newRow("system") << 4u << "System";
    QTest::newRow("unknown pid") << 1234u << "";
}

void tst_Identity::imagePathOfUnopenableProcesses()
{
    QFETCH(quint32, pid);
    QFETCH(QString, expected);
    ProcessHandle handle(pid);
    QCOMPARE(handle.imagePath(), expected);
    // No handle is held in any row, including the two with fixed names.
    QCOMPARE(handle.handle(), platform::ProcessHandleValue(0));
}

void tst_Identity::openErrorsLogged_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<bool>("logged");
    QTest::newRow("access denied is silent") << 5u << false;
    QTest::newRow("invalid parameter is silent") << 87u << false;
    QTest::newRow("other codes are logged") << 31u << true;
}

void tst_Identity::openErrorsLogged()
{
    QFETCH(quint32, code);
    QFETCH(bool, logged);
    activity().addProcess(process(800, QStringLiteral("C:\\a.exe"), true));
    m_fixture->machine->injectFault(QStringLiteral("Processes.openProcess"), code);
    captured.clear();
    // The handler is swapped only around the open, so exact lines can be counted, and is restored
    // before any QCOMPARE.
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    ProcessHandle handle(800);
    const QString first = handle.imagePath();
    qInstallMessageHandler(previous);
    QCOMPARE(first, QString());
    const QString line = QStringLiteral("OpenProcess 800 : Unable to open process %1").arg(code);
    QCOMPARE(captured.contains(line), logged);
    // Exactly one OpenProcess line for a logged code, and none for a silent one.
    QCOMPARE(captured.filter(QStringLiteral("OpenProcess")).size(), logged ? 1 : 0);
    // A failed open is retried at the next call.
    QCOMPARE(handle.imagePath(), QStringLiteral("C:\\a.exe"));
}

void tst_Identity::wordSize_data()
{
    QTest::addColumn<quint16>("architecture");
    QTest::addColumn<quint32>("pid");
    QTest::addColumn<bool>("process64");
    QTest::addColumn<bool>("wow64Query");
    QTest::addColumn<bool>("expected");
    // Traced outcomes: pid 4 follows the system's word size regardless of the process flag, and an
    // unknown pid gives false. Without a WOW64 query, a 32-bit process on the 64-bit system is
    // reported as 64-bit.
    QTest::newRow("32-bit process on 64-bit system") << quint16(9) << 900u << false << true << false;
    QTest::newRow("64-bit process on 64-bit system") << quint16(9) << 900u << true << true << true;
    QTest::newRow("system process on 64-bit system") << quint16(9) << 4u << true << true << true;
    QTest::newRow("system process on 32-bit system") << quint16(0) << 4u << false << true << false;
    QTest::newRow("unknown process") << quint16(9) << 77u << true << true << false;
    QTest::newRow("no WOW64 test gives the system's size") << quint16(9) << 900u << false << false << true;
    QTest::newRow("architecture 8 is not 64-bit") << quint16(8) << 900u << true << true << false;
}

void tst_Identity::wordSize()
{
    QFETCH(quint16, architecture);
    QFETCH(quint32, pid);
    QFETCH(bool, process64);
    QFETCH(bool, wow64Query);
    QFETCH(bool, expected);
    // The architecture, the process and the wow64Query switch are all set before the handle is
    // created.
    activity().setArchitecture(architecture);
    activity().addProcess(process(900, QStringLiteral("C:\\p.exe"), process64));
    {
        QMutexLocker lock(&m_fixture->machine->mutex());
        // Switched under the machine's mutex, like every direct change to its state.
        m_fixture->machine->processes().wow64Query = wow64Query;
    }
    ProcessHandle handle(pid);
    QCOMPARE(handle.is64Bit(), expected);
}

void tst_Identity::userSidAndHandlesClosed()
{
    activity().addProcess(process(500, QStringLiteral("C:\\u.exe"), true, QStringLiteral("S-1-5-21-7-8-9-1001")));
    {
        ProcessHandle handle(500);
        QCOMPARE(handle.userSid(), QStringLiteral("S-1-5-21-7-8-9-1001"));
        QCOMPARE(openHandles(*m_fixture->machine), 1); // the process stays open, the token is closed
    }
    QCOMPARE(openHandles(*m_fixture->machine), 0);

    // The token open fails, so the SID comes back empty with its log line, and the process handle
    // is still released.
    m_fixture->machine->injectFault(QStringLiteral("Processes.openProcessToken"), 5);
    QTest::ignoreMessage(QtDebugMsg, "Cannot open process token 5");
    QCOMPARE(ProcessHandle(500).userSid(), QString());
    QCOMPARE(openHandles(*m_fixture->machine), 0);
}

void tst_Identity::serviceNameFromTag_data()
{
    QTest::addColumn<bool>("process64");
    QTest::addColumn<bool>("tagQuery");
    QTest::addColumn<QString>("expected");
    QTest::newRow("64-bit host reads the tag at +0x1720") << true << true << "Dnscache";
    QTest::newRow("32-bit host reads the tag at +0xF60") << false << true << "Dnscache";
    QTest::newRow("missing tag query") << true << false << "";
}

void tst_Identity::serviceNameFromTag()
{
    QFETCH(bool, process64);
    QFETCH(bool, tagQuery);
    QFETCH(QString, expected);
    activity().addProcess(process(1000, QStringLiteral("C:\\Windows\\System32\\svchost.exe"), process64));
    // Two threads with their addresses, the first named for Dnscache and the second for no
    // service; serviceNameFromTag is later given these addresses.
    activity().addThread(1000, 1001, 0x7ff0000, QStringLiteral("Dnscache"));
    activity().addThread(1000, 1002, 0x7ff4000);
    {
        QMutexLocker lock(&m_fixture->machine->mutex());
        m_fixture->machine->processes().tagQuery = tagQuery;
    }
    if (!tagQuery)
        QTest::ignoreMessage(QtDebugMsg, "I_QueryTagInformation not loaded");
    ProcessHandle handle(1000);
    QCOMPARE(handle.serviceNameFromTag(0x7ff0000), expected);
    if (tagQuery) {
        QCOMPARE(handle.serviceNameFromTag(0x7ff4000), QString()); // a thread of no service: tag 0
        QCOMPARE(handle.serviceNameFromTag(0x1234), QString());    // an unreadable address
    }
}

void tst_Identity::displayName_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("expected");
    // The rows show the rule. When the name and the display name end in the same _suffix, that
    // suffix is cut from the display name; otherwise the display name is returned as is.
    // CDPUserSvc_3a4f1 and its display name both end in _3a4f1, so it is dropped, while a_b and
    // Alpha_c end differently, so Alpha_c stays.
    QTest::newRow("same _-suffix keeps the first piece") << "CDPUserSvc_3a4f1"
                                                         << "Connected Devices Platform User Service_3a4f1"
                                                         << "Connected Devices Platform User Service";
    QTest::newRow("plain name, different display") << "Dnscache"
                                                   << "DNS Client"
                                                   << "DNS Client";
    QTest::newRow("display equal to the name") << "Dhcp"
                                               << "Dhcp"
                                               << "Dhcp";
    QTest::newRow("different suffixes keep the display name") << "a_b"
                                                              << "Alpha_c"
                                                              << "Alpha_c";
    QTest::newRow("unknown service") << "Nothing"
                                     << ""
                                     << "";
}

void tst_Identity::displayName()
{
    QFETCH(QString, service);
    QFETCH(QString, display);
    QFETCH(QString, expected);
    // A service with no display name is never added, so the lookup fails with a logged error and
    // an empty result.
    if (!display.isEmpty())
        activity().addService(service, display);
    else
        QTest::ignoreMessage(QtDebugMsg, "Unable to get required service name length, error 1060");
    ServiceManager manager;
    // The manager must open against the simulation before any lookup.
    QVERIFY(manager.isOpen());
    QCOMPARE(manager.displayName(service), expected);
}

void tst_Identity::indirectString_data()
{
    // resolvedLength 0 registers nothing, a positive length registers a text of that many x, and
    // -1 leaves the reference unregistered. An empty expected value is replaced by the registered
    // text.
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("resolvedLength");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ordinary text comes back") << "Windows Update" << 0 << "Windows Update";
    QTest::newRow("reference resolved in the first buffer") << "@%SystemRoot%\\a.dll,-100" << 20 << "";
    QTest::newRow("reference needing 2048 bytes") << "@b.dll,-1" << 700 << "";
    // At two bytes per character, 3000 x need 6000 bytes, more than 4096, so the source text comes
    // back unchanged.
    QTest::newRow("reference too large for 4096 bytes stays unresolved") << "@c.dll,-2" << 3000 << "@c.dll,-2";
    QTest::newRow("unknown reference gives empty") << "@d.dll,-3" << -1 << "";
}

void tst_Identity::indirectString()
{
    QFETCH(QString, source);
    QFETCH(int, resolvedLength);
    QFETCH(QString, expected);
    if (resolvedLength > 0) {
        const QString text(resolvedLength, QLatin1Char('x'));
        activity().addIndirectString(source, text);
        if (expected.isEmpty())
            expected = text;
    }
    // Among the rows only the 3000 case reaches this threshold and expects the allocation log.
    if (resolvedLength >= 2048)
        QTest::ignoreMessage(QtDebugMsg, "Unable to allocate large enough buffer for indirect string");
    QCOMPARE(loadIndirectString(source), expected);
}

QTEST_GUILESS_MAIN(tst_Identity)
#include "tst_identity.moc"
