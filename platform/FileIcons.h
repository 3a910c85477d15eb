#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Result codes of the icon queries.
enum FileIconError : quint32 {
    FileIconSuccess = 0,
    FileIconNotFound = 2, // no such file, or the file has no picture to give
    FileIconAccessDenied = 5,
    FileIconModuleNotLoaded = 126, // no loaded module of that name
    FileIconNoResource = 1813,     // the module has no icon of that number
};

// Pictures of files as the system shows them: the icon of a file, an icon resource of a loaded module, the
// picture an image file holds. Each comes as encoded image bytes (PNG, ICO, ...) for the caller to decode,
// so that the facility needs no graphics library. Calls return 0 or an error code and leave *image untouched
// on failure. Safe to call from any thread.
class FileIcons
{
public:
    virtual ~FileIcons();

    // The icon the system's shell shows for the file at path (a full path).
    virtual quint32 fileIcon(const QString& path, QByteArray* image) = 0;
    // Icon resource number `resource` of the module `module` (a file name or path) that is already loaded;
    // the module is never loaded for this.
    virtual quint32 moduleIcon(const QString& module, quint32 resource, QByteArray* image) = 0;
    // The encoded picture held by the image file at path (a full path).
    virtual quint32 imageFile(const QString& path, QByteArray* image) = 0;
};

} // namespace platform
