/*
 * Tests the service's control server (FilterControl) over its local socket on a simulated machine,
 * with a ProtocolPeer playing the client. Before each test, init makes a fresh state directory and
 * a 0755 socket directory, installs a SocketDirectoryPlatform pointing at it, and starts the
 * server listening; cleanup closes and deletes the server and resets the global platform. Most
 * tests drive the handshake (Login, server challenge, client proof, server response) and then
 * check two things. Accepted requests come out as FilterControl signals. Wrong orders, oversized
 * or unhandled frames, foreign accounts and connection floods end connections without touching the
 * filter. The socket-file and directory tests close the default server first and listen again
 * under the conditions they arrange.
 */
#include <QElapsedTimer>
#include <QLocalServer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/Constants.h"
#include "common/ServiceControl.h"
#include "platform/sim/SimPlatform.h"
#include "service/FilterControl.h"
#include "tests/support/TestSupport.h"

using namespace ServiceControl;
using testsupport::ProtocolPeer;

// Lets QSharedPointer<Message> be a QTest data column, so rows can carry any request type and the
// test sends it through Message's interface.
Q_DECLARE_METATYPE(QSharedPointer<ServiceControl::Message>)

namespace {
// The SID mapped to the test's own uid when it does not run as root, so the test's own requests
// act for this account.
const QString userSid = QStringLiteral("S-1-5-21-1-2-3-1001");
// An unprivileged account of the machine, and one the machine does not know.
const quint32 otherUid = 65534;
// Mapped to otherUid in installPlatform; unknownUid is never inserted, so a peer with that uid
// maps to no SID at all.
const QString otherSid = QStringLiteral("S-1-5-21-1-2-3-1002");
const quint32 unknownUid = 65533;

// The simulated machine with its control socket in a directory of the test's choosing.
class SocketDirectoryPlatform : public platform::sim::SimPlatform
{
public:
    // Everything but the socket directory comes from SimPlatform over the shared machine.
    SocketDirectoryPlatform(const QSharedPointer<platform::sim::Machine>& machine, const QString& directory)
        : SimPlatform(machine), m_directory(directory)
    {
    }
    // Returned unchanged, so an empty directory reaches the server as-is; the "none" row of
    // socketDirectoryChecked uses this to stand for no directory found.
    QString controlSocketDirectory() const override { return m_directory; }

private:
    QString m_directory;
};

// Builds a raw frame so tests can send what the Message classes would not produce. The frame is a
// 4-byte little-endian length, then a 4-byte little-endian type, then the fields. For example,
// frameOf(5, "xyz") gives length 7, type 5 and then the 3 bytes, 11 bytes in all.
QByteArray frameOf(qint32 type, const QByteArray& fields = QByteArray())
{
    QByteArray body(8, 0);
    // The length counts the type word and the fields but not itself, hence 4 plus the field size.
    qToLittleEndian<quint32>(quint32(4 + fields.size()), body.data());
    qToLittleEndian<qint32>(type, body.data() + 4);
    return body + fields;
}

// Four little-endian bytes of value, used for a type word or an int field in hand-built frames.
QByteArray int32Bytes(qint32 value)
{
    QByteArray bytes(4, 0);
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

} // namespace

class tst_ControlServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginHandshake();
    void secondClientAbortedWhileLoggedIn();
    void handshakesDoNotEvictEachOther();
    void handshakeDeadlineAndBound();
    void floodDoesNotLockOutLogins();
    void forbiddenOrderDropped_data();
    void forbiddenOrderDropped();
    void wrongProofDroppedWithoutReply();
    void requestsBecomeSignals();
    void preLoginFramesSkippedUnread_data();
    void preLoginFramesSkippedUnread();
    void skippedFrameDoesNotStallTheNext_data();
    void skippedFrameDoesNotStallTheNext();
    void peerActsOnlyForItsOwnAccount_data();
    void peerActsOnlyForItsOwnAccount();
    void disconnectionTurnsFilterOff();
    void eventsWhileNobodyLoggedInDiscarded();
    void oversizedFrameDropsConnection_data();
    void oversizedFrameDropsConnection();
    void staleSocketFileIsReplaced();
    void liveServerIsNotTakenOver();
    void socketDirectoryChecked_data();
    void socketDirectoryChecked();

private:
    // Builds a new machine and replaces the global platform instance; socketDirectoryChecked calls
    // it again mid-test to aim the server at another directory.
    void installPlatform(const QString& socketDirectory);

