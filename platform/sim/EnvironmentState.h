#pragma once

#include <QHash>
#include <QPair>
#include <QString>

namespace platform {
namespace sim {

// The system environment of the simulated machine: variables by upper-case name (name as set, value). A
// 64-bit Windows 10 installation on C: unless changed.
struct EnvironmentState
{
    QHash<QString, QPair<QString, QString>> variables{
        {QStringLiteral("PROGRAMFILES"), {QStringLiteral("ProgramFiles"), QStringLiteral("C:\\Program Files")}},
        {QStringLiteral("PROGRAMFILES(X86)"),
         {QStringLiteral("ProgramFiles(x86)"), QStringLiteral("C:\\Program Files (x86)")}},
        {QStringLiteral("WINDIR"), {QStringLiteral("windir"), QStringLiteral("C:\\Windows")}},
        {QStringLiteral("SYSTEMROOT"), {QStringLiteral("SystemRoot"), QStringLiteral("C:\\Windows")}},
    };
};

} // namespace sim
} // namespace platform
