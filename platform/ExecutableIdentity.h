#pragma once

#include <QHashFunctions>
#include <QtGlobal>

namespace platform {

// The file a process was started from, named the way stat() names it: the device (st_dev) and inode of the
// executable. Two processes of the same program share it; a package upgrade that replaces the file changes it.
struct ExecutableIdentity
{
    quint64 device = 0;
    quint64 inode = 0;

    bool isNull() const { return inode == 0; }
    bool operator==(const ExecutableIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const ExecutableIdentity& o) const { return !(*this == o); }
};

inline uint qHash(const ExecutableIdentity& id, uint seed = 0)
{
    return ::qHash(qMakePair(id.device, id.inode), seed);
}

} // namespace platform
