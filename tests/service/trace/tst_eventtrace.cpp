/*
 * Drives EventTrace with kernel trace records built by the simulation and checks the NetEvents it
 * emits and the lines it logs. The first group of tests calls handleEvent directly on the test
 * thread. There, process and thread records fill the process cache and yield Launched and
 * Terminated events, and TCP and UDP records become events attributed to a program or to a service
 * in a host. The second group runs the trace on a thread of its own, as RunningTrace does, and
 * starts the kernel session with a queued startSession. It then watches the machine's sessions and
 * consumers under the machine mutex while the session is started, idled, stopped from outside and
 * restarted. A message handler gathers lines from all threads, because several results show only
 * as log lines.
 */
#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "platform/Platform.h"
#include "platform/sim/KernelEvents.h"
#include "service/Trace/EventTrace.h"
#include "service/Trace/TraceEventInfo.h"
#include "tests/service/trace/TraceFixture.h"

using namespace platform::sim;
using KernelEvents::NetOperation;
using platform::EventRecord;

Q_DECLARE_METATYPE(QHostAddress)

namespace {
const QHostAddress local4(QStringLiteral("192.168.1.10"));
const QHostAddress remote4(QStringLiteral("93.184.216.34"));
const QHostAddress local6(QStringLiteral("2001:db8::10"));
const QHostAddress remote6(QStringLiteral("2606:2800:220:1::248"));
const QString hostPath = QStringLiteral("C:\\Windows\\System32\\svchost.exe");

// Log lines of every thread, collected for assertions on lines that are the observable behaviour.
QMutex linesMutex;
// Every message is appended here whatever its type. init clears the list for each test, and
// countLines searches it.
QStringList lines;
QtMessageHandler previousHandler = nullptr;
// Debug lines are kept from the previous handler and so are not printed, while other types still
// reach it.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        QMutexLocker lock(&linesMutex);
        lines.append(message);
    }
    if (type != QtDebugMsg)
        previousHandler(type, context, message);
}
int countLines(const QString& text)
{
    QMutexLocker lock(&linesMutex);
    // QStringList::filter matches substrings, so a test can count a line by any distinctive part
    // of it.
    return lines.filter(text).size();
}

// Each emission carries the NetEvent as its first argument.
QList<NetEvent> events(const QSignalSpy& spy)
{
    QList<NetEvent> list;
    for (const auto& arguments : spy)
        list.append(arguments.at(0).value<NetEvent>());
    return list;
}

// An EventTrace on a trace thread of its own, started and stopped the way its owner does it.
struct RunningTrace
{
    // The connection is made before the thread starts and startSession is queued, so the session
    // starts on the trace thread and no event can be emitted before the receiver is connected.
    RunningTrace()
    {
        trace = new EventTrace;
        trace->moveToThread(&thread);
        // Events reach the test thread queued: a spy on the trace would be filled from the trace thread
        // while the test reads it.
        QObject::connect(trace, &EventTrace::event, &receiver,
                         [this](const NetEvent& evt) { received.append(evt); }, Qt::QueuedConnection);
        thread.start();
        QMetaObject::invokeMethod(trace, "startSession", Qt::QueuedConnection);
    }
    // stopSession is called directly from the test thread. The thread then has up to five seconds
    // to finish before the trace is deleted, so the object is not destroyed while its thread may
    // still run.
    ~RunningTrace()
    {
        trace->stopSession();
        thread.wait(5000);
        delete trace;
    }
    QThread thread;
    // The receiver lives on the test thread, so the queued lambda appends to received there. The
    // QTRY macros spin the event loop that delivers these calls.
    QObject receiver;
    QList<NetEvent> received;
    EventTrace* trace = nullptr;
};

// Sessions and consumers live in the simulated kernel trace and are changed from the trace thread,
// so they are counted under the machine mutex.
int sessions(Machine* machine)
{
    QMutexLocker lock(&machine->mutex());
    return machine->kernelTrace().sessions.size();
}
int consumers(Machine* machine)
{
    QMutexLocker lock(&machine->mutex());
    return machine->kernelTrace().consumers.size();
}
} // namespace

