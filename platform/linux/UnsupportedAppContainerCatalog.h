#pragma once

#include "platform/AppContainerCatalog.h"

namespace platform {
namespace linuxos {

// This system registers no app containers of the other system's kind: the list is empty, with a log line.
class UnsupportedAppContainerCatalog : public AppContainerCatalog
{
public:
    QList<AppContainerInfo> containers() override;
};

} // namespace linuxos
} // namespace platform
