#pragma once

#include "platform/FileIcons.h"
#include "platform/sim/Machine.h"

#include <QSharedPointer>

namespace platform {
namespace sim {

// Pictures of the simulated machine's files: a file's icon is the picture the scenario gave it; a program
// of the machine without one shows the generic program icon, as the system's shell does; an image file holds
// the picture the scenario gave it. Module icons are those scripted with setModuleIcon. Faults:
// "FileIcons.fileIcon", "FileIcons.moduleIcon", "FileIcons.imageFile".
class SimFileIcons : public FileIcons
{
public:
    explicit SimFileIcons(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    quint32 fileIcon(const QString& path, QByteArray* image) override;
    quint32 moduleIcon(const QString& module, quint32 resource, QByteArray* image) override;
    quint32 imageFile(const QString& path, QByteArray* image) override;

    // The PNG the shell shows for a program without an icon of its own.
    static QByteArray genericProgramIcon();

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
