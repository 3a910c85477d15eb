/*
 * Answers questions about executables from the machine's FilesState, which is keyed by lower-cased
 * path, and from its process list. Each query takes the machine mutex. The version queries check a
 * scripted fault first.
 */
#include "platform/sim/SimExecutableFiles.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

bool SimExecutableFiles::exists(const QString& path)
{
    QMutexLocker lock(&m_machine->mutex());
    // File keys are stored in lower case, so lowering the path makes this lookup ignore case, like
    // the image-path compare below.
    if (m_machine->files().files.contains(path.toLower()))
        return true;
    for (const SimProcess& p : qAsConst(m_machine->processes().processes)) {
        if (p.imagePath.compare(path, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

quint32 SimExecutableFiles::versionInfoSize(const QString& path, quint32* error)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("ExecutableFiles.versionInfoSize"))) {
        *error = code;
        return 0;
    }
    QMutexLocker lock(&m_machine->mutex());
    const auto it = m_machine->files().files.constFind(path.toLower());
    // A missing file and a file without a version resource give different error codes.
    if (it == m_machine->files().files.constEnd() || !it->hasVersionResource) {
        *error = it == m_machine->files().files.constEnd() ? ExecutableFileNotFound : ExecutableFileNoResource;
        return 0;
    }
    // What a resource of these strings would occupy: a header, the translations and every string.
    quint32 size = 92 + quint32(it->resource.translations.size());
    for (auto s = it->resource.strings.constBegin(); s != it->resource.strings.constEnd(); ++s)
        size += quint32(s.key().size() + s.value().size()) * 2 + 8;
    *error = ExecutableFileSuccess;
    return size;
}

quint32 SimExecutableFiles::versionInfo(const QString& path, VersionResource* resource)
{
    // Unlike versionInfoSize, the error is the return value, and resource is left untouched on any
    // failure.
    if (const quint32 code = m_machine->takeFault(QStringLiteral("ExecutableFiles.versionInfo")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    const auto it = m_machine->files().files.constFind(path.toLower());
    if (it == m_machine->files().files.constEnd())
        return ExecutableFileNotFound;
    if (!it->hasVersionResource)
        return ExecutableFileNoResource;
    *resource = it->resource;
    return ExecutableFileSuccess;
}

} // namespace sim
} // namespace platform
