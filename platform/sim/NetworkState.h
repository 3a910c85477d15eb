#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QWaitCondition>

#include "platform/NetworkAdapters.h"
#include "platform/NetworkCost.h"
#include "platform/Wlan.h"

namespace platform {
namespace sim {

// A network the machine can be on: its adapter, the wireless connection when it is one, what it costs.
struct SimNetwork
{
    AdapterAddress adapter; // operStatus is set by whoever puts the network on the machine
    bool wireless = false;
    QByteArray ssid;
    QByteArray bssid;
    quint32 cost = CostUnrestricted;
};

// Network interfaces, wireless connections and connection cost of the simulated machine.
struct NetworkState
{
    // Adapters in the order the system lists them.
    QList<AdapterAddress> adapters;
    // Bytes one adapter takes in the result buffer, and bytes added at every query (adapters appearing
    // between two calls), so callers' buffer-overflow retries can be exercised.
    quint32 bytesPerAdapter = 2000;
    quint32 growthPerQuery = 0;
    int growingQueries = -1; // how many queries grow the list; -1: every one
    quint32 grownBytes = 0;
    int adapterQueries = 0;

    // Current connections of wireless interfaces by interface GUID; a missing entry is a query failure.
    QMap<QUuid, WlanConnection> wlanConnections;
    QSet<quintptr> wlanHandles;
    quintptr nextWlanHandle = 1;

    // Machine-wide connection cost (ConnectionCost flags).
    quint32 cost = CostUnrestricted;
    QSet<quintptr> costManagers;
    quintptr nextCostManager = 1;

    // Whoever is told of interface changes.
    struct ChangeRegistration
    {
        NetworkAdapters::ChangeCallback callback;
        void* context = nullptr;
    };
    QMap<quintptr, ChangeRegistration> changeRegistrations;
    quintptr nextChangeRegistration = 0x500;
    // Held while change callbacks run, so that unregistering waits for a delivery in progress.
    QMutex deliveryMutex;
    // Woken (under the machine's mutex) when someone registers for changes: a scenario's network timeline
    // starts then.
    QWaitCondition registered;
};

} // namespace sim
} // namespace platform
