// The soak's helpers around a running service (see soak.sh):
//   soak_peer scenario <file> <seconds> <uid>   writes a busy scenario: hundreds of processes starting and ending,
//                                               thousands of connections a second, quiet for its last 10 seconds
//   soak_peer client <seconds>                  logs in, polls statistics once a second, switches rules and the
//                                               filter at random; then adds up every counter and compares the
//                                               totals with the bytes the machine moved (activity.jsonl)
//   soak_peer hostile <seconds> <polite>        connects again and again and sends random frames; logs in
//                                               properly only after <polite> seconds
//   soak_peer hold <seconds>                    logs in and does nothing (to see who else may still log in)
//   soak_peer stopped                           after the service stopped: no filter and no firewall rule left
// The control socket and the machine's files are found under $XDG_RUNTIME_DIR as the service finds them.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>

#include <cstdarg>
#include <cstdio>

#include "common/Constants.h"
#include "common/ControlSocket.h"
#include "common/ServiceControl.h"
#include "platform/Platform.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ScenarioPlayback.h"
#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimFirewallRules.h"
#include "tests/support/TestSupport.h"

using namespace ServiceControl;

namespace {

const QString userSid = QStringLiteral("S-1-5-21-3623811015-3361044348-30300820-1013");
constexpr int programs = 50;           // distinct executables; several processes run each over time
constexpr double processGap = 0.125;   // a process starts every 1/8 s and lives 5 s: about 40 at a time
constexpr double connectionGap = 0.01; // each process connects 100 times a second: about 2400 a second
constexpr double leadIn = 10;          // seconds before the first process starts

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

QString imageOf(int program)
{
    return QStringLiteral("C:\\Program Files\\Soak\\app%1.exe").arg(program);
}

int writeScenario(const QString& path, double seconds, quint32 uid)
{
    QJsonArray processes;
    QJsonArray timeline;
    const double active = qMax(1.0, seconds - 10);
    int pid = 2000;
    // Traffic begins after a quiet lead-in, once the client has logged in: counts made while no client is logged in
    // go with the connect and disconnect events no one receives.
    for (double start = leadIn; start + 5 < active; start += processGap, pid += 4) {
        const int program = (pid / 4) % programs;
        processes.append(QJsonObject{{QStringLiteral("pid"), pid},
                                     {QStringLiteral("image"), imageOf(program)},
                                     {QStringLiteral("user"), QStringLiteral("soak")},
                                     {QStringLiteral("startsAt"), start},
                                     {QStringLiteral("endsAt"), start + 5}});
        // Connections from 0.5 s to 3.5 s of the process's life; every transfer ends long before the process.
        const int port = 10000 + (pid % 50000);
        timeline.append(QJsonObject{
            {QStringLiteral("at"), start + 0.5},
            {QStringLiteral("every"), connectionGap},
            {QStringLiteral("count"), int(3.0 / connectionGap)},
            {QStringLiteral("pid"), pid},
            {QStringLiteral("local"), QStringLiteral("192.168.1.20:%1").arg(port)},
            {QStringLiteral("remote"), QStringLiteral("203.0.113.%1:443").arg(1 + program)},
            {QStringLiteral("transfers"),
             QJsonArray{QJsonObject{{QStringLiteral("send"), 100 + program}},
                        QJsonObject{{QStringLiteral("receive"), 1000 + 7 * program}, {QStringLiteral("after"), 0.01}}}},
            {QStringLiteral("closeAfter"), 0.02}});
    }
    const QJsonObject scenario{
        {QStringLiteral("system"), QJsonObject{{QStringLiteral("version"), QStringLiteral("10.0")},
                                               {QStringLiteral("architecture"), QStringLiteral("x64")}}},
        // Root acts for every account; any other account's peers act for the soak's user.
        {QStringLiteral("users"),
         QJsonObject{{QStringLiteral("soak"), uid == 0
                                                  ? QJsonValue(userSid)
                                                  : QJsonValue(QJsonObject{{QStringLiteral("sid"), userSid},
                                                                           {QStringLiteral("uid"), double(uid)}})}}},
        {QStringLiteral("processes"), processes},
        {QStringLiteral("timeline"), timeline}};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(scenario).toJson(QJsonDocument::Compact)) < 0) {
        say("%s: cannot write\n", qPrintable(path));
        return 1;
    }
    say("scenario: %d processes of %d programs, about %.0f connections a second from %.0f s to %.0f s\n",
        int(processes.size()), programs, 3.0 / processGap / connectionGap, leadIn, active);
    return 0;
}