    // Created and set listening in init, closed and deleted in cleanup; tests that need other
    // listening conditions close it and make their own server.
    FilterControl* control = nullptr;
    // Directory of the simulated machine's state, replaced per test so no state carries over.
    QScopedPointer<QTemporaryDir> m_state;
    QScopedPointer<QTemporaryDir> m_socketDirectory;
};

void tst_ControlServer::initTestCase()
{
    // QSignalSpy needs these types registered to store signal arguments that value<>() later reads
    // back.
    qRegisterMetaType<SecurityIdentifier>();
    qRegisterMetaType<appContainerType>();
}

void tst_ControlServer::installPlatform(const QString& socketDirectory)
{
    auto machine = QSharedPointer<platform::sim::Machine>::create(m_state->path());
    // Gives otherUid a SID so peers connecting as uid 65534 act for an account; unknownUid is
    // deliberately left unmapped.
    machine->accounts().insert(otherUid, otherSid);
    // Run as another account than root, the test's own requests act for its own SID.
    if (::getuid() != 0)
        machine->accounts().insert(::getuid(), userSid);
    // The platform is process-global, which is why cleanup resets it after the server is gone.
    platform::setInstance(QSharedPointer<platform::Platform>(new SocketDirectoryPlatform(machine, socketDirectory)));
}

void tst_ControlServer::init()
{
    m_state.reset(new QTemporaryDir);
    // Like the service's own socket directory: every account may pass through it, only its owner add names.
    m_socketDirectory.reset(new QTemporaryDir(QStringLiteral("/tmp/lorvanta-control-XXXXXX")));
    QVERIFY(m_socketDirectory->isValid());
    // Mode 0755 lets any account search the directory but only its owner create names;
    // socketDirectoryChecked shows that a directory others can write to is refused.
    QVERIFY(::chmod(QFile::encodeName(m_socketDirectory->path()).constData(), 0755) == 0);
    installPlatform(m_socketDirectory->path());
    control = new FilterControl(nullptr);
    // Every test body starts with the server already listening here.
    QVERIFY(control->listen());
}

void tst_ControlServer::cleanup()
{
    // The server is closed and deleted before the platform it was built on is reset.
    control->close();
    delete control;
    control = nullptr;
    platform::resetInstance();
}

void tst_ControlServer::loginHandshake()
{
    // The socket is a fixed file name inside the directory the platform supplies.
    QCOMPARE(control->serverName(), m_socketDirectory->path() + QStringLiteral("/com.vorka-networks.Lorvanta.control"));
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(control->serverName()).constData(), &info), 0);
    // File mode 0666 lets any local account connect; who may do what is decided by the handshake
    // and by per-request account checks.
    QCOMPARE(info.st_mode & 0777, mode_t(0666));

    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    // QTRY because the server accepts the connection from its event loop, not within
    // connectToServer.
    QTRY_COMPARE(control->connectionState(), int(FilterControl::WaitingLogin));

    peer.send(Login(protocolVersion()));
    const auto challenge = peer.next();
    QVERIFY(challenge);
    QCOMPARE(challenge->type(), qint32(ServerClientChallengeType));
    const QByteArray s = challenge.staticCast<ServerClientChallenge>()->challenge();
    // After Login the state moves from WaitingLogin to WaitingChallenge and the server's challenge
    // is 38 bytes.
    QCOMPARE(s.size(), 38);
    QCOMPARE(control->connectionState(), int(FilterControl::WaitingChallenge));

    const QByteArray c = makeChallenge();
    // The client proves itself over the server's challenge s and its own challenge c; the server
    // must then answer with serverProof over the same pair before the state becomes Authenticated.
    peer.send(ClientServerChallenge(clientProof(s, c), c));
    const auto response = peer.next().staticCast<ServerResponse>();
    QVERIFY(response);
    QCOMPARE(response->response(), serverProof(s, c));
    QCOMPARE(response->version(), QStringLiteral("1.0.5"));
    QCOMPARE(control->connectionState(), int(FilterControl::Authenticated));
}

void tst_ControlServer::secondClientAbortedWhileLoggedIn()
{
    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    ProtocolPeer first;
    QVERIFY(first.connectToServer());
    QCOMPARE(first.login(), QStringLiteral("1.0.5"));

    ProtocolPeer second;
    // The connect result is not checked; only that the server ends this second connection while
    // the first one holds the authenticated place.
    second.connectToServer();
    QVERIFY(second.waitForDisconnected());

    // The first keeps its slot and is still served.
    first.send(SetGlobalFilterStatus(userSid, true));
    // The request sent after the second client was dropped still arrives, showing the dropped
    // connection did not take the first's place.
    QTRY_COMPARE(filter.count(), 1);
    QCOMPARE(filter.at(0).at(0).toString(), userSid);
    QCOMPARE(filter.at(0).at(1).toBool(), true);
    QCOMPARE(control->connectionState(), int(FilterControl::Authenticated));
}

