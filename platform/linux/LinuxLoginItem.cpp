/*
 * Reads and writes the XDG autostart entry that launches the application at login. The user's
 * entry, under XDG_CONFIG_HOME or ~/.config, overrides the system entries under XDG_CONFIG_DIRS or
 * /etc/xdg. Hidden and X-GNOME-Autostart-enabled decide whether an entry is enabled. Writing
 * always goes to the user's entry, replaces the whole file, and refuses symbolic links.
 */
#include "platform/linux/LinuxLoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <sys/stat.h>

#include "logging/Logging.h"
#include "platform/linux/DesktopEntryFile.h"

namespace platform {
namespace linuxos {

namespace {
const QString entryName = QStringLiteral("autostart/lorvanta.desktop");

// Unset or relative values count as absent, as the XDG base directory rules ignore relative paths.
QString absoluteEnv(const char* name)
{
    const QString value = QFile::decodeName(qgetenv(name));
    return QDir::isAbsolutePath(value) ? value : QString();
}

// An entry hides the application when it says Hidden=true or is switched off for GNOME.
bool entryEnabled(const DesktopEntryFile& entry)
{
    if (entry.isTrue(QStringLiteral("Hidden")))
        return false;
    // Only the exact value false, after trimming, disables the entry; any other value, or none,
    // leaves it enabled.
    if (entry.value(QStringLiteral("X-GNOME-Autostart-enabled")).trimmed() == QLatin1String("false"))
        return false;
    return true;
}

bool isSymLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}
} // namespace

QString LinuxLoginItem::userEntryPath()
{
    // For example, with XDG_CONFIG_HOME unset and HOME=/home/u the result is
    // /home/u/.config/autostart/lorvanta.desktop; without an absolute HOME it is empty.
    QString base = absoluteEnv("XDG_CONFIG_HOME");
    if (base.isEmpty()) {
        const QString home = absoluteEnv("HOME");
        if (home.isEmpty())
            return QString();
        base = home + QStringLiteral("/.config");
    }
    return base + QLatin1Char('/') + entryName;
}

QStringList LinuxLoginItem::systemEntryPaths()
{
    QStringList dirs;
    // Relative directories in the list are skipped; when none is left, /etc/xdg is used.
    for (const QString& dir :
         QFile::decodeName(qgetenv("XDG_CONFIG_DIRS")).split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dirs << dir + QLatin1Char('/') + entryName;
    }
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg/") + entryName;
    return dirs;
}

bool LinuxLoginItem::isLaunchAtStartupEnabled()
{
    // The user's entry decides when there is one; else the first system entry.
    DesktopEntryFile entry;
    const QString user = userEntryPath();
    // A symlinked user entry, or one that fails to load, is passed over, and the system entries
    // decide instead.
    if (!user.isEmpty() && !isSymLink(user) && entry.load(user))
        return entryEnabled(entry);
    for (const QString& path : systemEntryPaths()) {
        if (entry.load(path))
            return entryEnabled(entry);
    }
    // With no entry anywhere, launching at startup counts as disabled.
    return false;
}

bool LinuxLoginItem::setLaunchAtStartup(bool enabled)
{
    const QString path = userEntryPath();
    if (path.isEmpty()) {
        qCWarning(lcPlatform) << "Login item not stored: no home directory";
        return false;
    }
    const QString dir = QFileInfo(path).path();
    // Only the file itself and its immediate directory are checked for links.
    if (isSymLink(path) || isSymLink(dir)) {
        qCWarning(lcPlatform) << "Login item not stored: symbolic link at" << (isSymLink(path) ? path : dir);
        return false;
    }
    if (!QDir().mkpath(dir)) {
        qCWarning(lcPlatform) << "Login item not stored: cannot create" << dir;
        return false;
    }

    QByteArray text = "[Desktop Entry]\n"
                      "Type=Application\n"
                      "Name=Lorvanta\n"
                      "Comment=Choose which applications may use a costly connection\n"
                      "Exec=Lorvanta\n"
                      "Icon=lorvanta\n"
                      "Terminal=false\n"
                      "NoDisplay=true\n";
    // Disabling writes Hidden=true instead of deleting the file, so the user's entry also
    // overrides a system entry of the same name.
    text += enabled ? "X-GNOME-Autostart-enabled=true\n" : "X-GNOME-Autostart-enabled=false\nHidden=true\n";

    // The new entry is written beside the old one and renamed over it: a link planted after the check is
    // replaced, never written through.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcPlatform) << "Login item not stored:" << path << file.errorString();
        return false;
    }
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    file.write(text);
    // commit renames over the old entry only when every write succeeded; otherwise the old entry
    // stays as it was.
    if (!file.commit()) {
        qCWarning(lcPlatform) << "Login item not stored:" << path << file.errorString();
        return false;
    }
    return true;
}

} // namespace linuxos
} // namespace platform
