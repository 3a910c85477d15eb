/*
 * Tests FilterController's side of the service control protocol against ScriptedServer, which
 * listens on the control socket path and plays the server by hand. ScriptedServer reads the
 * client's frames, answers the login handshake with the challenge and proof functions, and sends
 * built or raw frames back. Each test gets a fresh controller and a QSignalSpy on
 * connectionStateChanged from init, and states() turns the recorded signals into the sequence of
 * states most tests compare. Retry behaviour is judged by QTimer children of the controller and by
 * ScriptedServer's connection count. The last test uses the real service binary instead, started
 * after the controller.
 */
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <signal.h>
#include <sys/stat.h>

#include "common/Constants.h"
#include "common/ControlSocket.h"
#include "common/FrameReader.h"
#include "common/ServiceControl.h"
#include "gui/FilterController.h"
#include "tests/support/TestSupport.h"

using namespace ServiceControl;
using State = FilterController::ConnectionState;
using States = QList<int>;

namespace {

// A scripted service end: listens on the control socket name and plays the server's part by hand.
class ScriptedServer : public QObject
{
public:
    // Removes a socket file possibly left at the path so listen can succeed. Each new connection
    // replaces m_socket and clears m_buffer, so bytes left from an earlier connection never mix
    // into the next one's frames. connections counts every accepted socket.
    ScriptedServer()
    {
        QLocalServer::removeServer(controlSocketPath());
        QVERIFY(m_server.listen(controlSocketPath()));
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* next = m_server.nextPendingConnection()) {
                m_socket = next;
                m_buffer.clear();
                ++connections;
            }
        });
    }

    // Waits up to 5 seconds until count connections have been accepted in total, not count more
    // since the last call; waitForClient(2) therefore means one reconnection happened.
    bool waitForClient(int count = 1)
    {
        return QTest::qWaitFor([&] { return connections >= count; }, 5000);
    }

    // Each poll appends what the current socket has to m_buffer and tries to read one frame of a
    // type the service accepts. It returns a null pointer if no frame arrives within timeoutMs.
    MessagePtr next(int timeoutMs = 3000)
    {
        MessagePtr message;
        const bool arrived = QTest::qWaitFor(
            [&] {
                if (m_socket)
                    m_buffer.append(m_socket->readAll());
                FrameStatus status;
                message = readFrame(m_buffer, serviceAcceptedTypes(), &status);
                return bool(message);
            },
            timeoutMs);
        return arrived ? message : MessagePtr();
    }

    // Writes the bytes unchanged, with no framing added, and flushes at once. It needs a client
    // already connected, since m_socket is null until the first connection.
    void sendRaw(const QByteArray& bytes)
    {
        m_socket->write(bytes);
        m_socket->flush();
    }
    void send(const Message& message) { sendRaw(message.frame()); }

    // Plays the handshake up to the client's answer; returns (server challenge, client challenge).
    QPair<QByteArray, QByteArray> challenge()
    {
        // Any mismatch returns an empty pair, which callers detect through an empty first member.
        // The mismatches are: a first message that is not Login, a version other than 1.0.5, an
        // answer of the wrong type, or a wrong proof.
        const MessagePtr login = next();
        if (!login || login->type() != LoginType)
            return {};
        if (login.staticCast<Login>()->version() != QStringLiteral("1.0.5"))
            return {};
        const QByteArray server = makeChallenge();
        send(ServerClientChallenge(server));
        const MessagePtr answer = next();
        if (!answer || answer->type() != ClientServerChallengeType)
            return {};
        const auto a = answer.staticCast<ClientServerChallenge>();
        // The client proves that it knows the key before the server answers.
        if (a->response() != clientProof(server, a->challenge()))
            return {};
        return {server, a->challenge()};
    }

    // Finishes the handshake by sending the server's proof over both challenges together with
    // version 1.0.5. Returns false when challenge() failed.
    bool login()
    {
        const auto challenges = challenge();
        if (challenges.first.isEmpty())
            return false;
        send(ServerResponse(serverProof(challenges.first, challenges.second), QStringLiteral("1.0.5")));
        return true;
    }

    QLocalSocket* socket() const { return m_socket; }
    // Public so tests can check that no reconnection took place.
    int connections = 0;