void tst_ControlServer::handshakesDoNotEvictEachOther()
{
    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    ProtocolPeer first, second;
    QVERIFY(first.connectToServer());
    first.send(Login(protocolVersion()));
    const auto firstChallenge = first.next().staticCast<ServerClientChallenge>();
    QVERIFY(firstChallenge);

    // A later connection neither evicts the earlier one nor shares its challenge.
    QVERIFY(second.connectToServer());
    second.send(Login(protocolVersion()));
    const auto secondChallenge = second.next().staticCast<ServerClientChallenge>();
    QVERIFY(secondChallenge);
    QVERIFY(secondChallenge->challenge() != firstChallenge->challenge());
    // Both handshakes are pending at once, each with its own challenge.
    QCOMPARE(control->handshakeCount(), 2);

    // The first to prove itself gets the place; the other's proof, though right, is refused.
    const QByteArray c1 = makeChallenge(), c2 = makeChallenge();
    second.send(ClientServerChallenge(clientProof(secondChallenge->challenge(), c2), c2));
    // The second connection proves itself first and receives its server response, so it becomes
    // the authenticated client.
    QVERIFY(second.next());
    QCOMPARE(control->connectionState(), int(FilterControl::Authenticated));
    first.send(ClientServerChallenge(clientProof(firstChallenge->challenge(), c1), c1));
    // The first connection's correct proof arrives after the place is taken, so the server ends it
    // and no handshakes remain.
    QVERIFY(first.waitForDisconnected());
    QCOMPARE(control->handshakeCount(), 0);
    QSignalSpy query(control, &FilterControl::queryApplicationsStatistics);
    second.send(QueryApplicationsStatistics());
    // The query proves the winner is served; the filter count of 0 shows no filter change came
    // from either connection.
    QTRY_COMPARE(query.count(), 1);
    QCOMPARE(filter.count(), 0);
}

void tst_ControlServer::handshakeDeadlineAndBound()
{
    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    // A 1000 ms deadline keeps the test short; the waits below are sized against it.
    control->setHandshakeTimeout(1000);
    // One account fills its share of the handshake places; its next connection is refused.
    QList<QSharedPointer<ProtocolPeer>> idle;
    // All these connections come from the test's own uid, so they fill that single account's share
    // of handshake places.
    for (int i = 0; i < FilterControl::maxHandshakesPerUser; ++i) {
        idle.append(QSharedPointer<ProtocolPeer>::create());
        QVERIFY(idle.last()->connectToServer());
    }
    QTRY_COMPARE(control->handshakeCount(), FilterControl::maxHandshakesPerUser);
    ProtocolPeer extra;
    QVERIFY(extra.connectToServer());
    // One more connection from the same account is ended at once, well before the 1000 ms
    // deadline.
    QVERIFY(extra.waitForDisconnected(2000));

    // An unfinished login ends at its deadline; a finished one does not.
    ProtocolPeer client;
    for (const auto& peer : idle)
        QVERIFY(peer->waitForDisconnected(3000));
    QVERIFY(client.connectToServer());
    QCOMPARE(client.login(), QStringLiteral("1.0.5"));
    // 1500 ms is past the deadline, so a deadline still running after login would already have
    // dropped this client.
    QTest::qWait(1500);
    QCOMPARE(client.socket().state(), QLocalSocket::ConnectedState);
    QCOMPARE(control->connectionState(), int(FilterControl::Authenticated));
    QCOMPARE(filter.count(), 0);
}

