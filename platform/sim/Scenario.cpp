/*
 * Loads a scenario from JSON and puts it on a simulated machine. read opens and size-checks the
 * file; parse then resets the object and calls one reader per top-level key in a fixed order,
 * because later readers look up what earlier ones stored: user names, network names, the
 * architecture, and the processes with their services. Each reader either stores its part or
 * records a message through fail and returns false, which ends the chain and clears the object.
 * install and installCatalogue replay the stored parts through MachineActivity; network changes
 * are kept apart for NetworkPlayback.
 */
#include "platform/sim/Scenario.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>
#include <QVarLengthArray>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/BoundedRead.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/SimSecurityIdentifiers.h"

namespace platform {
namespace sim {

namespace {

// Returns the first key, in the object's iteration order, that allowed does not list, or a null
// string when all keys are allowed; callers report only that one key.
QString unknownKey(const QJsonObject& object, const QStringList& allowed)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (!allowed.contains(it.key()))
            return it.key();
    }
    return QString();
}

QString at(const QString& list, int index)
{
    // Builds the location of a list element for messages: at("processes", 2) gives "processes[2]".
    return QStringLiteral("%1[%2]").arg(list).arg(index);
}

// A whole number in [minimum, maximum]; false when the value is anything else.
bool wholeNumber(const QJsonValue& value, double minimum, double maximum, double* number)
{
    if (!value.isDouble())
        return false;
    const double v = value.toDouble();
    // Only JSON numbers get past the first test, so the text "5" fails. With the range 1 to 10,
    // 3.0 passes, 3.5 fails the floor test and 0 fails the minimum.
    if (v != std::floor(v) || v < minimum || v > maximum)
        return false;
    *number = v;
    return true;
}

// Every time of a scenario lies within ten years, so that milliseconds and their sums stay far from the
// limits of a 64-bit count.
constexpr double maximumSeconds = 10.0 * 365 * 24 * 3600;
// A scenario is a description, not a data set.
constexpr qint64 maximumFileSize = 64 * 1024 * 1024;

// A number of seconds in [minimum, maximumSeconds]; false when the value is anything else.
bool seconds(const QJsonValue& value, double minimum, double* number)
{
    if (!value.isDouble())
        return false;
    const double v = value.toDouble();
    // Written as a negated range test, so a value that compares false both ways (NaN) also fails.
    if (!(v >= minimum && v <= maximumSeconds))
        return false;
    *number = v;
    return true;
}

QString secondsProblem(double minimum)
{
    // For example secondsProblem(0.01) gives "must be a number of seconds from 0.01 to 315360000
    // (10 years)".
    return QStringLiteral("must be a number of seconds from %1 to %2 (10 years)")
        .arg(minimum)
        .arg(qint64(maximumSeconds));
}

// "address:port", with IPv6 addresses in brackets ("[2001:db8::1]:443").
bool endpoint(const QJsonValue& value, QHostAddress* address, quint16* port)
{
    // Capture 1 is a bracketed address made of hex digits, colons and dots; capture 2 is a bare
    // address of digits and dots only, so an IPv6 address without brackets never matches. Capture
    // 3 is the port of one to five digits.
    static const QRegularExpression form(QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([0-9.]+)):(\\d{1,5})$"));
    const QRegularExpressionMatch m = form.match(value.toString());
    // A non-string value reads as empty text, which cannot match either, so the order of the two
    // tests does not change the result.
    if (!value.isString() || !m.hasMatch())
        return false;
    const QHostAddress a(m.captured(1).isEmpty() ? m.captured(2) : m.captured(1));
    // Five digits still allow 65536 to 99999, refused here; port 0 is accepted.
    const uint p = m.captured(3).toUInt();
    if (a.isNull() || p > 65535)
        return false;
    if (!m.captured(1).isEmpty() && a.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    *address = a;
    *port = quint16(p);
    return true;
}

bool isSidText(const QString& text)
{
    // Text counts as a SID only when it has the "S-" prefix and sidToBinary can turn it into
    // bytes.
    return text.startsWith(QLatin1String("S-")) && !sidToBinary(text).isEmpty();
}

// "00:11:22:33:44:55" (or with "-") as its six bytes; empty when the text is anything else.
QByteArray hardwareAddress(const QJsonValue& value)
{
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\\1[0-9A-Fa-f]{2}){4}$"));
    const QString text = value.toString();
    if (!value.isString() || !form.match(text).hasMatch())
        return QByteArray();
    // fromHex passes over the separators, leaving exactly the six bytes of the twelve hex digits.
    return QByteArray::fromHex(text.toLatin1());
}

// The family key of a package full name: its first and last "_" pieces, in lower case.
QString familyKey(const QString& fullName)
{
    const QStringList pieces = fullName.toLower().split(QLatin1Char('_'));
    return pieces.first() + QLatin1Char('_') + pieces.last();
}

} // namespace

bool ScenarioProcess::hosts(const QString& service) const
{
    // Exact, case-sensitive comparison with the service names as written in the process's
    // "services" list.
    for (const auto& s : services) {
        if (s.first == service)
            return true;
    }
    return false;
}

bool Scenario::fail(const QString& where, const QString& problem)
{
    // Formats the message as source, location and problem, e.g. "s.json: processes[2].pid: 7 is
    // used twice". It returns false so readers can end with return fail(...).
    m_error = where.isEmpty() ? QStringLiteral("%1: %2").arg(m_source, problem)
                              : QStringLiteral("%1: %2: %3").arg(m_source, where, problem);
    return false;
}

bool Scenario::isObject(const QJsonValue& value, const QString& where, const QStringList& keys)
{
    if (!value.isObject())
        return fail(where, QStringLiteral("must be an object"));
    const QString unknown = unknownKey(value.toObject(), keys);
    // A non-object fails before its keys are looked at; an unknown key is reported at its own
    // path, such as "system.colour".
    return unknown.isEmpty() || fail(where + QLatin1Char('.') + unknown, QStringLiteral("unknown key"));
}