class tst_EventTrace : public QObject
{
    Q_OBJECT
private slots:
    // The collector is installed once for the whole test case and the old handler is restored at
    // its end.
    void initTestCase() { previousHandler = qInstallMessageHandler(collect); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void init()
    {
        m_f.reset(new TraceFixture);
        QMutexLocker lock(&linesMutex);
        lines.clear();
    }
    void cleanup() { m_f.reset(); }

    void networkEndpoints_data();
    void networkEndpoints();
    void ignoredOpcodes_data();
    void ignoredOpcodes();
    void unknownPidAndShortPayloadDropped();
    void launchedOncePerProgramAndService();
    void terminatedPerModule();
    void hostAttributionCachedUntilDisconnect();
    void appContainerProcess_data();
    void appContainerProcess();
    void schemaReadErrors();

    void sessionStart_data();
    void sessionStart();
    void requestsReachTheThreadWithinAFlushPeriod();
    void idlePassesAreSilentAndCloseTheirConsumer();
    void sessionStoppedFromOutsideIsRestarted_data();
    void sessionStoppedFromOutsideIsRestarted();
    void sessionStartsAgainAfterAStop();
    void wholeMachine();

private:
    QScopedPointer<TraceFixture> m_f;
};

void tst_EventTrace::networkEndpoints_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<int>("operation");
    QTest::addColumn<QHostAddress>("local");
    QTest::addColumn<QHostAddress>("remote");
    QTest::addColumn<int>("kind");
    // Each operation is run for both address families. The row's local and remote are the ends the
    // emitted connection must have, whatever order the record stores them in.
    for (const bool v6 : {false, true}) {
        const QHostAddress l = v6 ? local6 : local4, r = v6 ? remote6 : remote4;
        const char* family = v6 ? "IPv6" : "IPv4";
        QTest::addRow("UDP receive swaps the ends, %s", family)
            << false << int(KernelEvents::NetReceive) << l << r << int(NetEvent::Receive);
        QTest::addRow("UDP send, %s", family) << false << int(KernelEvents::NetSend) << l << r << int(NetEvent::Send);
        QTest::addRow("TCP receive keeps source as local, %s", family)
            << true << int(KernelEvents::NetReceive) << l << r << int(NetEvent::Receive);
        QTest::addRow("TCP send, %s", family) << true << int(KernelEvents::NetSend) << l << r << int(NetEvent::Send);
        QTest::addRow("TCP connect, %s", family)
            << true << int(KernelEvents::NetConnect) << l << r << int(NetEvent::Connect);
        QTest::addRow("TCP disconnect, %s", family)
            << true << int(KernelEvents::NetDisconnect) << l << r << int(NetEvent::Disconnect);
    }
}

void tst_EventTrace::networkEndpoints()
{
    QFETCH(bool, tcp);
    QFETCH(int, operation);
    QFETCH(QHostAddress, local);
    QFETCH(QHostAddress, remote);
    QFETCH(int, kind);
    m_f->addProgram(300, QStringLiteral("C:\\App\\app.exe"));
    EventTrace trace;
    QSignalSpy spy(&trace, &EventTrace::event);
    // The rundown record puts program 300 into the cache. Without it, the network record would be
    // dropped as coming from an unknown pid.
    trace.handleEvent(m_f->activity.processRecord(KernelEvents::OpDcStart, 300));
    // The records carry the kernel's layout: for UDP receive the destination is this machine's end.
    const EventRecord record = tcp ? KernelEvents::tcp(NetOperation(operation), 300, 1234, local, 40000, remote, 443)
                                   : KernelEvents::udp(NetOperation(operation), 300, 1234, local, 40000, remote, 443);
    trace.handleEvent(record);
    // Only one event is emitted: a process record alone emits none, and Launched comes only with a
    // thread record.
    QCOMPARE(spy.count(), 1);
    const NetEvent evt = events(spy).first();
    QCOMPARE(evt.eventKind, kind);
    QCOMPARE(evt.size, 1234);
    QCOMPARE(evt.pid, 300);
    QCOMPARE(evt.connection, Connection(tcp ? Connection::tcp : Connection::udp, local, 40000, remote, 443));
    QCOMPARE(evt.applicationName, QStringLiteral("C:\\App\\app.exe"));
    QCOMPARE(evt.module, QString());
}

void tst_EventTrace::ignoredOpcodes_data()
{
    QTest::addColumn<QUuid>("provider");
    QTest::addColumn<int>("opcode");
    // On the TCP provider the opcodes in this list, on the UDP provider opcode 17, and on an
    // unknown provider opcode 10 each produce no event, even for a cached process.
    for (int op : {14, 15, 16, 17, 18, 30, 31, 32, 33, 34})
        QTest::addRow("TCP opcode %d", op) << platform::KernelProviders::TcpIp << op;
    QTest::addRow("UDP fail 17") << platform::KernelProviders::UdpIp << 17;
    QTest::addRow("other provider") << QUuid(0x11111111, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) << 10;
}

void tst_EventTrace::ignoredOpcodes()
{
    QFETCH(QUuid, provider);
    QFETCH(int, opcode);
    m_f->addProgram(300, QStringLiteral("C:\\App\\app.exe"));
    EventTrace trace;
    trace.handleEvent(m_f->activity.processRecord(KernelEvents::OpStart, 300));
    QSignalSpy spy(&trace, &EventTrace::event);
    trace.handleEvent(KernelEvents::network(provider, quint8(opcode), 300, 10, remote4, local4, 443, 40000));
    QCOMPARE(spy.count(), 0);
}