void tst_ControlServer::floodDoesNotLockOutLogins()
{
    // Another thread connects and closes as fast as it can for 4 seconds.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // qstrncpy truncates to sun_path's size and always terminates the string.
    qstrncpy(address.sun_path, QFile::encodeName(control->serverName()).constData(), sizeof(address.sun_path));
    std::atomic<bool> stop{false};
    std::atomic<int> floods{0};
    std::thread flood([&] {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!stop && elapsed.elapsed() < 4000) {
            // Not blocking: a full listening queue only makes it try again.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            // Only accepted connects count; a failed non-blocking connect is closed and tried
            // again.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                ++floods;
            ::close(fd);
        }
    });
    // Stops and joins the thread on every way out of the test, including a failed QVERIFY, because
    // the thread captures stop and floods by reference from this frame.
    const auto joinFlood = qScopeGuard([&] {
        stop = true;
        flood.join();
    });
    // Measuring starts only once the flood has really got connections through.
    QTRY_VERIFY(floods > 0);

    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    const int floodsBefore = floods;
    QElapsedTimer logins;
    logins.start();
    for (int i = 0; i < 20; ++i) {
        ProtocolPeer peer;
        QVERIFY2(peer.connectToServer(), qPrintable(QStringLiteral("login %1 after %2 ms, %3 floods")
                                                        .arg(i)
                                                        .arg(logins.elapsed())
                                                        .arg(floods - floodsBefore)));
        QCOMPARE(peer.login(), QStringLiteral("1.0.5"));
        peer.socket().disconnectFromServer();
        // Waits until the server has let go of the authenticated place, or the next login would be
        // refused as a second client.
        QTRY_VERIFY(control->connectionState() != FilterControl::Authenticated);
    }
    // The flood went on between the logins, and none of its connections touched the filter.
    qInfo() << "20 logins in" << logins.elapsed() << "ms during" << floods - floodsBefore << "flood connections";
    // More than 20 flood connections during 20 logins shows the flood kept running between them,
    // not only before or after.
    QVERIFY2(floods - floodsBefore > 20, qPrintable(QString::number(floods - floodsBefore)));
    QCOMPARE(filter.count(), 0);
}

void tst_ControlServer::forbiddenOrderDropped_data()
{
    using P = QSharedPointer<Message>;
    // In each row, the message is sent in a state that forbids it; state is the number the server
    // logs for the state it was in.
    QTest::addColumn<bool>("loginFirst");
    QTest::addColumn<P>("message");
    QTest::addColumn<int>("state");
    const SecurityIdentifier u(userSid);
    // Rows with state 1 send their message straight after connecting; the Login row resends Login
    // after the challenge, when the state is 2.
    QTest::newRow("SetGlobalFilterStatus before login") << false << P(new SetGlobalFilterStatus(userSid, true)) << 1;
    QTest::newRow("QueryApplicationsStatistics before login") << false << P(new QueryApplicationsStatistics) << 1;
    QTest::newRow("Terminate before login") << false << P(new Terminate) << 1;
    QTest::newRow("SetApplicationFilterStatus before login")
        << false << P(new SetApplicationFilterStatus(NormalApplication, "a", "", u, {}, u, false)) << 1;
    QTest::newRow("challenge answer without Login") << false << P(new ClientServerChallenge("r", "c")) << 1;
    QTest::newRow("Login twice") << true << P(new Login(protocolVersion())) << 2;
}

void tst_ControlServer::forbiddenOrderDropped()
{
    QFETCH(bool, loginFirst);
    QFETCH(QSharedPointer<Message>, message);
    QFETCH(int, state);
    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    QSignalSpy app(control, &FilterControl::setApplicationFilterStatus);
    QSignalSpy query(control, &FilterControl::queryApplicationsStatistics);

    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    if (loginFirst) {
        peer.send(Login(protocolVersion()));
        // Reading the challenge confirms the server has moved to the next state before the
        // forbidden Login is sent.
        QVERIFY(peer.next());
    }
    QTest::ignoreMessage(
        QtDebugMsg, QRegularExpression(QStringLiteral("^Login message forbidden in this state \\(%1\\)$").arg(state)));
    peer.send(*message);
    QVERIFY(peer.waitForDisconnected());
    QCOMPARE(control->connectionState(), int(FilterControl::NoClient));
    // The forbidden message caused no signal of any kind.
    QCOMPARE(filter.count() + app.count() + query.count(), 0);
}

void tst_ControlServer::wrongProofDroppedWithoutReply()
{
    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    peer.send(Login(protocolVersion()));
    const auto challenge = peer.next().staticCast<ServerClientChallenge>();
    QVERIFY(challenge);
    const QByteArray c = makeChallenge();
    // The proof of the other direction is not accepted.
    peer.send(ClientServerChallenge(serverProof(challenge->challenge(), c), c));
    // No reply within 2000 ms: the server never sends its own proof to a client that failed.
    QVERIFY(!peer.next(2000));
    QVERIFY(peer.waitForDisconnected());
    QCOMPARE(control->connectionState(), int(FilterControl::NoClient));
}

