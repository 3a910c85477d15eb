#pragma once

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include "platform/AppContainerChanges.h"

namespace platform {
namespace sim {

// The simulated network-isolation module: whether it loads, which entry points it lacks, who is registered.
struct AppContainerState
{
    struct Registration
    {
        AppContainerChanges::Callback callback;
        void* context = nullptr;
    };

    quint32 loadError = 0;
    QSet<QString> missingEntryPoints;
    QMap<quintptr, Registration> registrations;
    quintptr nextRegistration = 0x300;
    // Held while callbacks run, so that unregistering waits for a delivery in progress.
    QMutex deliveryMutex;
};

} // namespace sim
} // namespace platform