bool Scenario::readLocalEnd(const QJsonObject& o, const QString& where, bool* tcp, QHostAddress* address, quint16* port,
                            quint32* pid, QString* service)
{
    // A missing protocol reads as "tcp".
    const QString protocol = o.value(QStringLiteral("protocol")).toString(QStringLiteral("tcp"));
    if (protocol != QLatin1String("tcp") && protocol != QLatin1String("udp"))
        return fail(where + QStringLiteral(".protocol"), QStringLiteral("must be \"tcp\" or \"udp\""));
    *tcp = protocol == QLatin1String("tcp");
    if (!endpoint(o.value(QStringLiteral("local")), address, port))
        return fail(where + QStringLiteral(".local"), QStringLiteral("must be \"address:port\""));
    double n = 0;
    // The pid must belong to a process read from "processes", so this only works once
    // readProcesses has run.
    if (!wholeNumber(o.value(QStringLiteral("pid")), 1, 0xFFFFFFFFu, &n) || !m_processes.contains(quint32(n)))
        return fail(where + QStringLiteral(".pid"), QStringLiteral("must name a process of the scenario"));
    *pid = quint32(n);
    *service = o.value(QStringLiteral("service")).toString();
    // An empty service leaves the process itself as owner; a named one must be among that
    // process's services.
    if (!service->isEmpty() && !m_processes.value(*pid).hosts(*service))
        return fail(where + QStringLiteral(".service"),
                    QStringLiteral("\"%1\" is not a service of process %2").arg(*service).arg(*pid));
    return true;
}

bool Scenario::read(const QString& path, QString* error)
{
    // Non-blocking, so that a FIFO cannot hold the open; what was opened is then checked, not the name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("%1: cannot be read (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat info;
    // fstat checks the descriptor that was opened, so the tests apply to that file even if the
    // path is changed meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("%1: cannot be read (not a regular file)").arg(path);
        return false;
    }
    // The size is refused before any reading, so a huge file is never loaded.
    if (info.st_size > maximumFileSize) {
        ::close(fd);
        *error = QStringLiteral("%1: cannot be read (larger than %2 MiB)").arg(path).arg(maximumFileSize >> 20);
        return false;
    }
    QFile file;
    // Once this open succeeds, QFile owns and closes the descriptor; each failure before it closes
    // it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
        return false;
    }
    // A file that grew since the check is refused too.
    const QByteArray content = boundedread::readAtMost(file, maximumFileSize);
    if (content.size() > maximumFileSize) {
        *error = QStringLiteral("%1: cannot be read (larger than %2 MiB)").arg(path).arg(maximumFileSize >> 20);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("%1: not valid JSON at offset %2 (%3)")
                     .arg(path)
                     .arg(parseError.offset)
                     .arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        *error = QStringLiteral("%1: the scenario must be a JSON object").arg(path);
        return false;
    }
    // The path becomes the source named at the start of every error message.
    return parse(document.object(), path, error);
}

bool Scenario::parse(const QJsonObject& document, const QString& source, QString* error)
{
    *this = Scenario();
    m_source = source;
    const QString unknown =
        unknownKey(document, {QStringLiteral("description"), QStringLiteral("system"), QStringLiteral("users"),
                              QStringLiteral("processes"), QStringLiteral("appContainers"), QStringLiteral("ownerRows"),
                              QStringLiteral("timeline"), QStringLiteral("environment"), QStringLiteral("files"),
                              QStringLiteral("networks"), QStringLiteral("activeNetwork"), QStringLiteral("session")});
    // The unknown-key test comes first; each later step runs only while ok holds, so m_error keeps
    // the message of the first failure.
    bool ok = unknown.isEmpty() || fail(unknown, QStringLiteral("unknown key"));
    ok = ok && readSystem(document.value(QStringLiteral("system")));
    ok = ok && readUsers(document.value(QStringLiteral("users")));
    // Networks come before activeNetwork and the timeline, which look up network names; users come
    // before app containers, processes and the session, which accept user names.
    ok = ok && readNetworks(document.value(QStringLiteral("networks")));
    ok = ok && readActiveNetwork(document.value(QStringLiteral("activeNetwork")));
    ok = ok && readAppContainers(document.value(QStringLiteral("appContainers")));
    ok = ok && readEnvironment(document.value(QStringLiteral("environment")));
    ok = ok && readFiles(document.value(QStringLiteral("files")));
    // Processes come after system (a 64-bit process is refused on the architecture that "x86"
    // sets) and before resolveContainers, which matches their packages against the containers read
    // above.
    ok = ok && readProcesses(document.value(QStringLiteral("processes")));
    ok = ok && resolveContainers();
    // The session comes after processes because its pid and thread id must avoid theirs; owner
    // rows and the timeline come last because readLocalEnd checks pids and services.
    ok = ok && readSession(document.value(QStringLiteral("session")));
    ok = ok && readOwnerRows(document.value(QStringLiteral("ownerRows")));
    ok = ok && readTimeline(document.value(QStringLiteral("timeline")));
    if (!ok) {
        *error = m_error;
        // A failed parse leaves an empty scenario, keeping only the source.
        const QString source = m_source;
        *this = Scenario();
        m_source = source;
        return false;
    }
    return true;
}

bool Scenario::readSystem(const QJsonValue& value)
{
    // Each reader treats a missing key as nothing to read, leaving the defaults of an empty
    // scenario in place.
    if (value.isUndefined())
        return true;
    const QString where = QStringLiteral("system");
    if (!isObject(value, where,
                  {QStringLiteral("version"), QStringLiteral("servicePack"), QStringLiteral("build"),
                   QStringLiteral("architecture")}))
        return false;
    const QJsonObject o = value.toObject();
    if (o.contains(QStringLiteral("version"))) {
        // One to three digits on each side: "10.0" gives major 10 and minor 0, while "10" and
        // "10.0.1" fail.
        static const QRegularExpression form(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})$"));
        const QRegularExpressionMatch m = form.match(o.value(QStringLiteral("version")).toString());
        if (!m.hasMatch())
            return fail(where + QStringLiteral(".version"), QStringLiteral("must be \"major.minor\", as \"10.0\""));
        m_majorVersion = m.captured(1).toUInt();
        m_minorVersion = m.captured(2).toUInt();
    }
    if (o.contains(QStringLiteral("servicePack"))) {
        double n = 0;
        // The service pack must lie from 0 to 255.
        if (!wholeNumber(o.value(QStringLiteral("servicePack")), 0, 255, &n))
            return fail(where + QStringLiteral(".servicePack"), QStringLiteral("must be a whole number"));
        m_servicePack = quint32(n);
    }
    if (o.contains(QStringLiteral("build"))) {
        double n = 0;
        // The build must lie from 0 to 999999.
        if (!wholeNumber(o.value(QStringLiteral("build")), 0, 999999, &n))
            return fail(where + QStringLiteral(".build"), QStringLiteral("must be a whole number up to 999999"));
        m_buildNumber = quint32(n);
    }
    if (o.contains(QStringLiteral("architecture"))) {
        static const QHash<QString, quint16> names{{QStringLiteral("x86"), 0},
                                                   {QStringLiteral("x64"), 9},
                                                   {QStringLiteral("amd64"), 9},
                                                   {QStringLiteral("arm64"), 12}};
        // Lower-cased first, so "X64" is accepted; "x64" and "amd64" map to the same value.
        const QString name = o.value(QStringLiteral("architecture")).toString().toLower();
        if (!names.contains(name))
            return fail(where + QStringLiteral(".architecture"),
                        QStringLiteral("must be \"x86\", \"x64\" or \"arm64\""));
        m_architecture = names.value(name);
    }
    return true;
}