private:
    QLocalServer m_server;
    QLocalSocket* m_socket = nullptr;
    QByteArray m_buffer;
};

// Builds statistics whose name, id and image path are all path, for one fixed user. dataIn tells
// the entries apart when their order is checked.
AppStats stats(const QString& path, qint64 dataIn)
{
    AppStats s;
    s.applicationName = path;
    s.applicationId = path;
    s.imagePath = path;
    s.user = SecurityIdentifier(QStringLiteral("S-1-5-21-1-2-3-1001"));
    s.dataIn = dataIn;
    return s;
}

} // namespace

// Every test starts from its own controller and spy made in init and dropped in cleanup.
class TestFilterController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loggedInClientExchangesMessages();
    void requestsBeforeLoginAreDropped();
    void badServerProofEndsWithoutRetry();
    void faultyMessagesDropTheConnection_data();
    void faultyMessagesDropTheConnection();
    void skippedFrameDoesNotStallTheNext_data();
    void skippedFrameDoesNotStallTheNext();
    void twoSocketErrorsMakeOneRetryTimer();
    void connectionDroppedMidFrameStartsClean();
    void startedBeforeServiceLogsInWhenItStarts();

private:
    States states() const;

    QScopedPointer<FilterController> m_controller;
    QScopedPointer<QSignalSpy> m_spy;
};

void TestFilterController::initTestCase()
{
    // Registered so the spy can record ConnectionState arguments; QSignalSpy cannot store an
    // argument of an unregistered type.
    qRegisterMetaType<FilterController::ConnectionState>();
}

void TestFilterController::init()
{
    m_controller.reset(new FilterController);
    m_spy.reset(new QSignalSpy(m_controller.data(), &FilterController::connectionStateChanged));
}

// The spy is dropped before the controller whose signal it watches.
void TestFilterController::cleanup()
{
    m_spy.reset();
    m_controller.reset();
}

// The first argument of each recorded connectionStateChanged signal, as an int, in emission order.
States TestFilterController::states() const
{
    States result;
    for (const QList<QVariant>& args : *m_spy)
        result.append(args.at(0).toInt());
    return result;
}

void TestFilterController::loggedInClientExchangesMessages()
{
    ScriptedServer server;
    m_controller->connectToService();
    QVERIFY(server.waitForClient());
    QVERIFY(server.login());
    // A complete handshake emits exactly these three states, in this order.
    QTRY_COMPARE_WITH_TIMEOUT(states(), (States{State::Connected, State::ChallengeAnswered, State::LoggedIn}), 3000);
    // The second signal argument carries the service version on LoggedIn and is empty on the
    // first, Connected, signal.
    QCOMPARE(m_spy->last().at(1), QVariant(QStringLiteral("1.0.5")));
    QCOMPARE(m_spy->at(0).at(1), QVariant());

    QSignalSpy filter(m_controller.data(), &FilterController::filterStateChanged);
    QSignalSpy events(m_controller.data(), &FilterController::applicationEvent);
    // Several frames in one arrival are all handled.
    server.sendRaw(FilterStatusChange(true).frame() +
                   ApplicationsStatistics({stats(QStringLiteral("C:\\a.exe"), 1), stats(QStringLiteral("C:\\b.exe"), 2),
                                           stats(QStringLiteral("C:\\c.exe"), 3)})
                       .frame() +
                   ApplicationEvent(AppConnect, stats(QStringLiteral("C:\\d.exe"), 4)).frame());
    // The three statistics entries give one AppStatistics event each and the event frame one
    // AppConnect: four in all, in frame order. The status change gives a single
    // filterStateChanged.
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 4, 3000);
    QCOMPARE(filter.count(), 1);
    QCOMPARE(filter.at(0).at(0).toBool(), true);
    const QStringList order{QStringLiteral("C:\\a.exe"), QStringLiteral("C:\\b.exe"), QStringLiteral("C:\\c.exe"),
                            QStringLiteral("C:\\d.exe")};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(events.at(i).at(0).value<eventType>(), i < 3 ? AppStatistics : AppConnect);
        QCOMPARE(events.at(i).at(1).value<AppStats>().applicationId, order.at(i));
        QCOMPARE(events.at(i).at(1).value<AppStats>().dataIn, qint64(i + 1));
    }

    const QString user = QStringLiteral("S-1-5-21-1-2-3-1001");
    // Each request made after login goes out as one frame, whose fields are checked at the server.
    m_controller->setFilter(user, true);
    MessagePtr m = server.next();
    QVERIFY(m && m->type() == SetGlobalFilterStatusType);
    QCOMPARE(m.staticCast<SetGlobalFilterStatus>()->requestingUser(), user);
    QCOMPARE(m.staticCast<SetGlobalFilterStatus>()->enabled(), true);

    // Only container type, module, requesting user and flag are compared; the path and the other
    // two identifiers are passed but not checked.
    m_controller->setApplicationFilter(ServiceApplication, QStringLiteral("C:\\svchost.exe"),
                                       QStringLiteral("wuauserv"), SecurityIdentifier(QStringLiteral("S-1-5-18")),
                                       SecurityIdentifier(), SecurityIdentifier(user), false);
    m = server.next();
    QVERIFY(m && m->type() == SetApplicationFilterStatusType);
    const auto app = m.staticCast<SetApplicationFilterStatus>();
    QCOMPARE(app->containerType(), ServiceApplication);
    QCOMPARE(app->module(), QStringLiteral("wuauserv"));
    QCOMPARE(app->requestingUser().text(), user);
    QCOMPARE(app->enabled(), false);

    m_controller->queryApplicationsStatistics();
    m = server.next();
    QVERIFY(m && m->type() == QueryApplicationsStatisticsType);
    m_controller->terminateService();
    m = server.next();
    QVERIFY(m && m->type() == TerminateType);
}