void tst_ControlServer::requestsBecomeSignals()
{
    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    QSignalSpy app(control, &FilterControl::setApplicationFilterStatus);
    QSignalSpy query(control, &FilterControl::queryApplicationsStatistics);
    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    QVERIFY(!peer.login().isEmpty());

    const SecurityIdentifier user(userSid), container(QStringLiteral("S-1-15-2-1")), requester(userSid);
    // Three requests in one arrival are all handled.
    peer.sendRaw(SetApplicationFilterStatus(ContainerApplication, QStringLiteral("C:\\App\\app.exe"),
                                            QStringLiteral("App.Id"), user, container, requester, true)
                     .frame() +
                 QueryApplicationsStatistics().frame() + SetGlobalFilterStatus(userSid, false).frame());
    QTRY_COMPARE(filter.count(), 1);
    QCOMPARE(query.count(), 1);
    QCOMPARE(app.count(), 1);
    // Argument order of setApplicationFilterStatus: kind, path, id, user, container, requester,
    // and the flag.
    const QList<QVariant> args = app.at(0);
    QCOMPARE(args.at(0).value<appContainerType>(), ContainerApplication);
    QCOMPARE(args.at(1).toString(), QStringLiteral("C:\\App\\app.exe"));
    QCOMPARE(args.at(2).toString(), QStringLiteral("App.Id"));
    QVERIFY(args.at(3).value<SecurityIdentifier>() == user);
    QVERIFY(args.at(4).value<SecurityIdentifier>() == container);
    QVERIFY(args.at(5).value<SecurityIdentifier>() == requester);
    QCOMPARE(args.at(6).toBool(), true);
    // The global filter request carried false, and it is forwarded as false.
    QCOMPARE(filter.at(0).at(1).toBool(), false);
}

void tst_ControlServer::preLoginFramesSkippedUnread_data()
{
    // Each row gives a frame type the server does not accept from a client before login. Zoned
    // rows append a time-zone field that names a FIFO.
    QTest::addColumn<qint32>("type");
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<bool>("zoned");
    QTest::newRow("ServerClientChallenge") << 2 << QByteArray("\x01\0\0\0x", 5) << false;
    QTest::newRow("ServerResponse") << 4 << QByteArray() << false;
    QTest::newRow("code 5") << 5 << QByteArray("abc") << false;
    QTest::newRow("FilterStatusChange") << 7 << QByteArray(1, '\1') << false;
    QTest::newRow("ApplicationEvent with a time zone naming a FIFO") << 9 << QByteArray() << true;
    QTest::newRow("ApplicationsStatistics with a time zone naming a FIFO") << 11 << int32Bytes(1) << true;
    QTest::newRow("code 0") << 0 << QByteArray() << false;
    QTest::newRow("negative code") << -7 << QByteArray() << false;
    QTest::newRow("code 13") << 13 << QByteArray() << false;
}

void tst_ControlServer::preLoginFramesSkippedUnread()
{
    QFETCH(qint32, type);
    QFETCH(QByteArray, fields);
    QFETCH(bool, zoned);
    QTemporaryDir fifoDirectory(QStringLiteral("/tmp/lorvanta-fifo-XXXXXX"));
    const QString fifo = fifoDirectory.path() + QStringLiteral("/fifo");
    // A FIFO plus a watch shows whether anything opened the path; the test passes only if the zone
    // name in the frame was never acted upon.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    testsupport::FifoWatch watch(fifo);
    if (zoned)
        fields += testsupport::zonedStatsFields(QStringLiteral("../../..") + fifo);
    // An ApplicationEvent frame carries the event kind before its stats fields.
    if (type == 9)
        fields.prepend(int32Bytes(AppConnect));

    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    // Each skipped frame must log exactly this debug line with its type code.
    QTest::ignoreMessage(QtDebugMsg, QStringLiteral("Unhandled message type %1").arg(type).toUtf8().constData());
    peer.sendRaw(frameOf(type, fields));
    // The frame is passed over unread and the same connection logs in at once.
    const QString version = peer.login(3000);
    QVERIFY(!watch.opened());
    QCOMPARE(version, QStringLiteral("1.0.5"));
}

void tst_ControlServer::skippedFrameDoesNotStallTheNext_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("code 5") << frameOf(5, "xyz");
    QTest::newRow("code 0") << frameOf(0);
    QTest::newRow("negative code") << frameOf(-1);
    // Types outside the range the server handles, sent after login.
    QTest::newRow("code above 12") << frameOf(13, "xyz");
    // A message the service itself sends; a client sending it is skipped, not served.
    QTest::newRow("FilterStatusChange, a service's message") << FilterStatusChange(true).frame();
    QTest::newRow("ApplicationsStatistics, a service's message") << ApplicationsStatistics({}).frame();
}

