#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace platform {
namespace sim {

// Service display names (by lower-case service name) and resource strings of the simulated machine.
struct ServiceNamesState
{
    QHash<QString, QString> displayNames;
    QHash<QString, QString> indirectStrings; // "@file,-id" -> text
    QSet<quintptr> managers;
    quintptr nextManager = 0x200;
};

} // namespace sim
} // namespace platform
