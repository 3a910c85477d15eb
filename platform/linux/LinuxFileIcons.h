#pragma once

#include "platform/FileIcons.h"

namespace platform {
namespace linuxos {

// Pictures of files on Linux. An icon file (PNG, SVG, XPM, as desktop entries name them) is its own picture;
// other files and modules have none here: those queries answer "not found" without a log line, and the client
// draws what it has. Image files are read as they are on disk.
class LinuxFileIcons : public FileIcons
{
public:
    quint32 fileIcon(const QString& path, QByteArray* image) override;
    quint32 moduleIcon(const QString& module, quint32 resource, QByteArray* image) override;
    quint32 imageFile(const QString& path, QByteArray* image) override;
};

} // namespace linuxos
} // namespace platform
