#pragma once

class UserPreferences;
namespace platform {
class UpdateChecker;
}

// The client's entry: one client per session, application identity and rendering options, command line,
// update checker, the running objects, the event loop, and the tear-down in reverse order.
class ClientStartup
{
public:
    // Returns the event loop's exit code, or 0 when another client already runs.
    static int run(int argc, char** argv);
    // Gives the update checker the application's details, appcast and interval, starts it, and checks
    // without user interface when the preferences ask for a check on start-up.
    static void prepareUpdateChecker(platform::UpdateChecker& checker, const UserPreferences& preferences);
};
