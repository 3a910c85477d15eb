#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include "platform/ExecutableFiles.h"

namespace platform {
namespace linuxos {

// The freedesktop entries of the user's applications ($XDG_DATA_HOME/applications, then each of
// $XDG_DATA_DIRS/applications; an earlier directory's entry hides a later one of the same id), indexed by
// the executable they launch. The index is built on first use and again when the directories change or it
// is older than a minute. Safe to call from any thread.
class DesktopEntries
{
public:
    // Entries read at most, so that a huge tree cannot stall the client (linked directories are not entered).
    static constexpr int maxEntries = 10000;

    // locale: the user's language as "de_DE"; empty for the system's. installRoots: where applications are
    // installed in folders of their own (tests give their own).
    explicit DesktopEntries(const QString& locale = QString(), const QStringList& installRoots = defaultInstallRoots());

    // The entry launching the executable at path (a full path as the kernel reports it): from its Exec or
    // TryExec, or for a Flatpak application from its application id; else the entry of a program installed in the
    // same application folder (a browser's helpers join the browser).
    bool find(const QString& path, DesktopEntry* entry);

    // "/opt" (folders /opt/<vendor>/<product> or /opt/<product>), "/usr/lib", "/usr/lib64", "/usr/libexec",
    // "/usr/local/lib" (folders <root>/<product>).
    static QStringList defaultInstallRoots();
    // The application folder holding path under one of the roots; empty when there is none.
    static QString installationFolder(const QString& path, const QStringList& roots);

    static QStringList dataDirectories();

private:
    struct Indexed
    {
        DesktopEntry entry;
        QString id;
    };
    void rebuild(const QStringList& dirs);
    void add(const QString& file, const QString& id, const QStringList& dirs);
    QString iconPath(const QString& icon, const QStringList& dirs) const;

    QMutex m_mutex;
    QStringList m_localeKeys;
    QStringList m_dirs;
    qint64 m_builtAt = 0;
    bool m_built = false;
    QHash<QString, DesktopEntry> m_byExecutable;
    QHash<QString, DesktopEntry> m_byId;
    QHash<QString, DesktopEntry> m_byFolder;
    QStringList m_installRoots;
};

// The first word of an Exec line, its quoting undone, after any "env VAR=value" prefix.
QString execProgram(const QString& exec);

} // namespace linuxos
} // namespace platform
