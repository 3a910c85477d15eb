#pragma once

#include <QString>

// Where the usage database lives and whether a file there may be handed to SQLite: a stored file that is not
// a database, is a symbolic link or cannot be read and written is never opened (and so never overwritten).
class DatabaseFile
{
public:
    // The first data location followed by "/Lorvanta.sqlite"; empty when the system names no data location.
    static QString defaultPath();
    // Creates the directory (private to the user) and an empty private file when none exists; true when the
    // path holds a regular file that is empty or starts with SQLite's header. Otherwise false with *reason.
    static bool prepare(const QString& path, QString* reason);
};
