#pragma once

#include "platform/AppContainerChanges.h"

namespace platform {
namespace linuxos {

// The network-isolation module does not exist here: it never loads.
class UnsupportedAppContainerChanges : public AppContainerChanges
{
public:
    quint32 loadModule() override;
    bool hasEntryPoint(const QString& name) override;
    quint32 registerForChanges(quint32 flags, const Callback& callback, void* context, AppContainerRegistration* registration) override;
    quint32 unregisterForChanges(AppContainerRegistration registration) override;
};

} // namespace linuxos
} // namespace platform