void tst_EventTrace::unknownPidAndShortPayloadDropped()
{
    EventTrace trace;
    QSignalSpy spy(&trace, &EventTrace::event);
    // Pid 77 was never started, so the record is logged as a cache miss and dropped.
    trace.handleEvent(KernelEvents::tcp(KernelEvents::NetSend, 77, 10, local4, 1, remote4, 2));
    QCOMPARE(countLines(QStringLiteral("Unable to find process 77 in cache")), 1);
    EventRecord shortRecord = KernelEvents::tcp(KernelEvents::NetSend, 77, 10, local4, 1, remote4, 2);
    // Cut to 18 bytes, the payload is too short, and it is dropped before the process lookup,
    // which is why the miss count stays at one.
    shortRecord.userData.truncate(18);
    trace.handleEvent(shortRecord);
    QCOMPARE(countLines(QStringLiteral("Unable to find process 77 in cache")), 1);
    QCOMPARE(spy.count(), 0);
}

void tst_EventTrace::launchedOncePerProgramAndService()
{
    m_f->addProgram(300, QStringLiteral("C:\\App\\app.exe"));
    m_f->activity.addThread(300, 302, 0x3020000);
    m_f->addHost(400, {QStringLiteral("Dnscache"), QStringLiteral("Dhcp")});
    m_f->activity.addThread(400, 410, 0x4100000, QStringLiteral("Dnscache"));
    EventTrace trace;
    QSignalSpy spy(&trace, &EventTrace::event);
    for (quint32 pid : {300u, 400u})
        trace.handleEvent(m_f->activity.processRecord(KernelEvents::OpStart, pid));
    // Worked example: threads 301 and 302 give one Launched for app.exe. Host threads 401
    // (Dnscache), 402 (Dhcp) and 410 (Dnscache again) give Launched for Dnscache and Dhcp only,
    // three events in all.
    for (const auto& t : {qMakePair(300u, 301u), qMakePair(300u, 302u), qMakePair(400u, 401u), qMakePair(400u, 402u),
                          qMakePair(400u, 410u)})
        trace.handleEvent(m_f->activity.threadRecord(KernelEvents::OpStart, t.first, t.second));
    const QList<NetEvent> launched = events(spy);
    QCOMPARE(launched.size(), 3);
    QCOMPARE(launched[0].eventKind, int(NetEvent::Launched));
    QCOMPARE(launched[0].module, QString());
    QCOMPARE(launched[0].applicationName, QStringLiteral("C:\\App\\app.exe"));
    QCOMPARE(launched[0].appContainerType, 0);
    QCOMPARE(launched[1].module, QStringLiteral("Dnscache"));
    QCOMPARE(launched[2].module, QStringLiteral("Dhcp"));
    // Service launches carry container type 1 and the host's user, with no connection and size 0.
    QCOMPARE(launched[2].appContainerType, 1);
    QCOMPARE(launched[2].user.text(), QStringLiteral("S-1-5-18"));
    QCOMPARE(launched[2].connection, Connection());
    QCOMPARE(launched[2].size, 0);
}

void tst_EventTrace::terminatedPerModule()
{
    // Thread 401 has no service, 402 runs Dnscache and 403 runs Dhcp.
    m_f->addHost(400, {QString(), QStringLiteral("Dnscache"), QStringLiteral("Dhcp")});
    EventTrace trace;
    trace.handleEvent(m_f->activity.processRecord(KernelEvents::OpStart, 400));
    for (quint32 tid : {401u, 402u, 403u})
        trace.handleEvent(m_f->activity.threadRecord(KernelEvents::OpStart, 400, tid));
    trace.handleEvent(m_f->activity.threadRecord(KernelEvents::OpEnd, 400, 402));
    QSignalSpy spy(&trace, &EventTrace::event);
    // Dnscache still gets a Terminated event although its thread ended first: one event per module
    // the process had, each with Running cleared. The expected list is not in thread order.
    trace.handleEvent(m_f->activity.processRecord(KernelEvents::OpEnd, 400));
    const QList<NetEvent> ended = events(spy);
    QCOMPARE(ended.size(), 3);
    QStringList modules;
    for (const NetEvent& e : ended) {
        QCOMPARE(e.eventKind, int(NetEvent::Terminated));
        QCOMPARE(e.processFlags & TracedProcess::Running, 0);
        modules << e.module;
    }
    QCOMPARE(modules, (QStringList{QString(), QStringLiteral("Dhcp"), QStringLiteral("Dnscache")}));
    spy.clear();
    // Ending a pid the cache never saw emits nothing and only logs the miss.
    trace.handleEvent(KernelEvents::process(KernelEvents::OpEnd, TraceFixture::process(999, hostPath), true));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(countLines(QStringLiteral("Unable to find process 999 in cache")), 1);
}

