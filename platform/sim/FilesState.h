#pragma once

#include <QHash>
#include <QString>

#include "platform/ExecutableFiles.h"

namespace platform {
namespace sim {

// One executable on the simulated disks; without a version resource unless it has one.
struct SimFile
{
    QString path;
    bool hasVersionResource = false;
    VersionResource resource;
};

// Executables by lower-case path. The image of every process of the machine exists as well.
struct FilesState
{
    QHash<QString, SimFile> files;
};

} // namespace sim
} // namespace platform