void tst_ControlServer::skippedFrameDoesNotStallTheNext()
{
    QFETCH(QByteArray, frame);
    QSignalSpy query(control, &FilterControl::queryApplicationsStatistics);
    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    QVERIFY(!peer.login().isEmpty());
    // Both frames in one write: the valid one is handled without waiting for more bytes.
    peer.sendRaw(frame + QueryApplicationsStatistics().frame());
    // The query must arrive within 1000 ms, and the client stays authenticated.
    QTRY_COMPARE_WITH_TIMEOUT(query.count(), 1, 1000);
    QCOMPARE(control->connectionState(), int(FilterControl::Authenticated));
}

void tst_ControlServer::peerActsOnlyForItsOwnAccount_data()
{
    using P = QSharedPointer<Message>;
    QTest::addColumn<quint32>("uid");
    QTest::addColumn<P>("request");
    QTest::addColumn<bool>("accepted");
    // The peer connects as otherUid, so otherSid is its own account here and userSid is another's.
    const SecurityIdentifier own(otherSid), other(userSid);
    const auto app = [](const SecurityIdentifier& user, const SecurityIdentifier& requester) {
        return P(new SetApplicationFilterStatus(NormalApplication, QStringLiteral("/usr/bin/app"), QString(), user,
                                                SecurityIdentifier(), requester, true));
    };
    QTest::newRow("a user switches its own filter") << otherUid << P(new SetGlobalFilterStatus(otherSid, true)) << true;
    QTest::newRow("a user switches another's filter")
        << otherUid << P(new SetGlobalFilterStatus(userSid, true)) << false;
    QTest::newRow("a user sets a rule for its own application") << otherUid << app(own, own) << true;
    // The requester is the peer's own SID, but the user whose application is ruled is another
    // account.
    QTest::newRow("a user sets a rule for another's application") << otherUid << app(other, own) << false;
    // The user is the peer's own SID, but the request claims another account as requester.
    QTest::newRow("a user sets a rule in another's name") << otherUid << app(own, other) << false;
    QTest::newRow("a user sends Terminate") << otherUid << P(new Terminate) << false;
    QTest::newRow("an unmapped uid acts for nobody")
        << unknownUid << P(new SetGlobalFilterStatus(QString(), true)) << false;
    // uid 0 may set a rule for another account's application.
    QTest::newRow("root acts for any account") << 0u << app(other, own) << true;
}

void tst_ControlServer::peerActsOnlyForItsOwnAccount()
{
    QFETCH(quint32, uid);
    QFETCH(QSharedPointer<Message>, request);
    QFETCH(bool, accepted);
    if (::geteuid() != 0)
        QSKIP("A peer of another account needs root to start it (setuid); run the tests as root");

    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    QSignalSpy app(control, &FilterControl::setApplicationFilterStatus);
    QSignalSpy query(control, &FilterControl::queryApplicationsStatistics);
    ProtocolPeer peer;
    // Returns a socket descriptor connected under the given uid; the peer adopts it and runs the
    // usual login over it.
    const int descriptor = testsupport::connectAsUser(uid, control->serverName());
    QVERIFY(descriptor >= 0);
    QVERIFY(peer.adopt(descriptor));
    QCOMPARE(peer.login(), QStringLiteral("1.0.5"));

    if (accepted) {
        // The query after the request shows the connection was still served; exactly one of the
        // filter or application signals comes from the request.
        peer.sendRaw(request->frame() + QueryApplicationsStatistics().frame());
        QTRY_COMPARE(query.count(), 1);
        QCOMPARE(filter.count() + app.count(), 1);
        QCOMPARE(peer.socket().state(), QLocalSocket::ConnectedState);
    } else {
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(
                QStringLiteral("^Request refused, type %1 peer uid %2 pid \\d+$").arg(request->type()).arg(uid)));
        // The same query follows a refused request; the zero counts below show the server ended
        // the connection without handling anything after the refusal.
        peer.sendRaw(request->frame() + QueryApplicationsStatistics().frame());
        QVERIFY(peer.waitForDisconnected());
        // Nothing of the refused request nor of what followed it was done.
        QCOMPARE(filter.count() + app.count() + query.count(), 0);
        QCOMPARE(control->connectionState(), int(FilterControl::NoClient));
    }
}

