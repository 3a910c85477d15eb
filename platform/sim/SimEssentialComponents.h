#pragma once

#include "platform/EssentialComponents.h"

namespace platform {
namespace sim {

// The other system's essential services, each a module of the shared service host.
class SimEssentialComponents : public EssentialComponents
{
public:
    QStringList identifiers() override;
};

} // namespace sim
} // namespace platform
