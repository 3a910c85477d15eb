#pragma once

#include <QByteArray>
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
    // Encoded pictures by lower-case path: a program's icon, or what an image file holds.
    QHash<QString, QByteArray> icons;
    // Icon resources of the loaded modules: lower-case file name -> resource number -> encoded picture.
    QHash<QString, QHash<quint32, QByteArray>> moduleIcons;
};

} // namespace sim
} // namespace platform
