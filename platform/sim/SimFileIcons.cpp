/*
 * Serves pictures from the machine's FilesState under the machine mutex, after checking each
 * method's scripted fault. Icons and files are looked up by lower-cased path; module icons are
 * looked up by lower-cased file name and then by resource number.
 */
#include "platform/sim/SimFileIcons.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

namespace {
// 32 x 32 PNG: a program window with a blue title bar.
const char genericProgramPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x20\x00\x00\x00\x20\x08\x06\x00\x00"
    "\x00\x73\x7a\x7a\xf4\x00\x00\x00\x46\x49\x44\x41\x54\x78\xda\x63\x60\x18\x05\xa3"
    "\x00\x0a\xa2\xe2\xd3\xfe\xd3\x13\x63\x75\x80\x7e\xfe\x01\xba\xe0\x51\x07\x8c\x3a\x00\xa7\x03\xbe\x7c\xfb\x41\x17"
    "\x3c\xea\x80\x51\x07\x8c\x3a\x60\xd4\x01\xa3\x0e\x18\x75\xc0\xa8\x03\x46\x1d\x80"
    "\xd3\x01\x03\xda\x2c\x1f\x05\x23\x16\x00\x00\xd4\x9b\xb9\xe5\x7a\xbe\x58\x7d\x00\x00\x00\x00\x49\x45\x4e\x44\xae"
    "\x42\x60\x82";
} // namespace

QByteArray SimFileIcons::genericProgramIcon()
{
    // The data contains zero bytes, so its length comes from sizeof, less the terminating zero the
    // string literal adds.
    return QByteArray(genericProgramPng, int(sizeof(genericProgramPng)) - 1);
}

quint32 SimFileIcons::fileIcon(const QString& path, QByteArray* image)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FileIcons.fileIcon")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    // A scripted icon takes precedence over the generic one, even for a file that is not a program
    // of the machine.
    const auto it = m_machine->files().icons.constFind(path.toLower());
    if (it != m_machine->files().icons.constEnd()) {
        *image = *it;
        return FileIconSuccess;
    }
    // The loop stops at the first process whose image path matches, ignoring case.
    bool exists = m_machine->files().files.contains(path.toLower());
    for (auto p = m_machine->processes().processes.cbegin(); !exists && p != m_machine->processes().processes.cend();
         ++p)
        exists = p->imagePath.compare(path, Qt::CaseInsensitive) == 0;
    if (!exists)
        return FileIconNotFound;
    *image = genericProgramIcon();
    return FileIconSuccess;
}

quint32 SimFileIcons::moduleIcon(const QString& module, quint32 resource, QByteArray* image)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FileIcons.moduleIcon")))
        return code;
    // Modules are known by their file name, whatever folder the caller names.
    const int slash = qMax(module.lastIndexOf(QLatin1Char('\\')), module.lastIndexOf(QLatin1Char('/')));
    // For example, "C:/x/Lib.DLL" becomes "lib.dll". A module with no separator is used whole,
    // because the index is -1.
    const QString name = module.mid(slash + 1).toLower();
    QMutexLocker lock(&m_machine->mutex());
    const auto it = m_machine->files().moduleIcons.constFind(name);
    if (it == m_machine->files().moduleIcons.constEnd())
        return FileIconModuleNotLoaded;
    const auto icon = it->constFind(resource);
    if (icon == it->constEnd())
        return FileIconNoResource;
    *image = *icon;
    return FileIconSuccess;
}

quint32 SimFileIcons::imageFile(const QString& path, QByteArray* image)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FileIcons.imageFile")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    // Unlike fileIcon, there is no generic fallback; only a scripted picture is returned.
    const auto it = m_machine->files().icons.constFind(path.toLower());
    if (it == m_machine->files().icons.constEnd())
        return FileIconNotFound;
    *image = *it;
    return FileIconSuccess;
}

} // namespace sim
} // namespace platform
