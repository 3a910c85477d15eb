#pragma once

#include <QString>

// Resolves a resource reference (as used for service and application display names) to its text. An
// ordinary text comes back as it is; a text too large for the largest buffer comes back unresolved.
QString loadIndirectString(const QString& source);