bool Scenario::readUsers(const QJsonValue& value)
{
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return fail(QStringLiteral("users"), QStringLiteral("must be an object of user names and SIDs"));
    const QJsonObject o = value.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        // A SID, or {"sid": ..., "uid": n} for a user whose local uid the service maps to that SID.
        const QString where = QStringLiteral("users.") + it.key();
        const bool detailed = it.value().isObject();
        const QJsonObject user = it.value().toObject();
        // The plain form is read as the SID itself; in the object form a missing or non-text sid
        // reads as empty and fails isSidText.
        const QString sid = (detailed ? user.value(QStringLiteral("sid")) : it.value()).toString();
        // One message covers both a bad SID and an object with keys other than sid and uid.
        if (!isSidText(sid) ||
            (detailed && !unknownKey(user, {QStringLiteral("sid"), QStringLiteral("uid")}).isEmpty()))
            return fail(where, QStringLiteral("is not a SID (\"S-1-5-21-...\") nor {\"sid\": SID, \"uid\": number}"));
        if (detailed && user.contains(QStringLiteral("uid"))) {
            double uid = 0;
            // The uid must lie from 1 to 4294967294, which leaves out 0 and the all-ones value.
            if (!wholeNumber(user.value(QStringLiteral("uid")), 1, 4294967294.0, &uid))
                return fail(where + QStringLiteral(".uid"), QStringLiteral("must be a uid from 1 to 4294967294"));
            // Two users cannot share a uid; m_accounts maps each uid to its SID for addAccount in
            // install.
            if (m_accounts.contains(quint32(uid)))
                return fail(where + QStringLiteral(".uid"), QStringLiteral("is given to another user"));
            m_accounts.insert(quint32(uid), sid);
        }
        // Each user, with or without a uid, names a SID, so userSid can later turn the user name
        // into it.
        m_users.insert(it.key(), sid);
    }
    return true;
}

bool Scenario::userSid(const QJsonValue& value, const QString& where, QString* sid)
{
    const QString text = value.toString();
    // A missing, empty or non-text value fails here.
    if (!value.isString() || text.isEmpty())
        return fail(where, QStringLiteral("missing (a user name or a SID)"));
    // User names are looked up before literal SIDs, so a name that also parses as a SID resolves
    // to that user's SID.
    if (m_users.contains(text)) {
        *sid = m_users.value(text);
        return true;
    }
    if (isSidText(text)) {
        *sid = text;
        return true;
    }
    return fail(where, QStringLiteral("unknown user \"%1\"").arg(text));
}

bool Scenario::readAppContainers(const QJsonValue& value)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return fail(QStringLiteral("appContainers"), QStringLiteral("must be an array"));
    const QJsonArray list = value.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString where = at(QStringLiteral("appContainers"), i);
        if (!isObject(list.at(i), where,
                      {QStringLiteral("user"), QStringLiteral("sid"), QStringLiteral("moniker"),
                       QStringLiteral("displayName"), QStringLiteral("splash")}))
            return false;
        const QJsonObject o = list.at(i).toObject();
        ScenarioAppContainer c;
        // The user is optional; without it userSid stays empty and the container is installed
        // machine wide.
        if (o.contains(QStringLiteral("user")) &&
            !userSid(o.value(QStringLiteral("user")), where + QStringLiteral(".user"), &c.userSid))
            return false;
        c.sid = o.value(QStringLiteral("sid")).toString();
        // Both the app-container prefix and a SID that converts are required.
        if (!c.sid.startsWith(QLatin1String("S-1-15-2-")) || !isSidText(c.sid))
            return fail(where + QStringLiteral(".sid"),
                        QStringLiteral("must be an app container SID (\"S-1-15-2-...\")"));
        // Lower-cased so it can match the lower-case family key that resolveContainers derives
        // from package names.
        c.moniker = o.value(QStringLiteral("moniker")).toString().toLower();
        if (c.moniker.isEmpty())
            return fail(where + QStringLiteral(".moniker"), QStringLiteral("missing"));
        if (!readAppContainerDescription(o, where, &c))
            return false;
        m_appContainers.append(c);
    }
    return true;
}

bool Scenario::readAppContainerDescription(const QJsonObject& o, const QString& where, ScenarioAppContainer* c)
{
    const QJsonValue display = o.value(QStringLiteral("displayName"));
    // The display name is optional, but when present it must be text.
    if (!display.isUndefined() && !display.isString())
        return fail(where + QStringLiteral(".displayName"), QStringLiteral("must be a text"));
    c->displayName = display.toString();
    const QJsonValue splash = o.value(QStringLiteral("splash"));
    if (splash.isUndefined())
        return true;
    if (!splash.isArray())
        return fail(where + QStringLiteral(".splash"), QStringLiteral("must be an array"));
    const QJsonArray images = splash.toArray();
    for (int i = 0; i < images.size(); ++i) {
        const QString iw = at(where + QStringLiteral(".splash"), i);
        if (!isObject(images.at(i), iw,
                      {QStringLiteral("image"), QStringLiteral("backgroundColor"), QStringLiteral("appName"),
                       QStringLiteral("messageText")}))
            return false;
        const QJsonObject io = images.at(i).toObject();
        AppContainerSplashImage image;
        // Only image is required; the other splash fields read as empty when missing or not text.
        image.image = io.value(QStringLiteral("image")).toString();
        image.backgroundColor = io.value(QStringLiteral("backgroundColor")).toString();
        image.appName = io.value(QStringLiteral("appName")).toString();
        image.messageText = io.value(QStringLiteral("messageText")).toString();
        if (image.image.isEmpty())
            return fail(iw + QStringLiteral(".image"), QStringLiteral("missing"));
        c->splash.append(image);
    }
    return true;
}

bool Scenario::readEnvironment(const QJsonValue& value)
{
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return fail(QStringLiteral("environment"), QStringLiteral("must be an object of variables and values"));
    // A variable name is non-empty and contains neither "%" nor "=".
    static const QRegularExpression name(QStringLiteral("^[^%=]+$"));
    const QJsonObject o = value.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QString where = QStringLiteral("environment.") + it.key();
        if (!name.match(it.key()).hasMatch())
            return fail(where, QStringLiteral("is not a variable name"));
        if (!it.value().isString() && !it.value().isNull())
            return fail(where, QStringLiteral("must be a text, or null to remove the variable"));
        // JSON null is stored as a null QString, which setEnvironmentVariable takes as removal.
        // The list keeps the object's iteration order for install.
        m_environment.append(qMakePair(it.key(), it.value().isNull() ? QString() : it.value().toString()));
    }
    return true;
}

