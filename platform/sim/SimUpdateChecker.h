/*
 * Declares the simulated UpdateChecker. It keeps no state of its own, so every instance over one
 * Machine shares the settings and the call log.
 */
#pragma once

#include <QSharedPointer>

#include "platform/UpdateChecker.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// The simulated update checker: records every call in the machine's UpdateCheckerState.
class SimUpdateChecker : public UpdateChecker
{
public:
    explicit SimUpdateChecker(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    void setAppDetails(const QString& companyName, const QString& appName, const QString& appVersion) override;
    void setAppBuildVersion(const QString& build) override;
    void setAppcastUrl(const QByteArray& url) override;
    void setUpdateCheckInterval(int seconds) override;
    // Returns 86400 until setUpdateCheckInterval changes it, the UpdateCheckerState default.
    int updateCheckInterval() const override;
    void setAutomaticCheckForUpdates(bool enabled) override;
    bool automaticCheckForUpdates() const override;
    void init() override;
    void checkUpdateWithoutUi() override;
    void checkUpdateWithUi() override;
    void cleanup() override;

private:
    // Appends to the call log; the caller must hold the machine mutex.
    void record(const QString& call);

    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
