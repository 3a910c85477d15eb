#pragma once

namespace platform {

// Whether the client starts when the user logs in. Called from the client's main thread.
class LoginItem
{
public:
    virtual ~LoginItem();

    virtual bool isLaunchAtStartupEnabled() = 0;
    // Registers or unregisters the client; false (with a log line) when the change could not be stored.
    virtual bool setLaunchAtStartup(bool enabled) = 0;
};

} // namespace platform