bool Scenario::readFiles(const QJsonValue& value)
{
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return fail(QStringLiteral("files"), QStringLiteral("must be an object of executable paths"));
    // A full drive path that does not end in a backslash: "C:\Tools\app.exe" passes, "C:\Tools\"
    // and "\\server\share\app.exe" fail.
    static const QRegularExpression drivePath(QStringLiteral("^[A-Za-z]:\\\\.*[^\\\\]$"));
    static const QRegularExpression hex4(QStringLiteral("^[0-9A-Fa-f]{4}$"));
    const QJsonObject o = value.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QString where = QStringLiteral("files.") + it.key();
        if (!drivePath.match(it.key()).hasMatch())
            return fail(where, QStringLiteral("must be the full path of a file (\"C:\\...\\name.exe\")"));
        if (!isObject(it.value(), where,
                      {QStringLiteral("FileDescription"), QStringLiteral("ProductName"), QStringLiteral("language"),
                       QStringLiteral("codePage"), QStringLiteral("icon")}))
            return false;
        const QJsonObject fo = it.value().toObject();
        ScenarioFile file;
        file.path = it.key();
        file.fileDescription = fo.value(QStringLiteral("FileDescription")).toString();
        file.productName = fo.value(QStringLiteral("ProductName")).toString();
        // Each of the two, when given, must be four hex digits and is stored in lower case, e.g.
        // "04B0" becomes "04b0".
        for (const char* key : {"language", "codePage"}) {
            const QJsonValue v = fo.value(QLatin1String(key));
            if (v.isUndefined())
                continue;
            if (!hex4.match(v.toString()).hasMatch())
                return fail(where + QLatin1Char('.') + QLatin1String(key),
                            QStringLiteral("must be 4 hexadecimal digits, as \"0409\""));
            (qstrcmp(key, "language") == 0 ? file.language : file.codePage) = v.toString().toLower();
        }
        // A version resource exists when the object has any key besides icon: {"icon": ...} alone
        // gives false, while {"language": "0409"} alone gives true, with empty description and
        // product name.
        file.hasVersionResource = fo.size() > (fo.contains(QStringLiteral("icon")) ? 1 : 0);
        if (fo.contains(QStringLiteral("icon")) &&
            !readIcon(fo.value(QStringLiteral("icon")), where + QStringLiteral(".icon"), &file.icon))
            return false;
        m_files.append(file);
    }
    return true;
}