void tst_ControlServer::disconnectionTurnsFilterOff()
{
    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    {
        ProtocolPeer peer;
        QVERIFY(peer.connectToServer());
        QVERIFY(!peer.login().isEmpty());
        // This client turns the filter on for userSid, which it must undo when it leaves.
        peer.send(SetGlobalFilterStatus(userSid, true));
        QTRY_COMPARE(filter.count(), 1);

        // Connections that never log in come and go, and are refused for their mistakes: the filter stays.
        ProtocolPeer stranger;
        QVERIFY(stranger.connectToServer());
        // The stranger is ended because a client is already authenticated, and the filter signal
        // count must not move.
        QVERIFY(stranger.waitForDisconnected());
        // A short wait gives a late filter signal time to show up.
        QTest::qWait(50);
        QCOMPARE(filter.count(), 1);
        peer.socket().disconnectFromServer();
    }
    // The authenticated client's departure turns userSid's filter off, as a second setFilterStatus
    // call with false.
    QTRY_COMPARE(filter.count(), 2);
    QCOMPARE(filter.at(1).at(0).toString(), userSid);
    QCOMPARE(filter.at(1).at(1).toBool(), false);
    QTRY_COMPARE(control->connectionState(), int(FilterControl::NoClient));

    // Unfinished logins end without touching the filter.
    for (int i = 0; i < 3; ++i) {
        ProtocolPeer peer;
        QVERIFY(peer.connectToServer());
        // The first connection sends a request before login; the other two leave during the
        // handshake after Login.
        peer.send(i == 0 ? static_cast<const Message&>(Terminate()) : static_cast<const Message&>(Login("1.0.5")));
        peer.socket().disconnectFromServer();
    }
    // A later client that switched nothing changes nothing when it goes.
    {
        ProtocolPeer peer;
        QVERIFY(peer.connectToServer());
        QVERIFY(!peer.login().isEmpty());
        // This client logs in but switches nothing, so its departure must not turn any filter off.
        peer.socket().disconnectFromServer();
    }
    QTRY_COMPARE(control->connectionState(), int(FilterControl::NoClient));
    QTest::qWait(50);
    // Still two: only the client that turned a filter on causes the off call.
    QCOMPARE(filter.count(), 2);
}

void tst_ControlServer::eventsWhileNobodyLoggedInDiscarded()
{
    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    // A peer is connected but not logged in; the events below must not reach it.
    QTRY_COMPARE(control->connectionState(), int(FilterControl::WaitingLogin));
    AppStats stats;
    stats.applicationName = QStringLiteral("/usr/bin/app");
    control->filterStatusChanged(true);
    control->applicationEvent(AppConnect, stats);
    control->applicationsStatistics({stats});

    // No authenticated client existed when the three events were pushed, so they are dropped.
    QVERIFY(!peer.login().isEmpty());
    control->applicationEvent(AppDisconnect, stats);
    // The first message after login is the one produced after it: the earlier ones were not queued.
    const auto message = peer.next();
    QVERIFY(message);
    QCOMPARE(message->type(), qint32(ApplicationEventType));
    QCOMPARE(message.staticCast<ApplicationEvent>()->eventKind(), AppDisconnect);
    QCOMPARE(message.staticCast<ApplicationEvent>()->stats().applicationName, stats.applicationName);

    control->filterStatusChanged(true);
    QVERIFY(peer.next().staticCast<FilterStatusChange>()->enabled());
    control->applicationsStatistics({stats, stats});
    // Once logged in, each later event is forwarded in order.
    QCOMPARE(peer.next().staticCast<ApplicationsStatistics>()->stats().size(), 2);
}

void tst_ControlServer::oversizedFrameDropsConnection_data()
{
    QTest::addColumn<bool>("loginFirst");
    QTest::addColumn<quint32>("length");
    // Frame limits depend on the state: maxHandshakeFrameLength before login,
    // maxRequestFrameLength after. Each row declares one byte more than its limit.
    QTest::newRow("over 4 KiB before login") << false << maxHandshakeFrameLength + 1;
    QTest::newRow("over 1 MiB after login") << true << maxRequestFrameLength + 1;
}

void tst_ControlServer::oversizedFrameDropsConnection()
{
    QFETCH(bool, loginFirst);
    QFETCH(quint32, length);
    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    if (loginFirst)
        QVERIFY(!peer.login().isEmpty());
    QTest::ignoreMessage(QtDebugMsg, QStringLiteral("Frame too large %1").arg(length).toUtf8().constData());
    QByteArray header(4, 0);
    qToLittleEndian<quint32>(length, header.data());
    // Only the header and a type word are sent, so the server must refuse based on the declared
    // length alone, without waiting for a body.
    peer.sendRaw(header + int32Bytes(LoginType));
    QVERIFY(peer.waitForDisconnected());
    QCOMPARE(control->connectionState(), int(FilterControl::NoClient));
}

