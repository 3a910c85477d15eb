#pragma once

#include <QSharedPointer>

#include "platform/ExecutableFiles.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Executables of the machine's FilesState and the images of its processes. Faults:
// "ExecutableFiles.versionInfoSize" and "ExecutableFiles.versionInfo".
class SimExecutableFiles : public ExecutableFiles
{
public:
    explicit SimExecutableFiles(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    bool exists(const QString& path) override;
    quint32 versionInfoSize(const QString& path, quint32* error) override;
    quint32 versionInfo(const QString& path, VersionResource* resource) override;

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
