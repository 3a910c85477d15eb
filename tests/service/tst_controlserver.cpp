#include <QLocalServer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/Constants.h"
#include "common/ServiceControl.h"
#include "service/FilterControl.h"
#include "tests/support/TestSupport.h"

using namespace ServiceControl;
using testsupport::ProtocolPeer;

Q_DECLARE_METATYPE(QSharedPointer<ServiceControl::Message>)

namespace {
const QString name = QString::fromLatin1(ServiceControl::serverName);
const QString userSid = QStringLiteral("S-1-5-21-1-2-3-1001");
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
    void newClientReplacesUnfinishedLogin();
    void forbiddenOrderDropped_data();
    void forbiddenOrderDropped();
    void wrongProofDroppedWithoutReply();
    void requestsBecomeSignals();
    void serviceOnlyMessagesIgnored();
    void disconnectionTurnsFilterOff();
    void eventsWhileNobodyLoggedInDiscarded();
    void oversizedFrameDropsConnection();
    void staleSocketFileIsReplaced();
    void liveServerIsNotTakenOver();

private:
    FilterControl* control = nullptr;
};

void tst_ControlServer::initTestCase()
{
    qRegisterMetaType<SecurityIdentifier>();
    qRegisterMetaType<appContainerType>();
}

void tst_ControlServer::init()
{
    control = new FilterControl(nullptr);
    control->listen();
}

void tst_ControlServer::cleanup()
{
    control->close();
    delete control;
    control = nullptr;
}

void tst_ControlServer::loginHandshake()
{
    ProtocolPeer peer(name);
    QVERIFY(peer.connectToServer());
    QTRY_COMPARE(control->connectionState(), int(FilterControl::WaitingLogin));

    peer.send(Login(protocolVersion()));
    const auto challenge = peer.next();
    QVERIFY(challenge);
    QCOMPARE(challenge->type(), qint32(ServerClientChallengeType));
    const QByteArray s = challenge.staticCast<ServerClientChallenge>()->challenge();
    QCOMPARE(s.size(), 38);
    QCOMPARE(control->connectionState(), int(FilterControl::WaitingChallenge));

    const QByteArray c = makeChallenge();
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
    ProtocolPeer first(name);
    QVERIFY(first.connectToServer());
    QCOMPARE(first.login(), QStringLiteral("1.0.5"));

    ProtocolPeer second(name);
    second.connectToServer();
    QVERIFY(second.waitForDisconnected());

    // The first keeps its slot and is still served.
    first.send(SetGlobalFilterStatus(userSid, true));
    QTRY_COMPARE(filter.count(), 1);
    QCOMPARE(filter.at(0).at(0).toString(), userSid);
    QCOMPARE(filter.at(0).at(1).toBool(), true);
    QCOMPARE(control->connectionState(), int(FilterControl::Authenticated));
}

void tst_ControlServer::newClientReplacesUnfinishedLogin()
{
    ProtocolPeer first(name);
    QVERIFY(first.connectToServer());
    first.send(Login(protocolVersion()));
    QVERIFY(first.next());

    ProtocolPeer second(name);
    QVERIFY(second.connectToServer());
    // The earlier, unfinished client is closed rather than left connected and unread.
    QVERIFY(first.waitForDisconnected());
    QCOMPARE(second.login(), QStringLiteral("1.0.5"));
}

void tst_ControlServer::forbiddenOrderDropped_data()
{
    using P = QSharedPointer<Message>;
    QTest::addColumn<bool>("loginFirst");
    QTest::addColumn<P>("message");
    QTest::addColumn<int>("state");
    const SecurityIdentifier u(userSid);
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

    ProtocolPeer peer(name);
    QVERIFY(peer.connectToServer());
    if (loginFirst) {
        peer.send(Login(protocolVersion()));
        QVERIFY(peer.next());
    }
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(
                                         QStringLiteral("^Login message forbidden in this state \\(%1\\)$").arg(state)));
    peer.send(*message);
    QVERIFY(peer.waitForDisconnected());
    QCOMPARE(control->connectionState(), int(FilterControl::NoClient));
    QCOMPARE(filter.count() + app.count() + query.count(), 0);
}

void tst_ControlServer::wrongProofDroppedWithoutReply()
{
    ProtocolPeer peer(name);
    QVERIFY(peer.connectToServer());
    peer.send(Login(protocolVersion()));
    const auto challenge = peer.next().staticCast<ServerClientChallenge>();
    QVERIFY(challenge);
    const QByteArray c = makeChallenge();
    // The proof of the other direction is not accepted.
    peer.send(ClientServerChallenge(serverProof(challenge->challenge(), c), c));
    QVERIFY(!peer.next(2000));
    QVERIFY(peer.waitForDisconnected());
    QCOMPARE(control->connectionState(), int(FilterControl::NoClient));
}

