/*
 * Answers executable-file queries on Linux, where files carry no version resource, so only
 * existence is checked.
 */
#include "platform/linux/LinuxExecutableFiles.h"

#include <QFileInfo>

namespace platform {
namespace linuxos {

bool LinuxExecutableFiles::exists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

// The size is always zero; the error code tells a missing file or empty path apart from a file
// that exists without a resource.
quint32 LinuxExecutableFiles::versionInfoSize(const QString& path, quint32* error)
{
    if (error)
        *error = exists(path) ? ExecutableFileNoResource : ExecutableFileNotFound;
    return 0;
}

quint32 LinuxExecutableFiles::versionInfo(const QString& path, VersionResource*)
{
    return exists(path) ? ExecutableFileNoResource : ExecutableFileNotFound;
}

} // namespace linuxos
} // namespace platform
