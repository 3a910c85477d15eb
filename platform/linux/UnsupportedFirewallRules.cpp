/*
 * Firewall policy and rule objects cannot be created here. The creating calls fail with
 * NotSupportedResult, and uninitializeApartment does nothing.
 */
#include "platform/linux/UnsupportedFirewallRules.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

quint32 UnsupportedFirewallRules::initializeApartment()
{
    return unsupported("FirewallRules.initializeApartment", NotSupportedResult);
}

// Empty and unlogged, so cleanup that runs after a failed initializeApartment stays quiet.
void UnsupportedFirewallRules::uninitializeApartment()
{
}

// *policy is not reset or filled, so a caller's empty unique_ptr stays empty.
quint32 UnsupportedFirewallRules::createPolicy(std::unique_ptr<FirewallPolicy>* policy)
{
    return unsupported("FirewallRules.createPolicy", NotSupportedResult);
}

quint32 UnsupportedFirewallRules::createRule(std::unique_ptr<FirewallRule>* rule)
{
    return unsupported("FirewallRules.createRule", NotSupportedResult);
}

} // namespace linuxos
} // namespace platform
