#pragma once

#include <QHash>
#include <QList>

#include "platform/FirewallRules.h"

namespace platform {
namespace sim {

// Apartment model a thread set up, and how many times.
struct ThreadApartment
{
    bool multithreaded = true;
    int count = 0;
};

// The simulated firewall: its service restriction rules in the order they were added, and the apartment
// of every thread that initialised one (keyed by thread id).
struct FirewallState
{
    QList<FirewallRule> serviceRestrictionRules;
    QHash<quintptr, ThreadApartment> apartments;
};

} // namespace sim
} // namespace platform