void tst_ControlServer::staleSocketFileIsReplaced()
{
    // Closing frees the path so the test can put a dead socket file there.
    control->close();
    // A socket file left by a server that died: bound, never served, never removed.
    const QString path = control->serverName();
    QFile::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(path));

    // listen must see that nothing serves the existing file, replace it, and then accept logins.
    QVERIFY(control->listen());
    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    QCOMPARE(peer.login(), QStringLiteral("1.0.5"));
}

void tst_ControlServer::liveServerIsNotTakenOver()
{
    control->close();
    QLocalServer other;
    // A foreign server holds the path, so connecting to it succeeds.
    QVERIFY(other.listen(control->serverName()));
    FilterControl second(nullptr);
    QTest::ignoreMessage(QtDebugMsg, "Filter control listening, result false");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Control socket unavailable: ")));
    // The second server refuses to listen and reports that a running server holds the path.
    QVERIFY(!second.listen());
    QVERIFY(second.errorString().endsWith(QStringLiteral("in use by a running server")));
    // The running server still receives connections.
    QLocalSocket client;
    client.connectToServer(control->serverName());
    QVERIFY(client.waitForConnected(2000));
    // The existing server still receives the connection: the failed listen did not remove its
    // socket file.
    QVERIFY(other.waitForNewConnection(2000));
}

void tst_ControlServer::socketDirectoryChecked_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    // An empty problem means listen must succeed; otherwise it is the text the error string must
    // end with.
    QTest::newRow("a missing directory is created 0755") << "missing" << QString();
    QTest::newRow("a directory others can write to") << "shared"
                                                     << "other accounts can create names in it";
    QTest::newRow("a symbolic link") << "link"
                                     << "not a directory";
    QTest::newRow("a directory of another account") << "foreign"
                                                    << "owned by another account (uid 65534)";
    QTest::newRow("no safe directory at all") << "none"
                                              << "No safe directory for the control socket";
}

void tst_ControlServer::socketDirectoryChecked()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    control->close();
    // A subdirectory of the per-test directory, arranged below according to the row.
    const QString directory = m_socketDirectory->path() + QStringLiteral("/sockets");
    const QByteArray path = QFile::encodeName(directory);
    if (kind == QLatin1String("shared")) {
        QCOMPARE(::mkdir(path.constData(), 0700), 0);
        // chmod after mkdir sets 01777 exactly (writable by all, sticky), which the umask would
        // otherwise trim at creation.
        QCOMPARE(::chmod(path.constData(), 01777), 0);
    } else if (kind == QLatin1String("link")) {
        // The link points to a valid 0755 directory, yet the link itself is refused.
        QCOMPARE(::symlink(QFile::encodeName(m_socketDirectory->path()).constData(), path.constData()), 0);
    } else if (kind == QLatin1String("foreign")) {
        if (::geteuid() != 0)
            QSKIP("Giving a directory to another account needs root");
        QCOMPARE(::mkdir(path.constData(), 0755), 0);
        // The directory is made 0755 but owned by uid 65534, so only root can arrange it.
        QCOMPARE(::chown(path.constData(), otherUid, otherUid), 0);
    }
    // The platform found no directory it trusts: the socket goes nowhere else.
    installPlatform(kind == QLatin1String("none") ? QString() : directory);
    FilterControl server(nullptr);
    if (!problem.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Control socket unavailable: ")));
        QVERIFY(!server.listen());
        // The error string names the checked directory before the problem, except for "none",
        // where there is no directory to name.
        QCOMPARE(server.errorString(), kind == QLatin1String("none") ? problem : directory + QStringLiteral(": ") + problem);
        // A refused directory gets no socket file.
        QVERIFY(!QFile::exists(server.serverName()));
        return;
    }
    QVERIFY(server.listen());
    struct stat info = {};
    QCOMPARE(::lstat(path.constData(), &info), 0);
    // The missing directory was created with mode 0755 and no special bits; lstat inspects the
    // directory itself.
    QCOMPARE(info.st_mode & 07777, mode_t(0755));
    ProtocolPeer peer;
    QVERIFY(peer.connectToServer());
    QCOMPARE(peer.login(), QStringLiteral("1.0.5"));
    server.close();
}

QTEST_GUILESS_MAIN(tst_ControlServer)
#include "tst_controlserver.moc"
