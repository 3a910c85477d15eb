// Writes the seed inputs of the frame targets: every message type of each end with typical fields, a stream of
// several frames, records with each kind of date-time, and a few broken shapes. Each input starts with the byte
// that chooses where the target splits it. Usage: make_frame_corpus <service-dir> <client-dir>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <cstdio>

#include "common/ServiceControl.h"

using namespace ServiceControl;

namespace {

// Builds one statistics record with fixed, typical values; only the name and lastActivity vary, so
// the records of a frame differ mainly in how their date-time is stored.
AppStats stats(const QString& name, const QDateTime& lastActivity)
{
    AppStats s;
    s.appliedAction = 1;
    s.allowed = true;
    s.applicationName = name;
    // Both %1 take the name, so "firefox" gives C:\Program Files\firefox\firefox.exe, and
    // applicationId and imagePath are derived from this module path.
    s.module = QStringLiteral("C:\\Program Files\\%1\\%1.exe").arg(name);
    s.user = SecurityIdentifier(QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-1013"));
    s.container = SecurityIdentifier();
    s.appContainerType = NormalApplication;
    s.processFlags = 2;
    s.applicationId = s.module.toLower();
    s.imagePath = s.module;
    s.dataIn = 123456;
    s.dataInFiltered = 789;
    s.dataOut = 4096;
    s.dataOutFiltered = 0;
    s.lastActivity = lastActivity;
    return s;
}

// Writes the split byte and then the frame bytes; it returns true only if the file opened and
// every byte went out, e.g. a 20-byte frame must write 21 bytes.
bool write(const QString& dir, const QString& name, const QByteArray& bytes, char split = 0)
{
    QFile file(dir + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(QByteArray(1, split) + bytes) == bytes.size() + 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <service-dir> <client-dir>\n", argv[0]);
        return 2;
    }
    const QString service = QString::fromLocal8Bit(argv[1]);
    const QString client = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(service);
    QDir().mkpath(client);

    // The date-time kinds the records carry: local time, UTC with milliseconds, a fixed negative
    // offset, year 1 in UTC and year 9999 at an 18-hour offset; an invalid QDateTime is added for
    // "updater" below.
    const QDate day(2026, 3, 29);
    const QDateTime local(day, QTime(2, 30), Qt::LocalTime);
    const QDateTime utc(day, QTime(23, 59, 59, 999), Qt::UTC);
    const QDateTime offset(day, QTime(12, 0), Qt::OffsetFromUTC, -9 * 3600);
    const QDateTime early(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime late(QDate(9999, 12, 31), QTime(23, 59), Qt::OffsetFromUTC, 18 * 3600);
    const SecurityIdentifier alice(QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-1013"));
    const SecurityIdentifier store(QStringLiteral("S-1-15-2-1239072475-3687740317-1842961305-3395936705-4023953123"));
    // The same challenge fills both arguments of clientProof and serverProof below.
    const QByteArray challenge = makeChallenge();

    // Every write is attempted even after one fails; &= keeps false once any write has failed, and
    // main then returns 1.
    bool ok = true;
    // What a client sends.
    const QByteArray login = Login(protocolVersion()).frame();
    const QByteArray answer = ClientServerChallenge(clientProof(challenge, challenge), challenge).frame();
    const QByteArray global = SetGlobalFilterStatus(alice.text(), true).frame();
    const QByteArray query = QueryApplicationsStatistics().frame();
    const QByteArray rule = SetApplicationFilterStatus(ContainerApplication, QStringLiteral("microsoft.windowsstore"),
                                                       QString(), alice, store, alice, false)
                                .frame();
    ok &= write(service, QStringLiteral("login"), login);
    ok &= write(service, QStringLiteral("challenge-answer"), answer);
    ok &= write(service, QStringLiteral("global-filter"), global);
    ok &= write(service, QStringLiteral("terminate"), Terminate().frame());
    ok &= write(service, QStringLiteral("query"), query);
    ok &= write(service, QStringLiteral("application-rule"), rule);
    // Six client frames in one input, the only service seed whose split byte is not 0.
    ok &= write(service, QStringLiteral("session"), login + answer + global + query + rule + query, 7);
    // Drops the last 3 bytes, so the final frame ends early.
    ok &= write(service, QStringLiteral("truncated-rule"), rule.left(rule.size() - 3));
    // FilterStatusChange is a message the service sends, placed here in the service's input ahead
    // of a valid query.
    ok &= write(service, QStringLiteral("unread-type"), FilterStatusChange(true).frame() + query);
    // Four zero bytes, then a valid query.
    ok &= write(service, QStringLiteral("empty-frame"), QByteArray(4, '\0') + query);

    // What a service sends.
    const QByteArray serverChallenge = ServerClientChallenge(challenge).frame();
    const QByteArray response = ServerResponse(serverProof(challenge, challenge), protocolVersion()).frame();
    const QByteArray status = FilterStatusChange(true).frame();
    const QByteArray event = ApplicationEvent(AppConnect, stats(QStringLiteral("firefox"), utc)).frame();
    // Five records in one frame, one for each date-time kind above.
    const QByteArray list =
        ApplicationsStatistics({stats(QStringLiteral("firefox"), local), stats(QStringLiteral("thunderbird"), offset),
                                stats(QStringLiteral("updater"), QDateTime()), stats(QStringLiteral("old"), early),
                                stats(QStringLiteral("new"), late)})
            .frame();
    ok &= write(client, QStringLiteral("server-challenge"), serverChallenge);
    ok &= write(client, QStringLiteral("server-response"), response);
    ok &= write(client, QStringLiteral("filter-status"), status);
    ok &= write(client, QStringLiteral("application-event"), event);
    ok &= write(client, QStringLiteral("statistics"), list);
    ok &= write(client, QStringLiteral("empty-statistics"), ApplicationsStatistics({}).frame());
    // The whole service-side exchange in one input, split at byte 40.
    ok &= write(client, QStringLiteral("session"), serverChallenge + response + status + event + list, 40);
    // Cuts 20 bytes off the end of the five-record frame.
    ok &= write(client, QStringLiteral("truncated-statistics"), list.left(list.size() - 20));
    // A date-time in a zone given by its name, the one kind the fixed values above don't cover.
    ok &= write(client, QStringLiteral("zoned-event"),
                ApplicationEvent(AppStatistics,
                                 stats(QStringLiteral("zoned"), QDateTime(day, QTime(8, 0), QTimeZone("UTC+01:00"))))
                    .frame());
    // Login, which the client itself sends, placed ahead of a valid status frame.
    ok &= write(client, QStringLiteral("unread-type"), Login(protocolVersion()).frame() + status);
    if (!ok) {
        fprintf(stderr, "cannot write the corpus\n");
        return 1;
    }
    return 0;
}