void TestFilterController::requestsBeforeLoginAreDropped()
{
    ScriptedServer server;
    m_controller->connectToService();
    QVERIFY(server.waitForClient());
    // The handshake stops after the client's answer, with no ServerResponse, so the controller
    // stays at ChallengeAnswered.
    const auto challenges = server.challenge();
    QVERIFY(!challenges.first.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->connectionState(), State::ChallengeAnswered, 3000);

    // ignoreMessage makes both debug lines expected, so the test fails if either setter stays
    // silent before login.
    QTest::ignoreMessage(QtDebugMsg, "Unable to set filter, not logged in");
    m_controller->setFilter(QStringLiteral("S-1-5-21-1-2-3-1001"), true);
    QTest::ignoreMessage(QtDebugMsg, "Unable to set application filter, not logged in");
    m_controller->setApplicationFilter(NormalApplication, QStringLiteral("C:\\a.exe"), QString(), SecurityIdentifier(),
                                       SecurityIdentifier(), SecurityIdentifier(), true);
    // These two calls are judged only by what reaches the server after login.
    m_controller->queryApplicationsStatistics();
    m_controller->terminateService();

    server.send(ServerResponse(serverProof(challenges.first, challenges.second), QStringLiteral("1.0.5")));
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->connectionState(), State::LoggedIn, 3000);
    // Nothing was queued: the first frame after login is the first request made after login.
    m_controller->queryApplicationsStatistics();
    const MessagePtr m = server.next();
    QVERIFY(m);
    QCOMPARE(m->type(), qint32(QueryApplicationsStatisticsType));
}

void TestFilterController::badServerProofEndsWithoutRetry()
{
    // With a 50 ms interval any reconnection would show up quickly; none may come.
    m_controller->setRetryInterval(50);
    ScriptedServer server;
    m_controller->connectToService();
    QVERIFY(server.waitForClient());
    const auto challenges = server.challenge();
    QVERIFY(!challenges.first.isEmpty());
    QTest::ignoreMessage(QtDebugMsg, "Bad server response");
    // The client's own proof sent back is not the server's proof.
    server.send(ServerResponse(clientProof(challenges.first, challenges.second), QStringLiteral("1.0.5")));
    // ProtocolError is emitted after NotConnected, yet connectionState() afterwards reads
    // NotConnected.
    QTRY_COMPARE_WITH_TIMEOUT(
        states(), (States{State::Connected, State::ChallengeAnswered, State::NotConnected, State::ProtocolError}),
        3000);
    QCOMPARE(m_controller->connectionState(), State::NotConnected);
    // No QTimer child means no retry was scheduled.
    QVERIFY(m_controller->findChildren<QTimer*>().isEmpty());
    // The controller closes the connection from its side.
    QTRY_COMPARE_WITH_TIMEOUT(server.socket()->state(), QLocalSocket::UnconnectedState, 3000);
}

