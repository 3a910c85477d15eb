/*
 * Reads one desktop entry file within limits on size and file type, and keeps the key-value pairs
 * of its [Desktop Entry] group. load opens and reads the file, then hands the bytes to parse,
 * which callers may also use directly.
 */
#include "platform/linux/DesktopEntryFile.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace linuxos {

bool DesktopEntryFile::load(const QString& path)
{
    m_keys.clear();
    // O_NOFOLLOW fails on a symbolic link, and O_NONBLOCK keeps a FIFO from blocking the open
    // before fstat refuses it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    // Type and size come from the opened descriptor, so they describe the very file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxFileSize) {
        ::close(fd);
        return false;
    }
    QByteArray data;
    data.resize(int(st.st_size));
    qint64 done = 0;
    // EINTR is retried; an error or an early end stops reading, and the data is cut to what
    // arrived.
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    data.truncate(int(done));
    parse(data);
    return true;
}

void DesktopEntryFile::parse(const QByteArray& data)
{
    m_keys.clear();
    // Keys before the first group header, and keys in any other group, are ignored.
    bool inEntry = false;
    for (const QByteArray& raw : data.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const int equals = line.indexOf('=');
        // A line with no "=", or one starting with "=", has no key and is skipped.
        if (!inEntry || equals <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(equals).trimmed());
        if (!m_keys.contains(key))
            m_keys.insert(key, QString::fromUtf8(line.mid(equals + 1).trimmed()));
    }
}

} // namespace linuxos
} // namespace platform
