#pragma once

#include <QSharedPointer>

#include "platform/AppContainerCatalog.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// The current user's app-container registrations, read from the machine's registry under
// HKEY_CLASSES_ROOT\Local Settings\Software\Microsoft\Windows\CurrentVersion: the SID\Moniker mappings of
// AppContainer\Mappings and AppModel\Mappings, DisplayName beside the first, and
// AppModel\SystemAppData\<moniker>\SplashScreen\<application> with Image, BackgroundColor, AppName and
// MessageText.
class SimAppContainerCatalog : public AppContainerCatalog
{
public:
    explicit SimAppContainerCatalog(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    QList<AppContainerInfo> containers() override;

    static QString containerMappingsPath();
    static QString modelMappingsPath();
    static QString systemAppDataPath();

private:
    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
