/*
 * Maps a running executable's path to the freedesktop application entry that launches it, with the
 * entry's localized name and icon. find takes the mutex and rebuilds the three indexes when they
 * are missing, stale or the data directories have changed. It then tries the Flatpak id, the exact
 * executable path and finally the installation folder. rebuild walks each directory's applications
 * tree in precedence order, and add parses one file and records it by id and, for named
 * applications, by each launched program and its folder. execProgram, resolveProgram and iconPath
 * turn the Exec, TryExec and Icon values into file paths.
 */
#include "platform/linux/DesktopEntries.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include "platform/linux/DesktopEntryFile.h"

namespace platform {
namespace linuxos {

namespace {
const qint64 maxAgeMs = 60 * 1000;

// Only an absolute value counts, so an unset or relative variable yields empty and the caller's
// fallback applies.
QString absoluteEnv(const char* name)
{
    const QString value = QFile::decodeName(qgetenv(name));
    return QDir::isAbsolutePath(value) ? value : QString();
}

// A bare program name resolved through PATH, as the desktop would start it.
QString resolveProgram(const QString& program)
{
    if (program.isEmpty())
        return QString();
    if (program.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(program);
    // A relative path holding a slash would depend on the working directory, so it resolves to
    // nothing.
    if (program.contains(QLatin1Char('/')))
        return QString();
    QString pathList = QFile::decodeName(qgetenv("PATH"));
    // An empty PATH falls back to the usual system directories; relative PATH entries are skipped
    // below for the same working-directory reason.
    if (pathList.isEmpty())
        pathList = QStringLiteral("/usr/local/bin:/usr/bin:/bin");
    for (const QString& dir : pathList.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QDir::isAbsolutePath(dir))
            continue;
        const QString candidate = dir + QLatin1Char('/') + program;
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return QDir::cleanPath(candidate);
    }
    return QString();
}
} // namespace

QString execProgram(const QString& exec)
{
    // Split into words: double quotes group, a backslash inside them escapes the next character.
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                word += exec.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
        // Splitting stops once more than 64 words are collected, which bounds the work on a very
        // long Exec line.
        if (words.size() > 64)
            break;
    }
    if (inWord)
        words << word;
    // Example: env LANG=C "/opt/My App/app" %U splits into env, LANG=C, /opt/My App/app and %U, so
    // first becomes 2 and the result is /opt/My App/app.
    int first = 0;
    if (words.value(0) == QLatin1String("env") || words.value(0) == QLatin1String("/usr/bin/env")) {
        first = 1;
        while (first < words.size() && words.at(first).contains(QLatin1Char('=')))
            ++first;
    }
    const QString program = words.value(first);
    // A field code is never the program.
    return program.startsWith(QLatin1Char('%')) ? QString() : program;
}

QStringList DesktopEntries::defaultInstallRoots()
{
    return {QStringLiteral("/opt"), QStringLiteral("/usr/lib"), QStringLiteral("/usr/lib64"),
            QStringLiteral("/usr/libexec"), QStringLiteral("/usr/local/lib")};
}

QString DesktopEntries::installationFolder(const QString& path, const QStringList& roots)
{
    const QString clean = QDir::cleanPath(path);
    // The first root the path lies under decides; later roots are not tried, even when this one
    // yields empty.
    for (const QString& root : roots) {
        // Appending the slash keeps /usr/lib64 paths from matching the /usr/lib root.
        if (!clean.startsWith(root + QLatin1Char('/')))
            continue;
        const QStringList parts = clean.mid(root.size() + 1).split(QLatin1Char('/'));
        // The folder must hold the file: <root>/<product>/file at least.
        if (parts.size() < 2)
            return QString();
        // Multiarch library folders hold every package's files, not one application's.
        if (parts.first().contains(QLatin1String("-linux-")))
            return QString();
        // /opt/<vendor>/<product>/... where there is room for both, else /opt/<product>/...
        const bool vendor = root.endsWith(QLatin1String("/opt")) && parts.size() >= 3;
        // Example: /opt/google/chrome/chrome gives /opt/google/chrome, /opt/app/app gives
        // /opt/app, and /usr/lib/firefox/firefox gives /usr/lib/firefox.
        return root + QLatin1Char('/') + parts.first() + (vendor ? QLatin1Char('/') + parts.at(1) : QString());
    }
    return QString();
}

DesktopEntries::DesktopEntries(const QString& locale, const QStringList& installRoots) : m_installRoots(installRoots)
{
    // Example: "de_DE.UTF-8@euro" gives the keys Name[de_DE], Name[de], Name; a bare "de" gives
    // Name[de], Name; and the C locale gives only Name.
    const QString name = locale.isEmpty() ? QLocale::system().name() : locale;
    // Name[de_DE], then Name[de], then Name.
    QString lang = name.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    if (!lang.isEmpty() && lang != QLatin1String("C")) {
        m_localeKeys << QStringLiteral("Name[%1]").arg(lang);
        const QString language = lang.section(QLatin1Char('_'), 0, 0);
        if (language != lang)
            m_localeKeys << QStringLiteral("Name[%1]").arg(language);
    }
    m_localeKeys << QStringLiteral("Name");
}

QStringList DesktopEntries::dataDirectories()
{
    QStringList dirs;
    // The user's directory comes first, so its entries take precedence over system entries with
    // the same id.
    QString home = absoluteEnv("XDG_DATA_HOME");
    if (home.isEmpty() && !absoluteEnv("HOME").isEmpty())
        home = absoluteEnv("HOME") + QStringLiteral("/.local/share");
    if (!home.isEmpty())
        dirs << home;
    QStringList system;
    for (const QString& dir : QFile::decodeName(qgetenv("XDG_DATA_DIRS")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            system << dir;
    }
    // The default system directories are used only when XDG_DATA_DIRS holds no absolute entry.
    if (system.isEmpty())
        system << QStringLiteral("/usr/local/share") << QStringLiteral("/usr/share");
    return dirs + system;
}

bool DesktopEntries::find(const QString& path, DesktopEntry* entry)
{
    if (!entry || !path.startsWith(QLatin1Char('/')))
        return false;
    // The directories are read before the lock; a change in the environment between calls rebuilds
    // the index.
    const QStringList dirs = dataDirectories();
    QMutexLocker lock(&m_mutex);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The now < m_builtAt test catches a clock set backwards, which would otherwise keep a stale
    // index past the minute.
    if (!m_built || dirs != m_dirs || now - m_builtAt > maxAgeMs || now < m_builtAt)
        rebuild(dirs);

    // A Flatpak application runs from its deployment, named by its id.
    static const QRegularExpression flatpak(QStringLiteral("/flatpak/app/([A-Za-z0-9_.-]+)/"));
    const QRegularExpressionMatch match = flatpak.match(path);
    if (match.hasMatch()) {
        // The id taken from the path is looked up with the .desktop suffix that the indexed ids
        // carry.
        const auto found = m_byId.constFind(match.captured(1) + QStringLiteral(".desktop"));
        if (found != m_byId.constEnd()) {
            *entry = *found;
            return true;
        }
    }
    const auto found = m_byExecutable.constFind(QDir::cleanPath(path));
    if (found != m_byExecutable.constEnd()) {
        *entry = *found;
        return true;
    }
    // As a last resort, any entry launching a program in the same installation folder is used.
    const QString folder = installationFolder(path, m_installRoots);
    const auto inFolder = folder.isEmpty() ? m_byFolder.constEnd() : m_byFolder.constFind(folder);
    if (inFolder == m_byFolder.constEnd())
        return false;
    *entry = *inFolder;
    return true;
}

void DesktopEntries::rebuild(const QStringList& dirs)
{
    m_byExecutable.clear();
    m_byId.clear();
    m_byFolder.clear();
    m_dirs = dirs;
    m_builtAt = QDateTime::currentMSecsSinceEpoch();
    m_built = true;
    // read counts files across all directories together, so maxEntries caps the whole rebuild, not
    // each directory.
    int read = 0;
    for (const QString& dir : dirs) {
        const QString applications = dir + QStringLiteral("/applications");
        QDirIterator it(applications, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext() && read < maxEntries) {
            const QString file = it.next();
            // The id of a file in a subdirectory joins the directories with "-".
            const QString id = file.mid(applications.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
            // An id already recorded came from an earlier, higher-precedence directory, so the
            // later file is not read and does not count toward maxEntries.
            if (m_byId.contains(id))
                continue;
            ++read;
            add(file, id, dirs);
        }
    }
}

void DesktopEntries::add(const QString& file, const QString& id, const QStringList& dirs)
{
    DesktopEntryFile desktop;
    if (!desktop.load(file))
        return;
    // A hidden entry is a deleted one: it still hides later entries of its id.
    DesktopEntry entry;
    const QString type = desktop.value(QStringLiteral("Type"));
    // A hidden or non-Application entry is stored under its id with no name or icon, so it still
    // masks later files of that id, but it is not indexed by executable or folder.
    if (desktop.isTrue(QStringLiteral("Hidden")) || (!type.isEmpty() && type != QLatin1String("Application"))) {
        m_byId.insert(id, entry);
        return;
    }
    for (const QString& key : m_localeKeys) {
        entry.name = desktop.value(key);
        if (!entry.name.isEmpty())
            break;
    }
    entry.icon = iconPath(desktop.value(QStringLiteral("Icon")), dirs);
    m_byId.insert(id, entry);
    // An entry without any name is reachable only by its id.
    if (entry.name.isEmpty())
        return;

    // TryExec is tried before Exec, so its program claims the path first; Exec is first cut down
    // to its program word, while TryExec is used whole.
    for (const QString& key : {QStringLiteral("TryExec"), QStringLiteral("Exec")}) {
        const QString program = resolveProgram(key == QLatin1String("Exec") ? execProgram(desktop.value(key))
                                                                            : desktop.value(key).trimmed());
        if (program.isEmpty())
            continue;
        // The kernel reports the file itself, so a link in PATH is followed to it.
        const QString canonical = QFileInfo(program).canonicalFilePath();
        for (const QString& name : {program, canonical}) {
            // The first entry to claim a path keeps it, which together with rebuild's order gives
            // earlier directories precedence.
            if (!name.isEmpty() && !m_byExecutable.contains(name))
                m_byExecutable.insert(name, entry);
            // The first entry launching a program of an application folder names the folder's other programs.
            const QString folder = installationFolder(name, m_installRoots);
            if (!folder.isEmpty() && !m_byFolder.contains(folder))
                m_byFolder.insert(folder, entry);
        }
    }
}

QString DesktopEntries::iconPath(const QString& icon, const QStringList& dirs) const
{
    if (icon.isEmpty())
        return QString();
    // An absolute icon must be an existing file; a relative path holding a slash is refused.
    if (icon.startsWith(QLatin1Char('/')))
        return QFileInfo(icon).isFile() ? QDir::cleanPath(icon) : QString();
    if (icon.contains(QLatin1Char('/')))
        return QString();
    // The fallback theme every application installs into, largest bitmap first, then the old pixmaps.
    static const char* const sizes[] = {"256x256", "128x128", "96x96", "64x64", "48x48", "32x32", "scalable"};
    // Sizes form the outer loop, so a 256x256 icon in a system directory wins over a 48x48 one in
    // the user's directory.
    for (const char* size : sizes) {
        for (const QString& dir : dirs) {
            for (const char* suffix : {".png", ".svg"}) {
                const QString candidate = dir + QStringLiteral("/icons/hicolor/") + QLatin1String(size) +
                                          QStringLiteral("/apps/") + icon + QLatin1String(suffix);
                if (QFileInfo(candidate).isFile())
                    return candidate;
            }
        }
    }
    // pixmaps is searched only when no hicolor size matched, and there .xpm is accepted as well.
    for (const QString& dir : dirs) {
        for (const char* suffix : {".png", ".svg", ".xpm"}) {
            const QString candidate = dir + QStringLiteral("/pixmaps/") + icon + QLatin1String(suffix);
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return QString();
}

} // namespace linuxos
} // namespace platform
