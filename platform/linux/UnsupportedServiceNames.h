#pragma once

#include "platform/ServiceNames.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedServiceNames : public ServiceNames
{
public:
    quint32 openManager(ServiceManagerHandle* handle) override;
    quint32 closeManager(ServiceManagerHandle handle) override;
    quint32 displayName(ServiceManagerHandle handle, const QString& serviceName, QString* name, quint32* length) override;
    quint32 loadIndirectString(const QString& source, quint32 capacity, QString* text) override;
};

} // namespace linuxos
} // namespace platform