bool Scenario::readIcon(const QJsonValue& value, const QString& where, QByteArray* icon)
{
    constexpr qint64 maximumIconSize = 1024 * 1024;
    if (!value.isString() || value.toString().isEmpty())
        return fail(where, QStringLiteral("must be the path of a PNG file (relative to the scenario)"));
    // Resolved against the directory of the scenario file: scenario "/s/a.json" with icon
    // "img/x.png" reads "/s/img/x.png". An absolute path is left as it is.
    const QString path = QFileInfo(m_source).absoluteDir().absoluteFilePath(value.toString());
    // As the scenario itself: a regular file, never blocking on a FIFO, of bounded size.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(where,
                    QStringLiteral("%1 cannot be read (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat info;
    QFile file;
    // The tests are chained so every failure, including a failed QFile open, closes the descriptor
    // exactly once.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maximumIconSize ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(where, QStringLiteral("%1 cannot be read (not a regular file of at most 1 MiB)").arg(path));
    }
    const QByteArray content = boundedread::readAtMost(file, maximumIconSize);
    if (content.size() > maximumIconSize)
        return fail(where, QStringLiteral("%1 cannot be read (not a regular file of at most 1 MiB)").arg(path));
    // The content must begin with the eight-byte PNG signature.
    if (!content.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return fail(where, QStringLiteral("%1 is not a PNG file").arg(path));
    *icon = content;
    return true;
}

void Scenario::installCatalogue(MachineActivity& activity) const
{
    // Environment variables are set in the order the scenario listed them, so a later entry for
    // the same name wins.
    for (const auto& variable : m_environment)
        activity.setEnvironmentVariable(variable.first, variable.second);
    for (const ScenarioFile& file : m_files) {
        // Files with a version resource go through addVersionedFile; the others are added plain,
        // and either kind may also get an icon.
        if (file.hasVersionResource)
            activity.addVersionedFile(file.path, file.fileDescription, file.productName, file.language, file.codePage);
        else
            activity.addFile(file.path);
        if (!file.icon.isEmpty())
            activity.setFileIcon(file.path, file.icon);
    }
    // Describes each container in the current user's registrations, independent of the per-user or
    // machine-wide mappings that install adds.
    for (const ScenarioAppContainer& c : m_appContainers)
        activity.describeAppContainer(c.sid, c.moniker, c.displayName, c.splash);
}

bool Scenario::readProcesses(const QJsonValue& value)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return fail(QStringLiteral("processes"), QStringLiteral("must be an array"));
    static const QRegularExpression drivePath(QStringLiteral("^[A-Za-z]:\\\\.*[^\\\\]$"));
    const QJsonArray list = value.toArray();
    // Thread ids are collected across all processes, so the same id cannot appear in two
    // processes.
    QSet<quint32> threadIds;
    // Pairs of pid and service name; an empty name stands for a plain process that needs a thread.
    QList<QPair<quint32, QString>> threadless; // services and plain processes that need a thread given
    for (int i = 0; i < list.size(); ++i) {
        const QString where = at(QStringLiteral("processes"), i);
        if (!isObject(list.at(i), where,
                      {QStringLiteral("pid"), QStringLiteral("parent"), QStringLiteral("image"), QStringLiteral("user"),
                       QStringLiteral("bits"), QStringLiteral("commandLine"), QStringLiteral("services"),
                       QStringLiteral("threads"), QStringLiteral("package"), QStringLiteral("startsAt"),
                       QStringLiteral("endsAt")}))
            return false;
        const QJsonObject o = list.at(i).toObject();

        ScenarioProcess sp;
        SimProcess& p = sp.process;
        double n = 0;
        if (!wholeNumber(o.value(QStringLiteral("pid")), 1, 0xFFFFFFFFu, &n))
            return fail(where + QStringLiteral(".pid"), QStringLiteral("must be a positive whole number"));
        p.pid = quint32(n);
        // Pids are unique; m_processes also serves later readers as the set of known pids.
        if (m_processes.contains(p.pid))
            return fail(where + QStringLiteral(".pid"), QStringLiteral("%1 is used twice").arg(p.pid));
        if (o.contains(QStringLiteral("parent"))) {
            // The parent may be 0 and need not be a process of the scenario.
            if (!wholeNumber(o.value(QStringLiteral("parent")), 0, 0xFFFFFFFFu, &n))
                return fail(where + QStringLiteral(".parent"), QStringLiteral("must be a process id"));
            p.parentPid = quint32(n);
        }
        p.imagePath = o.value(QStringLiteral("image")).toString();
        if (!drivePath.match(p.imagePath).hasMatch())
            return fail(where + QStringLiteral(".image"),
                        QStringLiteral("must be the full path of an executable (\"C:\\...\\name.exe\")"));
        // The short name is everything after the last backslash: "C:\Tools\agent.exe" gives
        // "agent.exe".
        p.imageFileName = p.imagePath.mid(p.imagePath.lastIndexOf(QLatin1Char('\\')) + 1);
        // Without a commandLine key, the command line is the image path in double quotes.
        p.commandLine = o.contains(QStringLiteral("commandLine")) ? o.value(QStringLiteral("commandLine")).toString()
                                                                  : QLatin1Char('"') + p.imagePath + QLatin1Char('"');
        if (!userSid(o.value(QStringLiteral("user")), where + QStringLiteral(".user"), &p.userSid))
            return false;
        const QJsonValue bits = o.value(QStringLiteral("bits"));
        if (!bits.isUndefined() && bits != QJsonValue(32) && bits != QJsonValue(64))
            return fail(where + QStringLiteral(".bits"), QStringLiteral("must be 32 or 64"));
        // A missing bits value means 64.
        p.is64Bit = bits.toInt(64) == 64;
        // Architecture 0 is what "x86" sets in readSystem, which ran earlier; a 64-bit process
        // there is refused.
        if (p.is64Bit && m_architecture == 0)
            return fail(where + QStringLiteral(".bits"), QStringLiteral("a 32-bit system runs no 64-bit process"));

        for (const char* key : {"startsAt", "endsAt"}) {
            const QJsonValue t = o.value(QLatin1String(key));
            if (t.isUndefined())
                continue;
            double v = 0;
            if (!seconds(t, 0, &v))
                return fail(where + QLatin1Char('.') + QLatin1String(key), secondsProblem(0));
            (qstrcmp(key, "startsAt") == 0 ? sp.startsAt : sp.endsAt) = v;
        }
        // An endsAt that is not negative must be later than startsAt: startsAt 5 with endsAt 5
        // fails.
        if (sp.endsAt >= 0 && sp.endsAt <= sp.startsAt)
            return fail(where + QStringLiteral(".endsAt"), QStringLiteral("must come after startsAt"));

        const QJsonValue services = o.value(QStringLiteral("services"));
        if (!services.isUndefined() && !services.isArray())
            return fail(where + QStringLiteral(".services"), QStringLiteral("must be an array"));
        const QJsonArray serviceList = services.toArray();
        for (int s = 0; s < serviceList.size(); ++s) {
            const QJsonValue entry = serviceList.at(s);
            // A service entry is either its name or an object with name and an optional
            // displayName; a plain name has no display name.
            const QString name =
                entry.isObject() ? entry.toObject().value(QStringLiteral("name")).toString() : entry.toString();
            const QString display = entry.toObject().value(QStringLiteral("displayName")).toString();
            if (name.isEmpty())
                return fail(at(where + QStringLiteral(".services"), s),
                            QStringLiteral("must be a service name or {\"name\", \"displayName\"}"));
            sp.services.append(qMakePair(name, display));
        }

        const QJsonValue threads = o.value(QStringLiteral("threads"));
        if (!threads.isUndefined() && !threads.isArray())
            return fail(where + QStringLiteral(".threads"), QStringLiteral("must be an array"));
        const QJsonArray threadList = threads.toArray();
        QSet<QString> threadedServices;
        for (int t = 0; t < threadList.size(); ++t) {
            const QString tw = at(where + QStringLiteral(".threads"), t);
            const QJsonValue entry = threadList.at(t);
            // A thread entry is either the thread id or an object with tid and an optional
            // service.
            const QJsonValue tid = entry.isObject() ? entry.toObject().value(QStringLiteral("tid")) : entry;
            if (!wholeNumber(tid, 1, 0xFFFFFFFFu, &n))
                return fail(tw, QStringLiteral("must be a thread id or {\"tid\", \"service\"}"));
            if (threadIds.contains(quint32(n)))
                return fail(tw, QStringLiteral("thread id %1 is used twice").arg(quint32(n)));
            threadIds.insert(quint32(n));
            // The environment block address is the thread id times 0x10000: tid 7 gives 0x70000;
            // the service tag starts at 0.
            SimThread thread{quint32(n), 0x10000 * quint64(n), 0};
            const QString service = entry.toObject().value(QStringLiteral("service")).toString();
            if (!service.isEmpty()) {
                // Services are read before threads, so hosts sees the full list of this process.
                if (!sp.hosts(service))
                    return fail(tw + QStringLiteral(".service"),
                                QStringLiteral("\"%1\" is not among the process's services").arg(service));
                threadedServices.insert(service);
            }
            p.threads.insert(thread.tid, thread);
            if (!service.isEmpty())
                sp.threadServices.insert(thread.tid, service);
        }
        // Each hosted service that no listed thread names is queued to get a thread of its own.
        for (const auto& s : qAsConst(sp.services)) {
            if (!threadedServices.contains(s.first))
                threadless.append(qMakePair(p.pid, s.first));
        }
        // A process with neither services nor threads is queued for one plain thread; a process
        // with threads but no services gets none added.
        if (sp.services.isEmpty() && p.threads.isEmpty())
            threadless.append(qMakePair(p.pid, QString()));

        const QJsonValue package = o.value(QStringLiteral("package"));
        if (!package.isUndefined()) {
            const QJsonObject po = package.toObject();
            p.packageFullName = po.value(QStringLiteral("fullName")).toString();
            // The application id defaults to "App"; the fullName is required.
            p.applicationId = po.value(QStringLiteral("applicationId")).toString(QStringLiteral("App"));
            // The values are read before the type test, but a non-object package reads as an empty
            // fullName, so it fails here either way.
            if (!package.isObject() || p.packageFullName.isEmpty())
                return fail(where + QStringLiteral(".package"),
                            QStringLiteral("must be {\"fullName\", \"applicationId\"} with a package full name"));
        }
        m_processes.insert(p.pid, sp);
    }

    // Threads the file does not name: one per hosted service, or one for a plain process, with the first
    // free ids above the process id. Taken ids remember where the search went on past them, so a run of
    // consecutive pids is walked once, not once per process.
    QHash<quint32, quint32> skip; // a taken id -> an id not above the first free one after it
    // Example with processes 100, 101 and 102 and no threads: for 100 the search from 101 walks
    // 101 and 102, finds 103 and records both as skipping to 103. For 101 the search from 102
    // jumps to 103, which is now taken, and then finds 104.
    const auto firstFree = [&](quint32 id) {
        QVarLengthArray<quint32, 16> walked;
        while (threadIds.contains(id) || m_processes.contains(id)) {
            walked.append(id);
            id = skip.value(id, id + 1);
        }
        for (const quint32 w : walked)
            skip.insert(w, id);
        return id;
    };
    // This runs after every process is read, so the search sees the explicit thread ids and pids
    // of later processes too.
    for (const auto& need : qAsConst(threadless)) {
        ScenarioProcess& sp = m_processes[need.first];
        SimProcess& p = sp.process;
        // The search starts just above the process's own pid.
        const quint32 tid = firstFree(p.pid + 1);
        // The new id is marked taken at once, so the next search goes past it.
        threadIds.insert(tid);
        p.threads.insert(tid, SimThread{tid, 0x10000 * quint64(tid), 0});
        if (!need.second.isEmpty())
            sp.threadServices.insert(tid, need.second);
    }
    return true;
}

