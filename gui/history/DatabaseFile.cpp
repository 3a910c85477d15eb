/*
 * Works out where the usage file goes and checks a path before SQLite opens it. prepare creates a
 * missing directory and file, then accepts only a regular file that is empty or that begins with
 * the SQLite header.
 */
#include "gui/history/DatabaseFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"

namespace {
// These are the 16 bytes that every SQLite 3 file starts with, including the trailing NUL, which
// is why the length is given explicitly.
const QByteArray sqliteHeader("SQLite format 3\0", 16);
}

QString DatabaseFile::defaultPath()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
    if (locations.isEmpty() || locations.first().isEmpty())
        return QString();
    return locations.first() + QStringLiteral("/Lorvanta.sqlite");
}

bool DatabaseFile::prepare(const QString& path, QString* reason)
{
    if (path.isEmpty()) {
        *reason = QStringLiteral("no data location");
        return false;
    }
    const QString directory = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(directory)) {
        if (!QDir().mkpath(directory)) {
            *reason = QStringLiteral("cannot create the directory %1").arg(directory);
            return false;
        }
        // Owner-only permissions are set only on a directory created here; a directory that
        // already exists keeps its own permissions.
        QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    int fd = platform::openPrivateFile(path, O_RDWR | O_CREAT);
    if (fd < 0) {
        *reason = errno == ELOOP ? QStringLiteral("it is a symbolic link") : QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat st;
    // The check runs on the open descriptor, so the file tested is the same file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("it is not a regular file");
        return false;
    }
    char header[16];
    // A size of 0, such as a file just created, skips the read and passes, and SQLite fills the
    // file on first use; a short read fails the header check below.
    const ssize_t got = st.st_size == 0 ? 0 : ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (st.st_size != 0 && (got != ssize_t(sizeof header) || QByteArray(header, sizeof header) != sqliteHeader)) {
        *reason = QStringLiteral("it is not a SQLite database");
        return false;
    }
    return true;
}
