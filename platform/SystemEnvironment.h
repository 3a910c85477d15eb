#pragma once

#include <QString>

namespace platform {

// The system-wide environment that program paths are built from (PROGRAMFILES, PROGRAMFILES(X86), WINDIR, ...).
// Names are compared without regard to case, as the system does. Safe to call from any thread.
class SystemEnvironment
{
public:
    virtual ~SystemEnvironment();

    // The variable's value; false (and *value untouched) when it is not set.
    virtual bool value(const QString& name, QString* value) = 0;
    // Environment-string expansion: every %NAME% of a set variable is replaced by its value; a reference to an
    // unset variable and a lone "%" stay as they are.
    virtual QString expand(const QString& text);
};

} // namespace platform