bool Scenario::resolveContainers()
{
    for (auto it = m_processes.begin(); it != m_processes.end(); ++it) {
        const SimProcess& p = it->process;
        if (p.packageFullName.isEmpty())
            continue;
        const QString family = familyKey(p.packageFullName);
        for (const ScenarioAppContainer& c : qAsConst(m_appContainers)) {
            // A container with no user matches any user; when several match, the last one in the
            // list wins.
            if (c.moniker == family && (c.userSid.isEmpty() || c.userSid == p.userSid))
                it->containerSid = c.sid;
        }
        // A packaged process with no matching container makes the whole scenario fail.
        if (it->containerSid.isEmpty())
            return fail(QStringLiteral("process %1").arg(p.pid),
                        QStringLiteral("no app container has the moniker \"%1\" for its user").arg(family));
    }
    return true;
}

bool Scenario::readOwnerRows(const QJsonValue& value)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return fail(QStringLiteral("ownerRows"), QStringLiteral("must be an array"));
    const QJsonArray list = value.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString where = at(QStringLiteral("ownerRows"), i);
        if (!isObject(list.at(i), where,
                      {QStringLiteral("protocol"), QStringLiteral("local"), QStringLiteral("pid"),
                       QStringLiteral("service")}))
            return false;
        ScenarioOwnerRow row;
        // Owner rows use the same protocol, local, pid and service rules as timeline entries.
        if (!readLocalEnd(list.at(i).toObject(), where, &row.tcp, &row.localAddress, &row.localPort, &row.pid,
                          &row.service))
            return false;
        m_ownerRows.append(row);
    }
    return true;
}

bool Scenario::readTimeline(const QJsonValue& value)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return fail(QStringLiteral("timeline"), QStringLiteral("must be an array"));
    const QJsonArray list = value.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QString where = at(QStringLiteral("timeline"), i);
        // An entry with a "network" key is a network change and goes to readNetworkChange; all
        // other entries are connection activities.
        if (list.at(i).toObject().contains(QStringLiteral("network"))) {
            if (!readNetworkChange(list.at(i).toObject(), where))
                return false;
            continue;
        }
        // A non-object entry reads as an empty object above, so it ends up here and fails as not
        // an object.
        if (!isObject(list.at(i), where,
                      {QStringLiteral("at"), QStringLiteral("every"), QStringLiteral("count"), QStringLiteral("pid"),
                       QStringLiteral("service"), QStringLiteral("protocol"), QStringLiteral("direction"),
                       QStringLiteral("local"), QStringLiteral("remote"), QStringLiteral("transfers"),
                       QStringLiteral("closeAfter")}))
            return false;
        const QJsonObject o = list.at(i).toObject();
        ScenarioActivity a;
        if (!seconds(o.value(QStringLiteral("at")), 0, &a.at))
            return fail(where + QStringLiteral(".at"), secondsProblem(0));
        // The interval is at least 0.01 seconds; every alone sets count to -1, and a count given
        // with it replaces that.
        if (o.contains(QStringLiteral("every"))) {
            if (!seconds(o.value(QStringLiteral("every")), 0.01, &a.every))
                return fail(where + QStringLiteral(".every"), secondsProblem(0.01));
            a.count = -1;
        }
        if (o.contains(QStringLiteral("count"))) {
            double n = 0;
            if (!wholeNumber(o.value(QStringLiteral("count")), 1, 1e9, &n))
                return fail(where + QStringLiteral(".count"), QStringLiteral("must be a whole number (1 or more)"));
            // A count of 1 needs no interval; more repetitions do.
            if (n > 1 && a.every == 0)
                return fail(where + QStringLiteral(".count"), QStringLiteral("repetitions need \"every\""));
            a.count = int(n);
        }
        if (!readLocalEnd(o, where, &a.tcp, &a.localAddress, &a.localPort, &a.pid, &a.service))
            return false;
        // A missing direction means outbound.
        const QString direction = o.value(QStringLiteral("direction")).toString(QStringLiteral("out"));
        if (direction != QLatin1String("out") && direction != QLatin1String("in"))
            return fail(where + QStringLiteral(".direction"), QStringLiteral("must be \"out\" or \"in\""));
        a.inbound = direction == QLatin1String("in");
        if (!endpoint(o.value(QStringLiteral("remote")), &a.remoteAddress, &a.remotePort))
            return fail(where + QStringLiteral(".remote"), QStringLiteral("must be \"address:port\""));
        // Both ends must be of one family: an IPv4 local end with an IPv6 remote end fails.
        if (a.localAddress.protocol() != a.remoteAddress.protocol())
            return fail(where, QStringLiteral("local and remote addresses are of different families"));
        if (o.contains(QStringLiteral("closeAfter"))) {
            if (!seconds(o.value(QStringLiteral("closeAfter")), 0, &a.closeAfter))
                return fail(where + QStringLiteral(".closeAfter"), secondsProblem(0));
        }
        const QJsonValue transfers = o.value(QStringLiteral("transfers"));
        if (!transfers.isUndefined() && !transfers.isArray())
            return fail(where + QStringLiteral(".transfers"), QStringLiteral("must be an array"));
        const QJsonArray steps = transfers.toArray();
        for (int s = 0; s < steps.size(); ++s) {
            const QString sw = at(where + QStringLiteral(".transfers"), s);
            if (!isObject(steps.at(s), sw,
                          {QStringLiteral("send"), QStringLiteral("receive"), QStringLiteral("after")}))
                return false;
            const QJsonObject so = steps.at(s).toObject();
            double n = 0;
            ScenarioTransfer t;
            t.send = so.contains(QStringLiteral("send"));
            const QJsonValue bytes = so.value(t.send ? QStringLiteral("send") : QStringLiteral("receive"));
            // Exactly one of send and receive must be present, with a whole number of bytes from 0
            // to 4294967295: {"send": 512} passes, {"send": 1, "receive": 2} and {} fail.
            if (so.contains(QStringLiteral("send")) == so.contains(QStringLiteral("receive")) ||
                !wholeNumber(bytes, 0, 0xFFFFFFFFu, &n))
                return fail(sw, QStringLiteral("must be {\"send\": bytes} or {\"receive\": bytes}"));
            t.bytes = quint32(n);
            // The delay before the transfer is optional and follows the seconds rules.
            if (so.contains(QStringLiteral("after"))) {
                if (!seconds(so.value(QStringLiteral("after")), 0, &t.after))
                    return fail(sw + QStringLiteral(".after"), secondsProblem(0));
            }
            a.transfers.append(t);
        }
        m_timeline.append(a);
    }
    return true;
}