void tst_EventTrace::hostAttributionCachedUntilDisconnect()
{
    m_f->addHost(400, {QStringLiteral("BITS")});
    m_f->activity.addOwnerRow(true, local4, 50000, 400, QStringLiteral("BITS"));
    EventTrace trace;
    trace.handleEvent(m_f->activity.processRecord(KernelEvents::OpStart, 400));
    trace.handleEvent(m_f->activity.threadRecord(KernelEvents::OpStart, 400, 401));
    QSignalSpy spy(&trace, &EventTrace::event);
    // The connect misses the cache and stores BITS from the owner row. The send and the disconnect
    // hit that entry, and the disconnect then removes it, which adds a fourth lookup and a third
    // hit.
    trace.handleEvent(KernelEvents::tcp(KernelEvents::NetConnect, 400, 0, local4, 50000, remote4, 443));
    trace.handleEvent(KernelEvents::tcp(KernelEvents::NetSend, 400, 100, local4, 50000, remote4, 443));
    trace.handleEvent(KernelEvents::tcp(KernelEvents::NetDisconnect, 400, 0, local4, 50000, remote4, 443));
    const QList<NetEvent> stream = events(spy);
    QCOMPARE(stream.size(), 3);
    for (const NetEvent& e : stream)
        QCOMPARE(e.module, QStringLiteral("BITS"));
    const auto process = trace.processCache()->findProcess(400);
    QCOMPARE(process->lookups, 4); // connect, send, disconnect and its removal
    QCOMPARE(process->hits, 3);
    QVERIFY(process->connections.isEmpty());
    QCOMPARE(
        countLines(QStringLiteral("Removed connection tcp/192.168.1.10:50000/93.184.216.34:443 result 1 pid 400 BITS")),
        1);
}

void tst_EventTrace::appContainerProcess_data()
{
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("major");
    QTest::addColumn<bool>("contained");
    // The columns are minor first, then major, so the rows are 10.0 and 6.1.
    QTest::newRow("Windows 10 finds the container") << 0 << 10 << true;
    QTest::newRow("Windows 7 reads no package name") << 1 << 6 << false;
}

void tst_EventTrace::appContainerProcess()
{
    QFETCH(int, minor);
    QFETCH(int, major);
    QFETCH(bool, contained);
    m_f->activity.setVersion(quint32(major), quint32(minor));
    const QString user = QStringLiteral("S-1-5-21-1-2-3-1001");
    m_f->activity.addAppContainer(user, QStringLiteral("S-1-15-2-42"), QStringLiteral("Contoso.Mail_abc"));
    SimProcess p = TraceFixture::process(500, QStringLiteral("C:\\Program Files\\WindowsApps\\mail.exe"), user);
    // A package full name and an application id make this a packaged process. Its family key
    // matches the mapping added above.
    p.packageFullName = QStringLiteral("Contoso.Mail_1.0.0.0_x64__abc");
    p.applicationId = QStringLiteral("App");
    p.threads.insert(501, SimThread{501, 0x5010000, 0});
    m_f->activity.addProcess(p);
    EventTrace trace;
    QSignalSpy spy(&trace, &EventTrace::event);
    trace.handleEvent(m_f->activity.processRecord(KernelEvents::OpStart, 500));
    trace.handleEvent(m_f->activity.threadRecord(KernelEvents::OpStart, 500, 501));
    // One Launched event, for the first thread.
    QCOMPARE(spy.count(), 1);
    const NetEvent evt = events(spy).first();
    QCOMPARE(evt.appContainerType, contained ? 2 : 0);
    // In a container, the application name is the lowercase family key, the module is the
    // application id, and the container identifier is set. On 6.1 none of these appear and the
    // process stays a plain program.
    QCOMPARE(evt.applicationName, contained ? QStringLiteral("contoso.mail_abc") : p.imagePath);
    QCOMPARE(evt.module, contained ? QStringLiteral("App") : QString());
    QCOMPARE(evt.container.text(), contained ? QStringLiteral("S-1-15-2-42") : QString());

    // A package whose container is unknown is logged with the known containers and stays a program.
    if (contained) {
        SimProcess q = TraceFixture::process(600, QStringLiteral("C:\\x\\other.exe"), user);
        // This full name gives the key other.app_zzz, which has no mapping. The log shows both the
        // name and the key, and another line lists the known container by key and identifier.
        q.packageFullName = QStringLiteral("Other.App_1_x64__zzz");
        m_f->activity.addProcess(q);
        trace.handleEvent(m_f->activity.processRecord(KernelEvents::OpStart, 600));
        QCOMPARE(
            countLines(QStringLiteral("Unable to find Other.App_1_x64__zzz ( other.app_zzz ) in known containers")), 1);
        QCOMPARE(countLines(QStringLiteral("contoso.mail_abc S-1-15-2-42")), 1);
        QCOMPARE(trace.processCache()->findProcess(600)->flags & TracedProcess::InAppContainer, 0);
    }
}

