#pragma once

#include <QHash>
#include <QMap>
#include <QSet>

#include "platform/FilterEngine.h"

namespace platform {
namespace sim {

// One filter installed in the simulated engine.
struct InstalledFilter
{
    quint64 id = 0;
    FilterEngineHandle session = 0; // the session that added it
    FilterDescription description;
};

struct InstalledSubLayer
{
    FilterEngineHandle session = 0;
    SubLayerDescription description;
};

struct EngineSession
{
    SessionDescription description;
    QSet<NetEventSubscriptionHandle> subscriptions;
};

// The simulated filtering engine: open sessions, sublayers and filters (which outlive the session that
// added them unless it was dynamic), and the engine-wide net-event collection switch.
struct FilterEngineState
{
    QHash<FilterEngineHandle, EngineSession> sessions;
    QHash<QUuid, InstalledSubLayer> subLayers;
    QMap<quint64, InstalledFilter> filters; // by id, in the order they were added
    bool collectNetEvents = false;
    FilterEngineHandle nextHandle = 0x1000;
    NetEventSubscriptionHandle nextSubscription = 0x2000;
    quint64 nextFilterId = 65536;
};

} // namespace sim
} // namespace platform
