#include "platform/linux/LinuxFileIcons.h"
#include "platform/posix/BoundedRead.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace linuxos {

namespace {
// A picture in a list row, not a photograph: anything larger is not read.
constexpr qint64 maximumImageSize = 8 * 1024 * 1024;
} // namespace

quint32 LinuxFileIcons::fileIcon(const QString& path, QByteArray* image)
{
    // An icon file (what desktop entries name) is its own picture; other files have none of their own.
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".svg")) ||
        lower.endsWith(QLatin1String(".xpm")))
        return imageFile(path, image);
    return FileIconNotFound;
}

quint32 LinuxFileIcons::moduleIcon(const QString&, quint32, QByteArray*)
{
    return FileIconModuleNotLoaded;
}

quint32 LinuxFileIcons::imageFile(const QString& path, QByteArray* image)
{
    if (!image || path.isEmpty())
        return FileIconNotFound;
    // Non-blocking so that a FIFO cannot hold the call; what was opened is checked, not the name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? FileIconAccessDenied : FileIconNotFound;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maximumImageSize) {
        ::close(fd);
        return FileIconNotFound;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return FileIconNotFound;
    }
    const QByteArray content = boundedread::readAtMost(file, maximumImageSize);
    if (content.isEmpty() || content.size() > maximumImageSize)
        return FileIconNotFound;
    *image = content;
    return FileIconSuccess;
}

} // namespace linuxos
} // namespace platform
