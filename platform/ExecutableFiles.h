#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace platform {

// Error codes of the executable-file queries.
enum ExecutableFileError : quint32 {
    ExecutableFileSuccess = 0,
    ExecutableFileNotFound = 2,
    ExecutableFileAccessDenied = 5,
    ExecutableFileNoResource = 1813, // the file has no version resource
};

// The version resource of an executable, as the system's version queries see it.
struct VersionResource
{
    // "\VarFileInfo\Translation": 4 bytes per translation, a 16-bit language then a 16-bit code page, each
    // little-endian. May be shorter than 4 bytes in a damaged resource.
    QByteArray translations;
    // String values by lower-case sub-block, as "\stringfileinfo\040904b0\productname".
    QHash<QString, QString> strings;

    // The value of a sub-block such as "\StringFileInfo\040904b0\FileDescription"; false when absent.
    bool query(const QString& subBlock, QString* text) const;
};

// What the desktop shows for an application: its name in the user's language and its icon as an image file's
// full path (empty when it has none).
struct DesktopEntry
{
    QString name;
    QString icon;
};

// Executables on the machine's disks (full "C:\..." paths, compared without regard to case) and their version
// resources. Safe to call from any thread.
class ExecutableFiles
{
public:
    virtual ~ExecutableFiles();

    // Whether a file exists at the path.
    virtual bool exists(const QString& path) = 0;
    // Size in bytes of the file's version resource; 0 when it has none or cannot be read, with *error set.
    virtual quint32 versionInfoSize(const QString& path, quint32* error) = 0;
    // Reads the version resource: 0, or an error code with *resource untouched.
    virtual quint32 versionInfo(const QString& path, VersionResource* resource) = 0;
    // The desktop's entry for the application whose executable is at path; false (and *entry untouched)
    // where the system has no such entries or none launches it.
    virtual bool desktopEntry(const QString& path, DesktopEntry* entry);
};

} // namespace platform
