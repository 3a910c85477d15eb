/*
 * Hides four capabilities of the wrapped simulated platform and installs the wrapper as the
 * current platform for as long as a LinuxSimFixture lives.
 */
#include "tests/support/LinuxShapedSim.h"

#include "platform/sim/SimPlatform.h"

namespace testsupport {

bool LinuxShapedSim::hasCapability(platform::Capability capability) const
{
    switch (capability) {
    case platform::Capability::KernelTrace:
    case platform::Capability::FilterEngine:
    case platform::Capability::FirewallRules:
    case platform::Capability::IpHelper:
        return false;
    // Capabilities not listed above get the wrapped platform's answer.
    default:
        return m_sim->hasCapability(capability);
    }
}

LinuxSimFixture::LinuxSimFixture()
{
    machine = QSharedPointer<platform::sim::Machine>::create(m_dir.path());
    const QSharedPointer<platform::Platform> sim(new platform::sim::SimPlatform(machine));
    platform::setInstance(QSharedPointer<platform::Platform>(new LinuxShapedSim(sim)));
}

LinuxSimFixture::~LinuxSimFixture()
{
    // Removes the platform installed by the constructor.
    platform::resetInstance();
}

} // namespace testsupport