bool Scenario::readNetworks(const QJsonValue& value)
{
    if (value.isUndefined())
        return true;
    if (!value.isObject())
        return fail(QStringLiteral("networks"), QStringLiteral("must be an object of network names"));
    static const QHash<QString, quint32> types{{QStringLiteral("ethernet"), InterfaceTypeEthernet},
                                               {QStringLiteral("wifi"), InterfaceTypeWireless},
                                               {QStringLiteral("ppp"), InterfaceTypePpp},
                                               {QStringLiteral("tunnel"), InterfaceTypeTunnel}};
    // Each network has an adapter of its own, named by a GUID that stays the same for the same name.
    static const QUuid adapterNamespace(QStringLiteral("{6f1d0c52-3b7e-4a39-9d0e-5c2a8b4e7f31}"));
    const QJsonObject o = value.toObject();
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        const QString where = QStringLiteral("networks.") + it.key();
        // An empty key is refused since the key names the network everywhere else.
        if (it.key().isEmpty())
            return fail(QStringLiteral("networks"), QStringLiteral("a network needs a name"));
        if (!isObject(it.value(), where,
                      {QStringLiteral("type"), QStringLiteral("name"), QStringLiteral("mac"), QStringLiteral("ssid"),
                       QStringLiteral("bssid"), QStringLiteral("cost")}))
            return false;
        const QJsonObject no = it.value().toObject();
        ScenarioNetwork n;
        n.key = it.key();
        AdapterAddress& adapter = n.network.adapter;
        // A name-based UUID: the same key gives the same adapter GUID on every load, and different
        // keys give different ones.
        adapter.adapterName = QUuid::createUuidV5(adapterNamespace, it.key()).toString();

        const QString type = no.value(QStringLiteral("type")).toString();
        if (!types.contains(type))
            return fail(where + QStringLiteral(".type"),
                        QStringLiteral("must be \"ethernet\", \"wifi\", \"ppp\" or \"tunnel\""));
        adapter.interfaceType = types.value(type);
        // Wireless follows from the type alone.
        n.network.wireless = adapter.interfaceType == InterfaceTypeWireless;

        const QJsonValue name = no.value(QStringLiteral("name"));
        if (!name.isUndefined() && (!name.isString() || name.toString().isEmpty()))
            return fail(where + QStringLiteral(".name"), QStringLiteral("must be a text"));
        // Without a name, the adapter's friendly name is the key.
        adapter.friendlyName = name.toString(it.key());

        for (const char* key : {"mac", "bssid"}) {
            const QJsonValue v = no.value(QLatin1String(key));
            if (v.isUndefined())
                continue;
            const QByteArray address = hardwareAddress(v);
            if (address.isEmpty())
                return fail(where + QLatin1Char('.') + QLatin1String(key),
                            QStringLiteral("must be a hardware address, as \"00:11:22:33:44:55\""));
            (qstrcmp(key, "mac") == 0 ? adapter.physicalAddress : n.network.bssid) = address;
        }
        const QJsonValue ssid = no.value(QStringLiteral("ssid"));
        if (n.network.wireless) {
            const QString text = ssid.toString();
            bool latin1 = true;
            // Every character must fit in one byte, so 32 characters make at most 32 bytes after
            // toLatin1.
            for (const QChar c : text)
                latin1 = latin1 && c.unicode() <= 0xFF;
            if (!ssid.isString() || text.isEmpty() || text.size() > 32 || !latin1)
                return fail(where + QStringLiteral(".ssid"),
                            QStringLiteral("must be the network's name (1 to 32 Latin-1 characters)"));
            n.network.ssid = text.toLatin1();
        } else {
            // A network of any other type may not carry ssid or bssid.
            for (const char* key : {"ssid", "bssid"}) {
                if (no.contains(QLatin1String(key)))
                    return fail(where + QLatin1Char('.') + QLatin1String(key),
                                QStringLiteral("only a \"wifi\" network has one"));
            }
        }
        if (no.contains(QStringLiteral("cost")) &&
            !connectionCost(no.value(QStringLiteral("cost")), where + QStringLiteral(".cost"), &n.network.cost))
            return false;
        m_networks.append(n);
    }
    return true;
}

bool Scenario::connectionCost(const QJsonValue& value, const QString& where, quint32* cost)
{
    static const QHash<QString, quint32> levels{{QStringLiteral("unrestricted"), CostUnrestricted},
                                                {QStringLiteral("fixed"), CostFixed},
                                                {QStringLiteral("variable"), CostVariable},
                                                {QStringLiteral("unknown"), CostUnknown}};
    static const QHash<QString, quint32> conditions{{QStringLiteral("roaming"), CostRoaming},
                                                    {QStringLiteral("overDataLimit"), CostOverDataLimit},
                                                    {QStringLiteral("approachingDataLimit"), CostApproachingDataLimit},
                                                    {QStringLiteral("congested"), CostCongested}};
    const QString problem =
        QStringLiteral("must be \"unrestricted\", \"fixed\", \"variable\" or \"unknown\", or a list of one of them "
                       "with any of \"roaming\", \"overDataLimit\", \"approachingDataLimit\", \"congested\"");
    // The text form takes a level only: "roaming" alone fails.
    if (value.isString()) {
        if (!levels.contains(value.toString()))
            return fail(where, problem);
        *cost = levels.value(value.toString());
        return true;
    }
    if (!value.isArray())
        return fail(where, problem);
    // The list form ORs all words together and counts the levels: ["variable", "roaming"] gives
    // CostVariable with CostRoaming; a repeated condition changes nothing.
    int levelCount = 0;
    quint32 result = 0;
    const QJsonArray words = value.toArray();
    for (const QJsonValue& word : words) {
        const QString text = word.toString();
        if (levels.contains(text)) {
            ++levelCount;
            result |= levels.value(text);
        } else if (conditions.contains(text)) {
            result |= conditions.value(text);
        } else {
            return fail(where, problem);
        }
    }
    // Exactly one level is required: ["roaming"] and ["fixed", "variable"] both fail.
    if (levelCount != 1)
        return fail(where, problem);
    *cost = result;
    return true;
}