// Each row gives three things: whether the handshake is answered before the faulty frame, the
// frame itself, and the start of the debug line the controller must log. Forbidden-state rows
// expect 6 when the challenge was not answered and 7 when it was. The rows ending in Illegal
// message type send types that only the client sends.
void TestFilterController::faultyMessagesDropTheConnection_data()
{
    QTest::addColumn<bool>("answerChallenge");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("line");

    QTest::newRow("FilterStatusChange before login")
        << false << FilterStatusChange(true).frame() << QStringLiteral("Message forbidden in this state (6)");
    QTest::newRow("ApplicationEvent before login")
        << false << ApplicationEvent(AppConnect, stats(QStringLiteral("C:\\a.exe"), 1)).frame()
        << QStringLiteral("Message forbidden in this state (6)");
    QTest::newRow("ApplicationsStatistics before the service proved itself")
        << true << ApplicationsStatistics({stats(QStringLiteral("C:\\a.exe"), 1)}).frame()
        << QStringLiteral("Message forbidden in this state (7)");
    QTest::newRow("ServerResponse before the challenge")
        << false << ServerResponse(QByteArray(20, 'x'), QStringLiteral("1.0.5")).frame()
        << QStringLiteral("Message forbidden in this state (6)");
    QTest::newRow("second challenge after the answer") << true << ServerClientChallenge(makeChallenge()).frame()
                                                       << QStringLiteral("Message forbidden in this state (7)");
    QTest::newRow("Login") << false << Login(QStringLiteral("1.0.5")).frame()
                           << QStringLiteral("Illegal message type 1");
    QTest::newRow("ClientServerChallenge")
        << false << ClientServerChallenge("r", "c").frame() << QStringLiteral("Illegal message type 3");
    QTest::newRow("SetGlobalFilterStatus") << false << SetGlobalFilterStatus(QStringLiteral("S-1-5-18"), true).frame()
                                           << QStringLiteral("Illegal message type 6");
    QTest::newRow("Terminate") << true << Terminate().frame() << QStringLiteral("Illegal message type 8");
    QTest::newRow("QueryApplicationsStatistics")
        << false << QueryApplicationsStatistics().frame() << QStringLiteral("Illegal message type 10");
    QTest::newRow("SetApplicationFilterStatus")
        << false
        << SetApplicationFilterStatus(NormalApplication, QStringLiteral("C:\\a.exe"), QString(), SecurityIdentifier(),
                                      SecurityIdentifier(), SecurityIdentifier(), true)
               .frame()
        << QStringLiteral("Illegal message type 12");
    // A frame announcing more than 64 MiB is never buffered.
    QTest::newRow("frame over 64 MiB") << false << QByteArray::fromHex("01000004") + QByteArray(64, 'x')
                                       << QStringLiteral("Frame too large, dropping connection");
}

void TestFilterController::faultyMessagesDropTheConnection()
{
    QFETCH(bool, answerChallenge);
    QFETCH(QByteArray, frame);
    QFETCH(QString, line);

    m_controller->setRetryInterval(50);
    ScriptedServer server;
    m_controller->connectToService();
    QVERIFY(server.waitForClient());
    States expected{State::Connected};
    if (answerChallenge) {
        QVERIFY(!server.challenge().first.isEmpty());
        expected << State::ChallengeAnswered;
    } else {
        // Consumes the client's Login frame without answering, which leaves the controller at
        // Connected.
        QVERIFY(server.next());
    }
    QTRY_COMPARE_WITH_TIMEOUT(states(), expected, 3000);

    // The logged line only has to start with the row's text.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(line)));
    server.sendRaw(frame);
    expected << State::NotConnected << State::ProtocolError;
    QTRY_COMPARE_WITH_TIMEOUT(states(), expected, 3000);
    // No retry timer and a single connection: a protocol fault ends the connection for good.
    QVERIFY(m_controller->findChildren<QTimer*>().isEmpty());
    QCOMPARE(server.connections, 1);
}

