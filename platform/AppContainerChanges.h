#pragma once

#include <QString>

#include <functional>

namespace platform {

using AppContainerRegistration = quintptr;

// What happened to an app container.
enum AppContainerChangeType : quint32 {
    AppContainerCreated = 1,
    AppContainerDeleted = 2,
};

struct AppContainerChange
{
    quint32 changeType = 0;
    QString containerSid; // text form
    QString displayName;
};

// Notifications of app containers being created and deleted (network-isolation module of the system).
// The module is loaded on demand; its entry points may be missing on older systems. Codes: 0 or an error.
class AppContainerChanges
{
public:
    // Called on a thread of the platform, never on the thread that registered; context as registered.
    using Callback = std::function<void(const AppContainerChange& change, void* context)>;

    virtual ~AppContainerChanges();

    // Loads the module that offers the notifications; 0 or the load error (126 when it is missing).
    virtual quint32 loadModule() = 0;
    // Whether the loaded module exports the named entry point
    // ("NetworkIsolationRegisterForAppContainerChanges", ...).
    virtual bool hasEntryPoint(const QString& name) = 0;
    // Registers the callback; flags as the system defines them. Until unregistered, every change is
    // delivered to it.
    virtual quint32 registerForChanges(quint32 flags, const Callback& callback, void* context,
                                       AppContainerRegistration* registration) = 0;
    // Ends a registration; returns only after any callback in progress for it has finished.
    virtual quint32 unregisterForChanges(AppContainerRegistration registration) = 0;
};

} // namespace platform