platform::sim::Machine& machine()
{
    static platform::sim::Machine instance(platform::runtimeDirectory() + QStringLiteral("/lorvanta-sim"));
    return instance;
}

struct Totals
{
    qint64 in = 0;
    qint64 out = 0;
};

// The client: the counters of every report it receives, by executable.
class Client
{
public:
    testsupport::ProtocolPeer peer;
    QHash<QString, Totals> counted;
    QStringList applications;
    int reports = 0;
    qint64 lastAdded = 0;

    bool take(qint32 type, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const MessagePtr m = peer.next(int(qMax<qint64>(1, deadline.remainingTime())));
            if (!m)
                return false;
            if (m->type() == ApplicationEventType)
                add(m.staticCast<ApplicationEvent>()->stats());
            if (m->type() == ApplicationsStatisticsType) {
                ++reports;
                for (const AppStats& s : m.staticCast<ApplicationsStatistics>()->stats())
                    add(s);
            }
            if (m->type() == type)
                return true;
        }
        return false;
    }

    void add(const AppStats& s)
    {
        const QString key = s.imagePath.toLower();
        Totals& t = counted[key];
        t.in += s.dataIn;
        t.out += s.dataOut;
        lastAdded += s.dataIn + s.dataOut;
        if (!s.applicationId.isEmpty() && !applications.contains(s.applicationId))
            applications.append(s.applicationId);
    }
};

QHash<QString, Totals> machineTotals(qint64* attempts, qint64* transfers, qint64* refused)
{
    QHash<int, QString> images;
    QHash<QString, Totals> totals;
    QFile file(platform::sim::ScenarioPlayback::activityLogPath(machine()));
    if (!file.open(QIODevice::ReadOnly))
        return totals;
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        const QString kind = line.value(QStringLiteral("kind")).toString();
        const int pid = line.value(QStringLiteral("pid")).toInt();
        if (kind == QLatin1String("attempt")) {
            ++*attempts;
            images.insert(pid, line.value(QStringLiteral("image")).toString().toLower());
            if (line.value(QStringLiteral("decision")).toString() != QLatin1String("permit"))
                ++*refused;
        } else if (kind == QLatin1String("transfer")) {
            ++*transfers;
            Totals& t = totals[images.value(pid)];
            t.out += qint64(line.value(QStringLiteral("send")).toDouble());
            t.in += qint64(line.value(QStringLiteral("receive")).toDouble());
        }
    }
    return totals;
}

