#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

namespace platform {

enum class RegistryRoot { LocalMachine, CurrentUser, Users, ClassesRoot };

// Registry error codes.
enum RegistryError : quint32 {
    RegistrySuccess = 0,
    RegistryFileNotFound = 2,
    RegistryAccessDenied = 5,
    RegistryMoreData = 234,
};

// The system's registry: keys named by a root and a backslash-separated path (compared without regard to
// case, as the system does), values by name ("" is the default value). Values are strings (QString),
// 32-bit numbers (quint32), 64-bit numbers (quint64), binary (QByteArray) or string lists (QStringList).
// Every operation returns 0 or an error code; safe to call from any thread.
class Registry
{
public:
    virtual ~Registry();

    virtual quint32 subKeys(RegistryRoot root, const QString& path, QStringList* names) = 0;
    virtual quint32 valueNames(RegistryRoot root, const QString& path, QStringList* names) = 0;
    virtual quint32 value(RegistryRoot root, const QString& path, const QString& name, QVariant* value) = 0;
    // Creates the key (and its parents) when missing.
    virtual quint32 setValue(RegistryRoot root, const QString& path, const QString& name, const QVariant& value) = 0;
    virtual quint32 removeValue(RegistryRoot root, const QString& path, const QString& name) = 0;
    // Removes the key with everything below it.
    virtual quint32 removeKey(RegistryRoot root, const QString& path) = 0;
};

} // namespace platform
