#pragma once

#include <QString>

#include "common/SecurityIdentifier.h"

// One known app container: its moniker (package family name) in lower case and its identifier.
struct AppContainerEntry
{
    QString name;
    SecurityIdentifier container;
};