int runClient(double seconds)
{
    Client client;
    QDeadlineTimer loginDeadline(15000);
    while (!client.peer.connectToServer(1000) || client.peer.login(3000).isEmpty()) {
        if (loginDeadline.hasExpired()) {
            say("client: cannot log in\n");
            return 1;
        }
        QTest::qWait(200);
    }
    say("client: logged in\n");
    QRandomGenerator random(20261212);
    int switches = 0;
    int ruleChanges = 0;
    int missedReplies = 0;
    QDeadlineTimer end(qint64(seconds * 1000));
    while (!end.hasExpired()) {
        QDeadlineTimer second(1000);
        client.peer.send(QueryApplicationsStatistics());
        if (!client.take(ApplicationsStatisticsType, 5000))
            ++missedReplies;
        if (client.peer.socket().state() != QLocalSocket::ConnectedState) {
            say("client: the service ended the connection\n");
            return 1;
        }
        if (random.bounded(3) == 0) {
            client.peer.send(SetGlobalFilterStatus(userSid, random.bounded(2) == 1));
            ++switches;
        }
        if (!client.applications.isEmpty()) {
            // A rule for a random application: blocked or allowed.
            const QString id = client.applications.at(int(random.bounded(client.applications.size())));
            client.peer.send(SetApplicationFilterStatus(NormalApplication, id, QString(), SecurityIdentifier(userSid),
                                                        SecurityIdentifier(), SecurityIdentifier(userSid),
                                                        random.bounded(2) == 1));
            ++ruleChanges;
        }
        client.take(-1, int(qMax<qint64>(1, second.remainingTime())));
    }

    // The scenario is quiet by now: collect until a report adds nothing, then compare with what the machine moved.
    client.peer.send(SetGlobalFilterStatus(userSid, false));
    int quiet = 0;
    for (int i = 0; i < 30 && quiet < 2; ++i) {
        client.lastAdded = 0;
        client.peer.send(QueryApplicationsStatistics());
        if (!client.take(ApplicationsStatisticsType, 5000))
            ++missedReplies;
        quiet = client.lastAdded == 0 ? quiet + 1 : 0;
        QTest::qWait(500);
    }
    qint64 attempts = 0, transfers = 0, refused = 0;
    const QHash<QString, Totals> moved = machineTotals(&attempts, &transfers, &refused);
    qint64 movedIn = 0, movedOut = 0, countedIn = 0, countedOut = 0;
    int mismatches = 0;
    QStringList keys = moved.keys() + client.counted.keys();
    keys.removeDuplicates();
    for (const QString& key : keys) {
        const Totals m = moved.value(key);
        const Totals c = client.counted.value(key);
        movedIn += m.in;
        movedOut += m.out;
        countedIn += c.in;
        countedOut += c.out;
        if (m.in != c.in || m.out != c.out) {
            ++mismatches;
            say("client: %s counted in %lld out %lld, the machine moved in %lld out %lld\n", qPrintable(key), c.in,
                c.out, m.in, m.out);
        }
    }
    say("client: %d reports, %d missed, %d filter switches, %d rule changes\n", client.reports, missedReplies, switches,
        ruleChanges);
    say("machine: %lld connection attempts (%lld refused by a filter), %lld transfers\n", attempts, refused, transfers);
    say("bytes: moved in %lld out %lld, counted in %lld out %lld, %d applications differ\n", movedIn, movedOut,
        countedIn, countedOut, mismatches);
    return mismatches == 0 && missedReplies == 0 && transfers > 0 ? 0 : 1;
}