// Frames the logged-in controller must skip: type codes 0, 5 and 13, and event or statistics
// frames whose time zone names a FIFO.
void TestFilterController::skippedFrameDoesNotStallTheNext_data()
{
    QTest::addColumn<qint32>("type");
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<bool>("zoned");
    QTest::newRow("code 5") << 5 << QByteArray("xyz") << false;
    QTest::newRow("code 0") << 0 << QByteArray() << false;
    QTest::newRow("code above 12") << 13 << QByteArray("xyz") << false;
    QTest::newRow("ApplicationEvent with a time zone naming a FIFO") << 9 << QByteArray(4, 0) << true;
    QTest::newRow("ApplicationsStatistics with a time zone naming a FIFO") << 11 << QByteArray("\x01\0\0\0", 4) << true;
}

void TestFilterController::skippedFrameDoesNotStallTheNext()
{
    QFETCH(qint32, type);
    QFETCH(QByteArray, fields);
    QFETCH(bool, zoned);
    QTemporaryDir fifoDirectory(QStringLiteral("/tmp/lorvanta-fifo-XXXXXX"));
    const QString fifo = fifoDirectory.path() + QStringLiteral("/fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    testsupport::FifoWatch watch(fifo);
    // The time zone given in the zoned rows climbs three directory levels and then follows the
    // FIFO's absolute path.
    if (zoned)
        fields += testsupport::zonedStatsFields(QStringLiteral("../../..") + fifo);

    ScriptedServer server;
    m_controller->connectToService();
    QVERIFY(server.waitForClient());
    QVERIFY(server.login());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->connectionState(), State::LoggedIn, 3000);
    QSignalSpy filter(m_controller.data(), &FilterController::filterStateChanged);
    QSignalSpy events(m_controller.data(), &FilterController::applicationEvent);

    // An 8-byte header: a little-endian length covering the 4-byte type plus the fields, then the
    // type. For code 5 with "xyz" the length is 4 + 3 = 7.
    QByteArray frame(8, 0);
    qToLittleEndian<quint32>(quint32(4 + fields.size()), frame.data());
    qToLittleEndian<qint32>(type, frame.data() + 4);
    // Both frames in one write: the valid one is handled without waiting for more bytes.
    server.sendRaw(frame + fields + FilterStatusChange(true).frame());
    QTRY_COMPARE_WITH_TIMEOUT(filter.count(), 1, 1000);
    // The zoned frame must be skipped without opening the FIFO; opening a FIFO for reading blocks
    // until a writer appears.
    QVERIFY(!watch.opened());
    // The skipped frame produced no event, and the connection stayed logged in.
    QCOMPARE(events.count(), 0);
    QCOMPARE(m_controller->connectionState(), State::LoggedIn);
}

void TestFilterController::twoSocketErrorsMakeOneRetryTimer()
{
    m_controller->setRetryInterval(300);
    ScriptedServer server;
    m_controller->connectToService();
    QVERIFY(server.waitForClient());
    QVERIFY(server.login());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->connectionState(), State::LoggedIn, 3000);

    // The service goes away: one error from the socket, and another one reported right behind it.
    server.socket()->abort();
    // Five states so far: the three of the login, then ConnectionFailed and NotConnected from the
    // abort.
    QTRY_COMPARE_WITH_TIMEOUT(m_spy->count(), 5, 3000);
    // Calls the controller's error slot by name, as a second socket error right behind the first.
    // It adds ServerNotFound and NotConnected, but must not start a second timer.
    QVERIFY(QMetaObject::invokeMethod(m_controller.data(), "error",
                                      Q_ARG(QLocalSocket::LocalSocketError, QLocalSocket::ServerNotFoundError)));
    QCOMPARE(states().mid(3),
             (States{State::ConnectionFailed, State::NotConnected, State::ServerNotFound, State::NotConnected}));
    // Exactly one QTimer child: the second error did not add another retry timer.
    QCOMPARE(m_controller->findChildren<QTimer*>().size(), 1);

    QVERIFY(server.waitForClient(2));
    QVERIFY(server.login());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->connectionState(), State::LoggedIn, 3000);
    // Only one reconnection was scheduled: no further attempt follows.
    QTest::qWait(3 * m_controller->retryInterval());
    QCOMPARE(server.connections, 2);
    QCOMPARE(m_controller->connectionState(), State::LoggedIn);
}