bool Scenario::networkIndex(const QJsonValue& value, const QString& where, bool nullAllowed, int* index)
{
    // Null means offline, given as index -1, and only where the caller allows it.
    if (value.isNull() && nullAllowed) {
        *index = -1;
        return true;
    }
    // Object keys are unique, so at most one network matches the name.
    for (int i = 0; value.isString() && i < m_networks.size(); ++i) {
        if (m_networks.at(i).key == value.toString()) {
            *index = i;
            return true;
        }
    }
    const QString problem = value.isString()
                                ? QStringLiteral("\"%1\" is not a network of \"networks\"").arg(value.toString())
                                : QStringLiteral("must name a network of \"networks\"");
    return fail(where, nullAllowed ? problem + QStringLiteral(" (null: offline)") : problem);
}

bool Scenario::readActiveNetwork(const QJsonValue& value)
{
    // The starting network must be named; null is refused here, and only timeline changes can take
    // the machine offline.
    return value.isUndefined() || networkIndex(value, QStringLiteral("activeNetwork"), false, &m_activeNetwork);
}

bool Scenario::readNetworkChange(const QJsonObject& o, const QString& where)
{
    // A network change may carry only at and network.
    const QString unknown = unknownKey(o, {QStringLiteral("at"), QStringLiteral("network")});
    if (!unknown.isEmpty())
        return fail(where + QLatin1Char('.') + unknown, QStringLiteral("unknown key (a network change has \"at\" and "
                                                                       "\"network\")"));
    ScenarioNetworkChange change;
    if (!seconds(o.value(QStringLiteral("at")), 0, &change.at))
        return fail(where + QStringLiteral(".at"), secondsProblem(0));
    if (!networkIndex(o.value(QStringLiteral("network")), where + QStringLiteral(".network"), true, &change.network))
        return false;
    // Changes are stored in file order; NetworkPlayback sorts them by time.
    m_networkChanges.append(change);
    return true;
}

bool Scenario::readSession(const QJsonValue& value)
{
    if (value.isUndefined())
        return true;
    if (!isObject(value, QStringLiteral("session"), {QStringLiteral("user")}))
        return false;
    SimProcess& p = m_sessionProcess;
    // The session names its user, either a user name or a SID.
    if (!userSid(value.toObject().value(QStringLiteral("user")), QStringLiteral("session.user"), &p.userSid))
        return false;
    // The program's own process, with an id and a thread id no process of the scenario uses.
    QSet<quint32> taken;
    for (const ScenarioProcess& sp : qAsConst(m_processes)) {
        taken.insert(sp.process.pid);
        for (const SimThread& t : sp.process.threads)
            taken.insert(t.tid);
    }
    // Steps by two so both pid and pid + 1 are free: if 0x1000 is taken by the scenario, 0x1002 is
    // tried next.
    quint32 pid = 0x1000;
    while (taken.contains(pid) || taken.contains(pid + 1))
        pid += 2;
    p.pid = pid;
    p.imagePath = QStringLiteral("C:\\Program Files\\Lorvanta\\Lorvanta.exe");
    p.imageFileName = QStringLiteral("Lorvanta.exe");
    p.commandLine = QLatin1Char('"') + p.imagePath + QLatin1Char('"');
    // The single thread uses pid + 1, which the search above left free.
    p.threads.insert(pid + 1, SimThread{pid + 1, 0x10000 * quint64(pid + 1), 0});
    return true;
}

void Scenario::install(MachineActivity& activity) const
{
    // Networks are set only when the scenario has any, so a scenario without them leaves the
    // machine's networks as they are.
    if (!m_networks.isEmpty()) {
        QList<SimNetwork> networks;
        for (const ScenarioNetwork& n : m_networks)
            networks.append(n.network);
        activity.setNetworks(networks, m_activeNetwork);
    }
    // A pid of 0 means readSession found no session key.
    if (m_sessionProcess.pid != 0)
        activity.setCurrentProcess(m_sessionProcess);
    // Version, build and architecture are always applied, from the scenario or from the defaults
    // of an empty scenario.
    activity.setVersion(m_majorVersion, m_minorVersion, m_servicePack);
    activity.setBuildNumber(m_buildNumber);
    activity.setArchitecture(m_architecture);
    // Each user given a uid becomes a local account mapped to its SID.
    for (auto it = m_accounts.constBegin(); it != m_accounts.constEnd(); ++it)
        activity.addAccount(it.key(), it.value());
    // Container mappings go in before the catalogue describes the containers.
    for (const ScenarioAppContainer& c : m_appContainers)
        activity.addAppContainer(c.userSid, c.sid, c.moniker);
    installCatalogue(activity);
    for (const ScenarioProcess& sp : m_processes) {
        // Display names are added for the services of every process, including those that start
        // later.
        for (const auto& s : sp.services) {
            if (!s.second.isEmpty())
                activity.addService(s.first, s.second);
        }
        // A process with startsAt above 0 is not put on the machine here.
        if (sp.startsAt > 0)
            continue;
        // The process goes in without threads, and each thread is then added through addThread,
        // which gives a thread with a service its service tag.
        SimProcess p = sp.process;
        p.threads.clear();
        activity.addProcess(p);
        for (const SimThread& t : sp.process.threads)
            activity.addThread(p.pid, t.tid, t.tebBase, sp.threadServices.value(t.tid));
    }
    // Rows from "ownerRows" carry no remote end.
    for (const ScenarioOwnerRow& row : m_ownerRows)
        activity.addOwnerRow(row.tcp, row.localAddress, row.localPort, row.pid, row.service);
    // The local end of every connection a service opens belongs to that service.
    for (const ScenarioActivity& a : m_timeline) {
        // For a service's connection the row includes the remote end as well; connections of a
        // plain process add no row.
        if (!a.service.isEmpty())
            activity.addOwnerRow(a.tcp, a.localAddress, a.localPort, a.pid, a.service, a.remoteAddress, a.remotePort);
    }
}

} // namespace sim
} // namespace platform
