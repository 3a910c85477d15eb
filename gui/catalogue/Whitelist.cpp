/*
 * Builds and queries the default application list. The constructor adds one whole-subject literal
 * pattern per essential component. loadFile checks and reads a file, then hands the bytes to
 * loadData, which parses applist/application elements. Each identifier goes to addEntry, which
 * compiles the text from patternFor into a case-insensitive expression. match returns the first
 * entry found, so built-ins win over file entries. updateBundleDefaults applies the match on a
 * bundle's name, else the ORed matches of its components' application ids.
 */
#include "gui/catalogue/Whitelist.h"

#include <QFile>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/catalogue/ApplicationBundle.h"
#include "logging/Logging.h"
#include "platform/EssentialComponents.h"
#include "platform/Platform.h"
#include "platform/SystemEnvironment.h"
#include "platform/posix/BoundedRead.h"

namespace {

// Bounds the work one file pattern may do on one subject, so that a pathological expression cannot stall
// the client (a match that hits the limit counts as no match).
const QString matchLimit = QStringLiteral("(*LIMIT_MATCH=100000)(*LIMIT_DEPTH=10000)");

// The comparison is case-insensitive; any other text, "yes" included, counts as false.
bool isTrue(const QString& text)
{
    const QString lower = text.toLower();
    return lower == QLatin1String("true") || lower == QLatin1String("1");
}

// The identifier's own text: "\", "(" and ")" made literal, the rest kept as an expression.
QString fileText(const QStringRef& text)
{
    // For example, C:\App(1)\.*\a.exe becomes C:\\App\(1\)\\.*\\a.exe: the ".*" and the "." of
    // ".exe" still act as expression syntax. The reserve covers the worst case, where every
    // character is escaped.
    QString result;
    result.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('(') || c == QLatin1Char(')'))
            result += QLatin1Char('\\');
        result += c;
    }
    return result;
}

} // namespace

// Built-ins are added before any file is loaded, so match() returns them ahead of any file entry
// for the same subject.
Whitelist::Whitelist()
{
    // The system's essential components, always allowed and never listed.
    for (const QString& identifier : platform::current().essentialComponents().identifiers())
        addEntry(identifier, true, true, true, true);
}

QString Whitelist::patternFor(const QString& identifier, bool builtIn)
{
    platform::SystemEnvironment& environment = platform::current().systemEnvironment();
    const auto literal = [builtIn](const QStringRef& text) {
        return builtIn ? QRegularExpression::escape(text.toString()) : fileText(text);
    };
    // Environment expansion as the system does it, with every inserted value escaped.
    QString pattern;
    int from = 0;
    // "%WINDIR%\a.exe" from a file, with WINDIR set to C:\Windows, becomes C\:\\Windows\\a.exe.
    // The value is escaped whole, and the rest goes through fileText.
    while (from < identifier.size()) {
        const int open = identifier.indexOf(QLatin1Char('%'), from);
        const int close = open < 0 ? -1 : identifier.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            pattern += literal(identifier.midRef(from));
            break;
        }
        pattern += literal(identifier.midRef(from, open - from));
        QString value;
        // An empty name (%%) or an unset variable keeps the opening % as text and resumes at the
        // closing one, which may open the next reference: "50%%WINDIR%" gives "50%" followed by
        // the expanded WINDIR.
        if (close > open + 1 && environment.value(identifier.mid(open + 1, close - open - 1), &value)) {
            pattern += QRegularExpression::escape(value);
            from = close + 1;
        } else {
            pattern += literal(identifier.midRef(open, close - open));
            from = close;
        }
    }
    // File patterns stay unanchored, so they match anywhere in the subject; built-ins must match
    // it whole.
    return builtIn ? QStringLiteral("^(?:%1)$").arg(pattern) : pattern;
}

