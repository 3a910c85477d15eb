#pragma once

#include "platform/ExecutableFiles.h"
#include "platform/linux/DesktopEntries.h"

namespace platform {
namespace linuxos {

// Executables of this system: they exist or not, none carries a version resource, and the desktop entries that
// launch them give their names and icons (naming falls back to the file name).
class LinuxExecutableFiles : public ExecutableFiles
{
public:
    bool exists(const QString& path) override;
    quint32 versionInfoSize(const QString& path, quint32* error) override;
    quint32 versionInfo(const QString& path, VersionResource* resource) override;
    bool desktopEntry(const QString& path, DesktopEntry* entry) override { return m_entries.find(path, entry); }

private:
    DesktopEntries m_entries;
};

} // namespace linuxos
} // namespace platform
