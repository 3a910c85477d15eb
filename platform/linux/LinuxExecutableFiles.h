#pragma once

#include "platform/ExecutableFiles.h"

namespace platform {
namespace linuxos {

// Executables of this system: they exist or not, and none carries a version resource (naming falls back to
// the file name; desktop entries name them where the desktop knows them).
class LinuxExecutableFiles : public ExecutableFiles
{
public:
    bool exists(const QString& path) override;
    quint32 versionInfoSize(const QString& path, quint32* error) override;
    quint32 versionInfo(const QString& path, VersionResource* resource) override;
};

} // namespace linuxos
} // namespace platform