void Whitelist::addEntry(const QString& identifier, bool hidden, bool allow, bool overrideUserAction, bool builtIn)
{
    // Loading continues and the caller sees no error for a skipped entry.
    if (identifier.size() > maxIdentifierLength) {
        qCWarning(lcCatalogue) << "Identifier too long, entry skipped" << identifier.size();
        return;
    }
    Entry entry;
    entry.text = patternFor(identifier, builtIn);
    // The match bounds are prepended only to file patterns; every pattern is case-insensitive.
    entry.pattern =
        QRegularExpression(builtIn ? entry.text : matchLimit + entry.text, QRegularExpression::CaseInsensitiveOption);
    // An invalid expression drops just this entry; the load still succeeds.
    if (!entry.pattern.isValid()) {
        qCWarning(lcCatalogue) << "Invalid pattern, entry skipped" << identifier << entry.pattern.errorString();
        return;
    }
    entry.pattern.optimize();
    entry.hidden = hidden;
    entry.allow = allow;
    entry.overrideUserAction = overrideUserAction;
    m_entries.append(entry);
}

bool Whitelist::loadFile(const QString& path, bool noFollow)
{
    // This is cleared first, so a failed load leaves loadedData() empty. Entries from earlier
    // loads and from the constructor are never removed, so each load appends.
    m_data.clear();
    if (path.isEmpty() || !QFile::exists(path)) {
        qCDebug(lcCatalogue) << "No file specified" << path;
        m_error = QStringLiteral("No file specified");
        m_errorLine = m_errorColumn = 0;
        return false;
    }
    // Opened without blocking (a FIFO must not stall the client) and checked on the open descriptor.
    const QByteArray native = QFile::encodeName(path);
    // With noFollow, O_NOFOLLOW makes open fail on a symbolic link as the last component, which is
    // reported as "Unable to open file".
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0));
    QString refusal;
    struct stat st = {};
    if (fd < 0)
        refusal = QStringLiteral("Unable to open file");
    else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = QStringLiteral("Not a regular file");
    else if (st.st_size > maxFileSize)
        refusal = QStringLiteral("File is larger than %1 bytes").arg(maxFileSize);
    QByteArray data;
    if (refusal.isEmpty()) {
        QFile file;
        // DontCloseHandle leaves the descriptor to the single close below, which every path
        // reaches once open succeeded.
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            refusal = QStringLiteral("Unable to open file");
        } else {
            data = boundedread::readAtMost(file, maxFileSize);
            if (file.error() != QFileDevice::NoError)
                refusal = QStringLiteral("Unable to read file");
            else if (data.size() > maxFileSize)
                refusal = QStringLiteral("File is larger than %1 bytes").arg(maxFileSize);
        }
    }
    if (fd >= 0)
        ::close(fd);
    if (!refusal.isEmpty()) {
        qCWarning(lcCatalogue) << refusal << path;
        m_error = refusal;
        m_errorLine = m_errorColumn = 0;
        return false;
    }
    // On a parse error this returns false with the earlier entries kept, and m_data stays empty.
    if (!loadData(data))
        return false;
    m_data = data;
    return true;
}

bool Whitelist::loadData(const QByteArray& data)
{
    m_error.clear();
    QXmlStreamReader reader(data);
    // The root must be applist. Other children are skipped, and inside an application only id,
    // hidden, action and overrideUserAction are read. raiseError stops the reader, so the loops
    // end at the first error.
    if (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("applist")) {
            reader.raiseError(QStringLiteral("File is not an app list file."));
        } else {
            while (reader.readNextStartElement()) {
                if (reader.name() != QLatin1String("application")) {
                    reader.skipCurrentElement();
                    continue;
                }
                QString id;
                bool hidden = false;
                bool allow = true;
                bool overrideUserAction = false;
                while (reader.readNextStartElement()) {
                    if (reader.name() == QLatin1String("id")) {
                        id = reader.readElementText();
                    } else if (reader.name() == QLatin1String("hidden")) {
                        hidden = isTrue(reader.readElementText());
                    } else if (reader.name() == QLatin1String("action")) {
                        // Action values are case-insensitive; anything but allow or block is an
                        // error.
                        const QString action = reader.readElementText().toLower();
                        if (action == QLatin1String("block")) {
                            allow = false;
                        } else if (action != QLatin1String("allow")) {
                            reader.raiseError(QStringLiteral("%0 is not an allowed action value").arg(action));
                            allow = true;
                        }
                    } else if (reader.name() == QLatin1String("overrideUserAction")) {
                        overrideUserAction = isTrue(reader.readElementText());
                    } else {
                        reader.skipCurrentElement();
                    }
                }
                if (id.isEmpty())
                    reader.raiseError(QStringLiteral("Application element must have an identifier"));
                else
                    addEntry(id, hidden, allow, overrideUserAction, false);
            }
        }
    }
    // The dump lists every entry, built-ins included.
    qCDebug(lcCatalogue).noquote() << dump();
    if (reader.hasError()) {
        m_error = reader.errorString();
        m_errorLine = reader.lineNumber();
        m_errorColumn = reader.columnNumber();
        return false;
    }
    return true;
}

