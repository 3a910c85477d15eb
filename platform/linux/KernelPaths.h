#pragma once

#include <QString>

#include <sys/types.h>

#include "platform/ExecutableIdentity.h"

namespace platform {
namespace linuxos {

// Where the kernel's facilities live on this machine, and the conversions between its numbering and stat()'s.
namespace KernelPaths {

// The cgroup v2 hierarchy's root: /sys/fs/cgroup on a unified layout, /sys/fs/cgroup/unified on a hybrid one;
// empty when there is none.
QString cgroup2Root();
// Mounts the BPF filesystem on /sys/fs/bpf when it is not there; false with *error when that fails.
bool ensureBpfFilesystem(QString* error);
// The directory that holds the pinned state: /sys/fs/bpf/lorvanta, or LORVANTA_BPF_PIN_DIR when it names a
// plain directory directly under /sys/fs/bpf (tests use their own).
QString pinDirectory();

// stat()'s st_dev and the kernel's internal device number (major << 20 | minor).
quint64 kernelDevice(dev_t device);
dev_t userDevice(quint64 kernelDevice);
// The executable of a file as stat() names it; null when it cannot be read.
ExecutableIdentity identityOf(const QString& path);

} // namespace KernelPaths
} // namespace linuxos
} // namespace platform