QByteArray randomBytes(QRandomGenerator& random, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

QByteArray frameOf(qint32 type, const QByteArray& body)
{
    QByteArray frame(8, '\0');
    qToLittleEndian<quint32>(quint32(body.size() + 4), frame.data());
    qToLittleEndian<qint32>(type, frame.data() + 4);
    return frame + body;
}

// The hostile peer never logs in properly during its first seconds, while the client is still to log in: a peer
// that logs in first holds the single place for as long as it likes (see runHold).
int runHostile(double seconds, double politeSeconds)
{
    QRandomGenerator random(4242);
    QDeadlineTimer polite(qint64(politeSeconds * 1000));
    qint64 frames = 0, connections = 0, refusedConnections = 0, dropped = 0, loggedIn = 0;
    QDeadlineTimer end(qint64(seconds * 1000));
    while (!end.hasExpired()) {
        testsupport::ProtocolPeer peer;
        if (!peer.connectToServer(500)) {
            ++refusedConnections;
            QTest::qWait(10);
            continue;
        }
        ++connections;
        int behaviour = int(random.bounded(6));
        if (behaviour == 4 && !polite.hasExpired())
            behaviour = 3;
        switch (behaviour) {
        case 0: // noise
            peer.sendRaw(randomBytes(random, int(random.bounded(1024))));
            ++frames;
            break;
        case 1: // well-framed frames of any type code with random bodies
            for (int i = 0, n = int(random.bounded(1, 20)); i < n; ++i, ++frames)
                peer.sendRaw(frameOf(qint32(random.bounded(16)), randomBytes(random, int(random.bounded(256)))));
            break;
        case 2: // a length no receiver may buffer
            peer.sendRaw(QByteArray::fromHex("ffffff7f0a000000"));
            ++frames;
            break;
        case 3: // a login answered with a wrong proof
            peer.send(Login(protocolVersion()));
            if (peer.next(500))
                peer.send(ClientServerChallenge(randomBytes(random, 20), makeChallenge()));
            frames += 2;
            break;
        case 4: // a proper login while the client holds the place, then requests
            if (!peer.login(1000).isEmpty())
                ++loggedIn;
            peer.send(SetGlobalFilterStatus(userSid, true));
            peer.send(Terminate());
            frames += 4;
            break;
        default: // requests before any login
            peer.send(SetGlobalFilterStatus(userSid, true));
            peer.send(Terminate());
            peer.send(QueryApplicationsStatistics());
            frames += 3;
            break;
        }
        if (peer.waitForDisconnected(300))
            ++dropped;
    }
    say("hostile: %lld connections (%lld refused at connect), %lld frames, %lld connections dropped by the service, "
        "%lld logins while the client held the place\n",
        connections, refusedConnections, frames, dropped, loggedIn);
    return loggedIn == 0 ? 0 : 1;
}

int runHold(double seconds)
{
    testsupport::ProtocolPeer peer;
    if (!peer.connectToServer(2000) || peer.login(3000).isEmpty()) {
        say("hold: cannot log in\n");
        return 1;
    }
    say("hold: logged in, holding for %.0f s\n", seconds);
    QTest::qWait(int(seconds * 1000));
    const bool still = peer.socket().state() == QLocalSocket::ConnectedState;
    say("hold: %s\n", still ? "still logged in" : "dropped by the service");
    return 0;
}

int checkStopped()
{
    const auto read = [](const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    };
    const QJsonObject engine = read(platform::sim::SimFilterEngine::statePath(machine()));
    const QJsonObject firewall = read(platform::sim::SimFirewallRules::statePath(machine()));
    const int filters = engine.value(QStringLiteral("filters")).toArray().size();
    const int rules = firewall.value(QStringLiteral("serviceRestrictionRules")).toArray().size();
    say("after the stop: %d filters, %d firewall rules\n", filters, rules);
    return !engine.isEmpty() && filters == 0 && rules == 0 ? 0 : 1;
}

} // namespace

void quietSockets(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // A peer the service dropped is read once more on the way out; that warning says nothing here.
    if (message.contains(QLatin1String("device not open")))
        return;
    fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietSockets);
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    const QString mode = args.value(1);
    const double seconds = args.value(mode == QLatin1String("scenario") ? 3 : 2).toDouble();
    if (mode == QLatin1String("scenario") && args.size() == 5)
        return writeScenario(args.at(2), seconds, args.at(4).toUInt());
    if (mode == QLatin1String("client") && seconds > 0)
        return runClient(seconds);
    if (mode == QLatin1String("hostile") && seconds > 0)
        return runHostile(seconds, args.value(3).toDouble());
    if (mode == QLatin1String("hold") && seconds > 0)
        return runHold(seconds);
    if (mode == QLatin1String("stopped"))
        return checkStopped();
    fprintf(stderr,
            "usage: %s scenario <file> <seconds> <uid> | client <s> | hostile <s> <polite s> | hold <s> | stopped\n",
            argv[0]);
    return 2;
}