void TestFilterController::connectionDroppedMidFrameStartsClean()
{
    m_controller->setRetryInterval(100);
    ScriptedServer server;
    m_controller->connectToService();
    QVERIFY(server.waitForClient());
    QVERIFY(server.login());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->connectionState(), State::LoggedIn, 3000);

    // The first 10 bytes of a long frame, then the connection ends.
    const QByteArray frame =
        ApplicationsStatistics({stats(QStringLiteral("C:\\a.exe"), 1), stats(QStringLiteral("C:\\b.exe"), 2)}).frame();
    server.sendRaw(frame.left(10));
    // Makes sure the partial frame reaches the client before the disconnect.
    server.socket()->waitForBytesWritten(1000);
    server.socket()->disconnectFromServer();
    QTRY_VERIFY_WITH_TIMEOUT(states().contains(State::ConnectionFailed), 3000);

    // Stale bytes in the buffer would swallow the next connection's challenge.
    QVERIFY(server.waitForClient(2));
    QVERIFY(server.login());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->connectionState(), State::LoggedIn, 3000);
    QSignalSpy filter(m_controller.data(), &FilterController::filterStateChanged);
    server.send(FilterStatusChange(false));
    QTRY_COMPARE_WITH_TIMEOUT(filter.count(), 1, 3000);
}

// Uses the real service binary and the default retry interval of 5000 ms.
void TestFilterController::startedBeforeServiceLogsInWhenItStarts()
{
    const QString binary = testsupport::serviceBinary();
    QVERIFY2(QFile::exists(binary), qPrintable(binary));
    // With nothing listening on the control socket, the first attempt ends in ServerNotFound.
    QLocalServer::removeServer(controlSocketPath());
    QCOMPARE(m_controller->retryInterval(), 5000);

    m_controller->connectToService();
    QTRY_COMPARE_WITH_TIMEOUT(states(), (States{State::ServerNotFound, State::NotConnected}), 3000);
    // Started once the failure has been seen; the login that follows is expected no sooner than
    // about one retry interval later.
    QElapsedTimer sinceFailure;
    sinceFailure.start();

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(binary, {QStringLiteral("-exec")});
    QVERIFY(service.waitForStarted(5000));
    const auto stopService = qScopeGuard([&] {
        if (service.state() != QProcess::NotRunning) {
            ::kill(pid_t(service.processId()), SIGINT);
            if (!service.waitForFinished(5000))
                service.kill();
            service.waitForFinished(5000);
        }
    });

    QTRY_COMPARE_WITH_TIMEOUT(states(),
                              (States{State::ServerNotFound, State::NotConnected, State::Connected,
                                      State::ChallengeAnswered, State::LoggedIn}),
                              10000);
    // 4500 rather than 5000 leaves room for the time between the failure and the moment the states
    // were first seen.
    QVERIFY2(sinceFailure.elapsed() >= 4500, qPrintable(QString::number(sinceFailure.elapsed())));
    QCOMPARE(m_spy->last().at(1), QVariant(QStringLiteral("1.0.5")));

    // The service stops: the client reports the failure and keeps trying until a service answers again.
    m_controller->setRetryInterval(200);
    ::kill(pid_t(service.processId()), SIGINT);
    QVERIFY(service.waitForFinished(5000));
    // mid(5) skips the five states of the first login. With the 200 ms interval, three or more
    // NotConnected entries within 3 seconds show the controller kept retrying while no service
    // ran.
    QTRY_VERIFY_WITH_TIMEOUT(states().mid(5).contains(State::ConnectionFailed), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(states().mid(5).count(State::NotConnected) >= 3, 3000);
    // Cleared so that the last three states checked below come from the reconnection alone.
    m_spy->clear();
    service.start(binary, {QStringLiteral("-exec")});
    QVERIFY(service.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->connectionState(), State::LoggedIn, 5000);
    QCOMPARE(states().mid(states().size() - 3), (States{State::Connected, State::ChallengeAnswered, State::LoggedIn}));
}

QTEST_MAIN(TestFilterController)
#include "tst_filtercontroller.moc"