void tst_EventTrace::schemaReadErrors()
{
    m_f->addProgram(300, QStringLiteral("C:\\App\\app.exe"));
    const EventRecord record = m_f->activity.processRecord(KernelEvents::OpStart, 300);
    // This process record reports the Wbem decoding source.
    TraceEventInfo info(record);
    QCOMPARE(info.decodingSource(), quint32(platform::DecodingSourceWbem));
    // The buffer starts at zero and a failed read leaves it that way. A 4-byte ProcessId then
    // fills four of its eight bytes, and the rest stay zero.
    quint64 buffer = 0;
    // An unknown property returns 0 bytes and logs both its name and an out-of-range index.
    QCOMPARE(info.readProperty(QStringLiteral("NoSuchProperty"), &buffer, sizeof(buffer)), 0u);
    QCOMPARE(buffer, quint64(0));
    QCOMPARE(countLines(QStringLiteral("Property not found \"NoSuchProperty\"")), 1);
    QCOMPARE(countLines(QStringLiteral("Trying to read a non-existent propety (index = 65535 , max = 12 )")), 1);
    QCOMPARE(info.readProperty(QStringLiteral("ProcessId"), &buffer, sizeof(buffer)), 4u);
    QCOMPARE(buffer, quint64(300));
    // Too small a buffer for the command line.
    char small[4] = {};
    // When the value does not fit, readProperty returns 0 rather than a partial copy.
    QCOMPARE(info.readProperty(QStringLiteral("CommandLine"), small, sizeof(small)), 0u);
    QCOMPARE(countLines(QStringLiteral("Not enough memory to store property, \"CommandLin\"")), 1);
    // Failures of the decoder.
    m_f->machine()->injectFault(QStringLiteral("KernelTrace.getPropertySize"), 1168);
    QCOMPARE(info.propertySize(QStringLiteral("ProcessId")), 0u);
    QCOMPARE(countLines(QStringLiteral("TdhGetPropertySize failed with  1168")), 1);
    m_f->machine()->injectFault(QStringLiteral("KernelTrace.getProperty"), 1168);
    QCOMPARE(info.readProperty(QStringLiteral("ProcessId"), &buffer, sizeof(buffer)), 0u);
    QCOMPARE(countLines(QStringLiteral("TdhGetProperty failed 1168")), 1);
    // When getting the event information fails at construction, the info reports a different
    // decoding source and its reads return 0.
    m_f->machine()->injectFault(QStringLiteral("KernelTrace.getEventInformation"), 1168);
    TraceEventInfo failed(record);
    QCOMPARE(failed.decodingSource(), 4u);
    QCOMPARE(failed.readProperty(QStringLiteral("ProcessId"), &buffer, sizeof(buffer)), 0u);
    QCOMPARE(countLines(QStringLiteral("Error in GetEventInformation")), 1);
    // An IPv6 address property is skipped.
    const EventRecord v6 = KernelEvents::tcp(KernelEvents::NetSend, 300, 1, local6, 1, remote6, 2);
    TraceEventInfo network(v6);
    QCOMPARE(network.readProperty(QStringLiteral("daddr"), small, sizeof(small)), 0u);
    // A thread event with no process in the cache is only logged.
    EventTrace trace;
    QSignalSpy spy(&trace, &EventTrace::event);
    // This trace has seen no start for process 300, so the thread record is only logged as not
    // added.
    trace.handleEvent(m_f->activity.threadRecord(KernelEvents::OpStart, 300, 301));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(countLines(QStringLiteral("No process with pid = 300 , thread 301 not added")), 1);
}

void tst_EventTrace::sessionStart_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("leftOver");
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("mode");
    QTest::addColumn<QString>("stoppedBy");
    // One session name serves both the 10.0 and the 6.2 rows. On 6.1 the kernel logger name is
    // used, with another mode.
    const QString name8 = QStringLiteral("com.vorka-networks.lorvanta.traceLogger");
    QTest::newRow("Windows 10, new session stopped by handle") << 10 << 0 << false << name8 << 0x02000100u << "handle";
    QTest::newRow("Windows 8, left-over session reused and stopped by name")
        << 6 << 2 << true << name8 << 0x02000100u << "name";
    QTest::newRow("Windows 7 kernel logger") << 6 << 1 << false << "NT Kernel Logger" << 0x100u << "handle";
}