void tst_ControlServer::requestsBecomeSignals()
{
    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    QSignalSpy app(control, &FilterControl::setApplicationFilterStatus);
    QSignalSpy query(control, &FilterControl::queryApplicationsStatistics);
    ProtocolPeer peer(name);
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
    const QList<QVariant> args = app.at(0);
    QCOMPARE(args.at(0).value<appContainerType>(), ContainerApplication);
    QCOMPARE(args.at(1).toString(), QStringLiteral("C:\\App\\app.exe"));
    QCOMPARE(args.at(2).toString(), QStringLiteral("App.Id"));
    QVERIFY(args.at(3).value<SecurityIdentifier>() == user);
    QVERIFY(args.at(4).value<SecurityIdentifier>() == container);
    QVERIFY(args.at(5).value<SecurityIdentifier>() == requester);
    QCOMPARE(args.at(6).toBool(), true);
    QCOMPARE(filter.at(0).at(1).toBool(), false);
}

void tst_ControlServer::serviceOnlyMessagesIgnored()
{
    QSignalSpy query(control, &FilterControl::queryApplicationsStatistics);
    ProtocolPeer peer(name);
    QVERIFY(peer.connectToServer());
    QVERIFY(!peer.login().isEmpty());
    QTest::ignoreMessage(QtDebugMsg, "Unknown message type 7");
    QTest::ignoreMessage(QtDebugMsg, "Unknown message type 11");
    peer.sendRaw(FilterStatusChange(true).frame() + ApplicationsStatistics({}).frame() +
                 QueryApplicationsStatistics().frame());
    // The frames after an unknown one are still handled and the client stays logged in.
    QTRY_COMPARE(query.count(), 1);
    QCOMPARE(control->connectionState(), int(FilterControl::Authenticated));
}

void tst_ControlServer::disconnectionTurnsFilterOff()
{
    QSignalSpy filter(control, &FilterControl::setFilterStatus);
    {
        ProtocolPeer peer(name);
        QVERIFY(peer.connectToServer());
        QVERIFY(!peer.login().isEmpty());
        peer.send(SetGlobalFilterStatus(userSid, true));
        QTRY_COMPARE(filter.count(), 1);
        peer.socket().disconnectFromServer();
    }
    QTRY_COMPARE(filter.count(), 2);
    QCOMPARE(filter.at(1).at(0).toString(), userSid);
    QCOMPARE(filter.at(1).at(1).toBool(), false);
    QTRY_COMPARE(control->connectionState(), int(FilterControl::NoClient));
    QTest::qWait(50);
    QCOMPARE(filter.count(), 2); // once per disconnection

    // The account is remembered: a later client's disconnection switches it off again.
    {
        ProtocolPeer peer(name);
        QVERIFY(peer.connectToServer());
        QVERIFY(!peer.login().isEmpty());
        peer.socket().disconnectFromServer();
    }
    QTRY_COMPARE(filter.count(), 3);
    QCOMPARE(filter.at(2).at(1).toBool(), false);
}

void tst_ControlServer::eventsWhileNobodyLoggedInDiscarded()
{
    ProtocolPeer peer(name);
    QVERIFY(peer.connectToServer());
    QTRY_COMPARE(control->connectionState(), int(FilterControl::WaitingLogin));
    AppStats stats;
    stats.applicationName = QStringLiteral("/usr/bin/app");
    control->filterStatusChanged(true);
    control->applicationEvent(AppConnect, stats);
    control->applicationsStatistics({stats});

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
    QCOMPARE(peer.next().staticCast<ApplicationsStatistics>()->stats().size(), 2);
}

void tst_ControlServer::oversizedFrameDropsConnection()
{
    ProtocolPeer peer(name);
    QVERIFY(peer.connectToServer());
    QVERIFY(!peer.login().isEmpty());
    QTest::ignoreMessage(QtDebugMsg, "Frame too large 67108865");
    peer.sendRaw(testsupport::fromHex("01000004 0a000000"));
    QVERIFY(peer.waitForDisconnected());
    QCOMPARE(control->connectionState(), int(FilterControl::NoClient));
}

void tst_ControlServer::staleSocketFileIsReplaced()
{
    control->close();
    // A socket file left by a server that died: bound, never served, never removed.
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    QFile::remove(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(path));

    control->listen();
    ProtocolPeer peer(name);
    QVERIFY(peer.connectToServer());
    QCOMPARE(peer.login(), QStringLiteral("1.0.5"));
}

void tst_ControlServer::liveServerIsNotTakenOver()
{
    control->close();
    QLocalServer other;
    QVERIFY(other.listen(name));
    FilterControl second(nullptr);
    QTest::ignoreMessage(QtDebugMsg, "Filter control listening, result false");
    second.listen();
    // The running server still receives connections.
    QLocalSocket client;
    client.connectToServer(name);
    QVERIFY(client.waitForConnected(2000));
    QVERIFY(other.waitForNewConnection(2000));
}

QTEST_GUILESS_MAIN(tst_ControlServer)
#include "tst_controlserver.moc"
