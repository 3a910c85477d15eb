#pragma once

#include "platform/LoginItem.h"

namespace platform {
class Registry;
namespace sim {

// The login item as the other system keeps it: a value named after the application under the user's "Run"
// key, holding the program's path with backslashes.
class SimLoginItem : public LoginItem
{
public:
    explicit SimLoginItem(Registry& registry) : m_registry(registry) {}

    bool isLaunchAtStartupEnabled() override;
    bool setLaunchAtStartup(bool enabled) override;

private:
    Registry& m_registry;
};

} // namespace sim
} // namespace platform