void tst_EventTrace::sessionStart()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, leftOver);
    QFETCH(QString, name);
    QFETCH(quint32, mode);
    QFETCH(QString, stoppedBy);
    m_f->activity.setVersion(quint32(major), quint32(minor));
    platform::KernelTrace& kernel = platform::current().kernelTrace();
    // The left-over session is started beforehand under the same name, with 200 bytes, the size a
    // new session with this name is given.
    if (leftOver) {
        platform::TraceProperties props;
        props.bufferSize = 200;
        props.loggerNameOffset = 120;
        platform::TraceHandle handle = 0;
        QCOMPARE(kernel.startTrace(&handle, name, &props), 0u);
    }
    {
        RunningTrace running;
        // The consumer opens only once the session has started on the trace thread, so its
        // appearance marks a started session.
        QTRY_COMPARE_WITH_TIMEOUT(consumers(m_f->machine()), 1, 2000);
        QMutexLocker lock(&m_f->machine()->mutex());
        const SimTraceSession& session = m_f->machine()->kernelTrace().sessions.value(name);
        if (leftOver) {
            // An existing session is updated once instead of being started again, and it gets the
            // same enable flags.
            QCOMPARE(session.updates, 1);
            QCOMPARE(session.properties.enableFlags, 0x00010003u);
        } else {
            QCOMPARE(session.properties.logFileMode, mode);
            QCOMPARE(session.properties.enableFlags, 0x00010003u);
            QCOMPARE(session.properties.flushTimer, 1u);
            // Worked example: the 39-character name gives 120 + 2 * 40 = 200 bytes, and the
            // 16-character kernel logger name gives 120 + 2 * 17 = 154.
            QCOMPARE(session.properties.bufferSize, quint32(120 + 2 * (name.size() + 1)));
            QCOMPARE(session.properties.wnodeFlags, 0x00020000u);
            QCOMPARE(session.properties.clientContext, 1u);
            // Versions 10.0 and 6.2 meet the test and get the session's own GUID. 6.1 does not,
            // and it uses the system trace control provider.
            QCOMPARE(session.properties.guid, major >= 10 || minor >= 2
                                                  ? QUuid(QStringLiteral("{52e6d4e9-5bbf-4692-b95f-6277e5c9f2ac}"))
                                                  : platform::KernelProviders::SystemTraceControl);
        }
    }
    // The log tells a fresh start apart from reuse of an existing session, which reports 183.
    QCOMPARE(
        countLines(leftOver ? QStringLiteral("StartTrace already exists 183") : QStringLiteral("StartTrace success 0")),
        1);
    QCOMPARE(sessions(m_f->machine()), 0);
    QCOMPARE(consumers(m_f->machine()), 0);
    QMutexLocker lock(&m_f->machine()->mutex());
    // Once RunningTrace is gone, no session or consumer remains. A new session was stopped by
    // handle, and a reused one by name.
    QCOMPARE(m_f->machine()->kernelTrace().stopped.last(), qMakePair(name, stoppedBy));
}