QString Whitelist::errorString() const
{
    return QStringLiteral("%0, line %1, column %2").arg(m_error).arg(m_errorLine).arg(m_errorColumn);
}

Whitelist::Match Whitelist::match(const QString& subject) const
{
    // List order decides, and the first entry that finds a match wins. No match gives found and
    // allow both false.
    for (const Entry& entry : m_entries) {
        if (entry.pattern.match(subject).hasMatch())
            return Match{true, entry.hidden, entry.allow, entry.overrideUserAction};
    }
    return Match();
}

QString Whitelist::dump() const
{
    QString text;
    for (const Entry& entry : m_entries) {
        text += QStringLiteral("%0, action = %1, hidden = %2, overrideUserAction = %3\n")
                    .arg(entry.text, entry.allow ? QStringLiteral("allow") : QStringLiteral("block"),
                         entry.hidden ? QStringLiteral("true") : QStringLiteral("false"),
                         entry.overrideUserAction ? QStringLiteral("true") : QStringLiteral("false"));
    }
    return text;
}

bool Whitelist::updateBundleDefaults(ApplicationBundle& bundle) const
{
    qCDebug(lcCatalogue) << "---- Update Bundle Defaults" << bundle.name() << "global override=" << false;
    const Match byName = match(bundle.name());
    // A match on the bundle name settles the bundle alone. A user-changed bundle keeps its
    // settings unless the entry overrides the user; in that case the flag is cleared and the
    // entry's action and hidden state apply.
    if (byName.found) {
        qCDebug(lcCatalogue) << "Whitelist entry for Bundle" << bundle.name() << "Action=" << byName.allow
                             << "Hidden=" << byName.hidden << "OverrideUser=" << byName.overrideUserAction;
        if (bundle.userChanged() && !byName.overrideUserAction) {
            qCDebug(lcCatalogue) << "User has made changes to the bundle settings, ignoring defaults.";
            return true;
        }
        if (bundle.userChanged() || byName.overrideUserAction) {
            qCDebug(lcCatalogue) << "Overriding user choice";
            bundle.setUserChanged(false);
        }
        bundle.setEnabled(byName.allow);
        bundle.setHidden(byName.hidden);
        return true;
    }

    // Otherwise the matches of all components are ORed: one allowing component enables the bundle
    // even if another blocks, and any hidden or overriding match counts. With no match the bundle
    // is still set disabled and shown, unless the user changed it.
    Match combined;
    for (const auto& component : bundle.components()) {
        // Each component is read-locked only while its id is copied, so matching runs without
        // holding that lock.
        component->lockForRead();
        const QString applicationId = component->applicationId();
        component->unlock();
        const Match m = match(applicationId);
        if (!m.found)
            continue;
        combined.found = true;
        combined.allow = combined.allow || m.allow;
        combined.hidden = combined.hidden || m.hidden;
        combined.overrideUserAction = combined.overrideUserAction || m.overrideUserAction;
    }
    if (bundle.userChanged() && !combined.overrideUserAction) {
        qCDebug(lcCatalogue)
            << "User has made changes to the bundle settings, ignoring defaults. Bundle has no applist entry.";
        return combined.found;
    }
    if (combined.overrideUserAction) {
        qCDebug(lcCatalogue) << "Overriding user choice";
        bundle.setUserChanged(false);
    }
    bundle.setEnabled(combined.allow);
    bundle.setHidden(combined.hidden);
    return combined.found;
}
