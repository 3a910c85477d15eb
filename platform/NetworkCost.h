#pragma once

#include <QtGlobal>

namespace platform {

// Cost flags of a connection (the system's values); 0 means the cost is unknown.
enum ConnectionCost : quint32 {
    CostUnknown = 0,
    CostUnrestricted = 0x1,
    CostFixed = 0x2,
    CostVariable = 0x4,
    CostOverDataLimit = 0x10000,
    CostCongested = 0x20000,
    CostRoaming = 0x40000,
    CostApproachingDataLimit = 0x80000,
};

// The system's network cost manager: what the current connection of the machine costs. A client opens a
// manager, reads the machine-wide cost and closes it. Calls return 0 or a COM-style error code (logged in
// hexadecimal); the out values are untouched on failure. Any thread.
class NetworkCost
{
public:
    virtual ~NetworkCost();

    // On success *manager is non-zero.
    virtual quint32 openManager(quintptr* manager) = 0;
    // The cost of the machine's connection (no destination address): a combination of ConnectionCost flags.
    virtual quint32 cost(quintptr manager, quint32* cost) = 0;
    virtual void closeManager(quintptr manager) = 0;
};

} // namespace platform