void tst_EventTrace::requestsReachTheThreadWithinAFlushPeriod()
{
    m_f->addProgram(300, QStringLiteral("C:\\App\\app.exe"));
    QThread thread;
    auto* trace = new EventTrace;
    trace->moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(trace, "startSession", Qt::QueuedConnection);
    // Wait until the rundown was consumed and the session is idle.
    QTRY_COMPARE_WITH_TIMEOUT(countLines(QStringLiteral("StartTrace success")), 1, 2000);
    QTRY_VERIFY_WITH_TIMEOUT(trace->processCache()->findProcess(300) != nullptr, 2000);
    // Two rounds: each queued dump must run on the trace thread within a second, even while the
    // session is idle.
    for (int round = 0; round < 2; ++round) {
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(trace, "dumpProcessCache", Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(countLines(QStringLiteral("PROCESS CACHE DUMP")), round + 1, 2000);
        QVERIFY2(timer.elapsed() <= 1000, qPrintable(QString::number(timer.elapsed())));
    }
    // A stop that arrives only as a queued call ends the session and the thread within the flush period.
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(trace, "stopSession", Qt::QueuedConnection);
    QVERIFY(thread.wait(2000));
    QVERIFY2(timer.elapsed() <= 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(sessions(m_f->machine()), 0);
    delete trace;
}

void tst_EventTrace::idlePassesAreSilentAndCloseTheirConsumer()
{
    RunningTrace running;
    QTRY_COMPARE_WITH_TIMEOUT(consumers(m_f->machine()), 1, 2000);
    // Idle passes are abandoned and reopened (each opens a new consumer handle); never more than one
    // consumer stays open, and a routine pass writes no line.
    platform::TraceHandle first = 0;
    {
        QMutexLocker lock(&m_f->machine()->mutex());
        first = m_f->machine()->kernelTrace().consumers.firstKey();
    }
    // The check relies on handles growing with each open. A lowest open handle more than two above
    // the first then means the first consumer closed and later passes were opened.
    const auto reopened = [&] {
        QMutexLocker lock(&m_f->machine()->mutex());
        const auto& c = m_f->machine()->kernelTrace().consumers;
        return !c.isEmpty() && c.firstKey() > first + 2;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reopened(), 4000);
    // At most one consumer is open, and no routine pass has written a ProcessTrace or restart
    // line.
    QVERIFY(consumers(m_f->machine()) <= 1);
    QCOMPARE(countLines(QStringLiteral("ProcessTrace()")), 0);
    QCOMPARE(countLines(QStringLiteral("restart")), 0);
}

void tst_EventTrace::sessionStoppedFromOutsideIsRestarted_data()
{
    QTest::addColumn<int>("failedStarts");  // starts that fail after the stop before one succeeds
    QTest::addColumn<int>("minimumWaitMs"); // 250 ms, doubling per failure
    // Worked example: with no failure, the restart waits the first 250 ms. With two failures, 250
    // and 500 ms come before the failed starts and 1000 ms before the start that succeeds, 1750 ms
    // in all.
    QTest::newRow("restarted at the first try") << 0 << 250;
    QTest::newRow("two failed starts: 250 + 500 + 1000 ms") << 2 << 1750;
}

void tst_EventTrace::sessionStoppedFromOutsideIsRestarted()
{
    QFETCH(int, failedStarts);
    QFETCH(int, minimumWaitMs);
    m_f->addProgram(300, QStringLiteral("C:\\App\\app.exe"));
    RunningTrace running;
    QTRY_COMPARE_WITH_TIMEOUT(running.received.size(), 1, 2000); // Launched from the rundown
    // This send confirms that events flow on the first session before it is stopped.
    m_f->activity.tcp(KernelEvents::NetSend, 300, 100, local4, 50001, remote4, 443);
    QTRY_COMPARE_WITH_TIMEOUT(running.received.size(), 2, 2000);

    // The next failedStarts calls of startTrace fail with 1450.
    if (failedStarts)
        m_f->machine()->injectFault(QStringLiteral("KernelTrace.startTrace"), 1450, failedStarts);
    QElapsedTimer timer;
    timer.start();
    platform::TraceProperties props;
    // This stops the session by name with handle 0, from outside the trace, which must notice and
    // start it again.
    QCOMPARE(platform::current().kernelTrace().controlTrace(0, running.trace->sessionName(), &props,
                                                            platform::TraceControlStop),
             0u);
    QTRY_COMPARE_WITH_TIMEOUT(sessions(m_f->machine()), 1, 10000);
    // The restart cannot come sooner than the summed waits.
    QVERIFY2(timer.elapsed() >= minimumWaitMs, qPrintable(QString::number(timer.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(consumers(m_f->machine()), 1, 2000);
    QCOMPARE(m_f->machine()->takeFault(QStringLiteral("KernelTrace.startTrace")), 0u); // every failure was a try

    // Counting resumes on the new session; the running program keeps its record.
    m_f->activity.tcp(KernelEvents::NetSend, 300, 200, local4, 50001, remote4, 443);
    QTRY_VERIFY_WITH_TIMEOUT(!running.received.isEmpty() && running.received.last().size == 200, 2000);
    QCOMPARE(running.received.last().pid, 300);

    // Logged once per change of state, not per try or per pass.
    QCOMPARE(countLines(QStringLiteral("ProcessTrace() stopped by external request 4201 - restarting")), 1);
    QCOMPARE(countLines(QStringLiteral("StartTrace error 1450")), failedStarts ? 1 : 0);
    QCOMPARE(countLines(QStringLiteral("Kernel trace session running again")), 1);
    // After the restart, no line may report a bad handle or a replaced process record.
    QCOMPARE(countLines(QStringLiteral("Invalid process trace handle")), 0);
    QCOMPARE(countLines(QStringLiteral("Replacing stale record")), 0);
}

void tst_EventTrace::sessionStartsAgainAfterAStop()
{
    QThread thread;
    auto* trace = new EventTrace;
    trace->moveToThread(&thread);
    // The same object and QThread serve both rounds. Each round starts the thread again, and
    // stopSession from the test thread must end it so that wait succeeds.
    for (int round = 1; round <= 2; ++round) {
        thread.start();
        QMetaObject::invokeMethod(trace, "startSession", Qt::QueuedConnection);
        QTRY_COMPARE_WITH_TIMEOUT(consumers(m_f->machine()), 1, 2000);
        QCOMPARE(countLines(QStringLiteral("StartTrace success")), round);
        trace->stopSession();
        QVERIFY(thread.wait(2000));
        QCOMPARE(sessions(m_f->machine()), 0);
    }
    delete trace;
}

void tst_EventTrace::wholeMachine()
{
    // Running before the session: a program and a service host (reported by the rundown).
    m_f->addProgram(300, QStringLiteral("C:\\App\\app.exe"));
    m_f->addHost(400, {QStringLiteral("Dnscache")});
    // This owner row later attributes the UDP receive on port 5353 to Dnscache.
    m_f->activity.addOwnerRow(false, local6, 5353, 400, QStringLiteral("Dnscache"));
    RunningTrace running;
    QTRY_COMPARE_WITH_TIMEOUT(running.received.size(), 2, 2000); // Launched for app.exe and for Dnscache

    // Activity after the start.
    m_f->activity.startProcess([] {
        SimProcess p = TraceFixture::process(700, QStringLiteral("C:\\Tools\\curl.exe"));
        // A 32-bit program, so its events carry Running without Is64Bit.
        p.is64Bit = false;
        p.threads.insert(701, SimThread{701, 0x7010000, 0});
        return p;
    }());
    m_f->activity.tcp(KernelEvents::NetConnect, 700, 0, local4, 50001, remote4, 443);
    m_f->activity.tcp(KernelEvents::NetSend, 700, 517, local4, 50001, remote4, 443);
    m_f->activity.tcp(KernelEvents::NetReceive, 700, 4096, local4, 50001, remote4, 443);
    m_f->activity.tcp(KernelEvents::NetDisconnect, 700, 0, local4, 50001, remote4, 443);
    m_f->activity.udp(KernelEvents::NetReceive, 400, 90, local6, 5353, remote6, 53);
    // A new thread of the host runs Dhcp and emits a Launched for it. The send from port 68 to 67
    // that follows is attributed to Dhcp by the port rule.
    m_f->activity.startThread(400, 450, 0x4500000, QStringLiteral("Dhcp"));
    m_f->activity.udp(KernelEvents::NetSend, 400, 300, local4, 68, QHostAddress(QStringLiteral("255.255.255.255")), 67);
    m_f->activity.tcp(KernelEvents::NetSend, 999, 10, local4, 1, remote4, 2); // unknown pid: dropped
    m_f->activity.endProcess(700);
    // Worked example: 2 rundown launches, 1 for curl, its 4 TCP events, the Dnscache receive, the
    // Dhcp launch and send, and curl's Terminated make 11. The pid 999 send adds none.
    QTRY_COMPARE_WITH_TIMEOUT(running.received.size(), 11, 3000);

    struct Expected
    {
        int kind;
        int pid;
        QString module;
        int size;
    };
    // The expected events follow the order of the activity above.
    const QList<Expected> expected = {
        {NetEvent::Launched, 300, QString(), 0},
        {NetEvent::Launched, 400, QStringLiteral("Dnscache"), 0},
        {NetEvent::Launched, 700, QString(), 0},
        {NetEvent::Connect, 700, QString(), 0},
        {NetEvent::Send, 700, QString(), 517},
        {NetEvent::Receive, 700, QString(), 4096},
        {NetEvent::Disconnect, 700, QString(), 0},
        {NetEvent::Receive, 400, QStringLiteral("Dnscache"), 90},
        {NetEvent::Launched, 400, QStringLiteral("Dhcp"), 0},
        {NetEvent::Send, 400, QStringLiteral("Dhcp"), 300},
        {NetEvent::Terminated, 700, QString(), 0},
    };
    const QList<NetEvent> stream = running.received;
    for (int i = 0; i < expected.size(); ++i) {
        const QString row = QString::number(i);
        QVERIFY2(stream[i].eventKind == expected[i].kind, qPrintable(row));
        QVERIFY2(stream[i].pid == expected[i].pid, qPrintable(row));
        QVERIFY2(stream[i].module == expected[i].module, qPrintable(row + QLatin1Char(' ') + stream[i].module));
        QVERIFY2(stream[i].size == expected[i].size, qPrintable(row));
    }
    QCOMPARE(stream[4].applicationName, QStringLiteral("C:\\Tools\\curl.exe"));
    QCOMPARE(stream[4].processFlags, int(TracedProcess::Running)); // a 32-bit program
    QCOMPARE(stream[7].connection, Connection(Connection::udp, local6, 5353, remote6, 53));
    // Service traffic keeps the host's image path as its application name.
    QCOMPARE(stream[7].applicationName, hostPath);
    QCOMPARE(countLines(QStringLiteral("Unable to find process 999 in cache")), 1);
}

QTEST_GUILESS_MAIN(tst_EventTrace)
#include "tst_eventtrace.moc"
