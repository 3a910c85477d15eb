#pragma once

#include "platform/SystemEnvironment.h"

namespace platform {
namespace linuxos {

// The process's own environment.
class LinuxSystemEnvironment : public SystemEnvironment
{
public:
    bool value(const QString& name, QString* value) override;
};

} // namespace linuxos
} // namespace platform
