#pragma once

#include "platform/FirewallRules.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedFirewallRules : public FirewallRules
{
public:
    quint32 initializeApartment() override;
    void uninitializeApartment() override;
    quint32 createPolicy(std::unique_ptr<FirewallPolicy>* policy) override;
    quint32 createRule(std::unique_ptr<FirewallRule>* rule) override;
};

} // namespace linuxos
} // namespace platform
