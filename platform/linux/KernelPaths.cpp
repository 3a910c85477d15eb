/*
 * Helpers for the kernel's filesystems and device numbers. They locate the cgroup v2 hierarchy and
 * the BPF filesystem by their statfs magic, mount the BPF filesystem when it is absent, choose the
 * pin directory, convert device numbers, and identify an executable by its device and inode.
 */
#include "platform/linux/KernelPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "logging/Logging.h"

namespace platform {
namespace linuxos {
namespace KernelPaths {

namespace {
constexpr long cgroup2Magic = 0x63677270;
constexpr long bpfMagic = 0xcafe4a11;

bool hasMagic(const char* path, long magic)
{
    struct statfs fs = {};
    // f_type is cast to long so that it compares with the magic constants whatever its platform
    // type.
    return ::statfs(path, &fs) == 0 && static_cast<long>(fs.f_type) == magic;
}
} // namespace

QString cgroup2Root()
{
    // The unified path is where cgroup v2 sits on hybrid layouts; the result is empty when neither
    // path is cgroup2.
    for (const char* path : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        if (hasMagic(path, cgroup2Magic))
            return QString::fromLatin1(path);
    }
    return {};
}

bool ensureBpfFilesystem(QString* error)
{
    if (hasMagic("/sys/fs/bpf", bpfMagic))
        return true;
    // mode=0700 gives the new mount's root directory owner-only permissions.
    if (::mount("bpf", "/sys/fs/bpf", "bpf", 0, "mode=0700") != 0) {
        if (error)
            *error = QStringLiteral("cannot mount the BPF filesystem on /sys/fs/bpf: %1").arg(
                QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    qCInfo(lcPlatform) << "Mounted the BPF filesystem on /sys/fs/bpf";
    return true;
}

QString pinDirectory()
{
    const QString wanted = QString::fromLocal8Bit(qgetenv("LORVANTA_BPF_PIN_DIR"));
    static const QRegularExpression plain(QStringLiteral("^/sys/fs/bpf/[A-Za-z0-9_.-]+$"));
    // The pattern allows a single name below /sys/fs/bpf, but its character set also matches "."
    // and "..", which the suffix checks refuse.
    if (!wanted.isEmpty() && plain.match(wanted).hasMatch() && !wanted.endsWith(QLatin1String("/..")) &&
        !wanted.endsWith(QLatin1String("/.")))
        return wanted;
    if (!wanted.isEmpty())
        qCWarning(lcPlatform) << "Ignoring LORVANTA_BPF_PIN_DIR, not a directory under /sys/fs/bpf:" << wanted;
    return QStringLiteral("/sys/fs/bpf/lorvanta");
}

quint64 kernelDevice(dev_t device)
{
    // Packs the device number into a 20-bit minor field: major 8, minor 1 gives 0x800001, and
    // userDevice reverses the packing.
    return (quint64(major(device)) << 20) | quint64(minor(device));
}

dev_t userDevice(quint64 kernelDevice)
{
    return makedev(static_cast<unsigned>(kernelDevice >> 20), static_cast<unsigned>(kernelDevice & 0xfffff));
}

ExecutableIdentity identityOf(const QString& path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // stat follows symbolic links, so the identity is that of the target file; a failed stat gives
    // an empty identity.
    return ExecutableIdentity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

} // namespace KernelPaths
} // namespace linuxos
} // namespace platform
