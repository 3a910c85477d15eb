#pragma once

#include <QString>

#include "platform/ServiceNames.h"

// The client's connection to the service control manager, for the names services show to users.
class ServiceManager
{
public:
    ServiceManager();
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    bool isOpen() const { return m_handle != 0; }
    // The display text of a service; the display name's first "_"-piece when the service name and the
    // display name end in the same "_"-piece.
    QString displayName(const QString& serviceName);

private:
    platform::ServiceManagerHandle m_handle = 0;
};
