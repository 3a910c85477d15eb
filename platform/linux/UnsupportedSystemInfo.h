#pragma once

#include <QString>

#include "platform/SystemInfo.h"

namespace platform {
namespace linuxos {

// No version of the other system runs here: every version test is false; the architecture is the machine's and
// the description names the kernel and the distribution ("Linux 6.1.0-18-amd64 Debian GNU/Linux 12 (bookworm)").
class UnsupportedSystemInfo : public SystemInfo
{
public:
    // machineIdPath: where the machine id is read (tests give their own).
    explicit UnsupportedSystemInfo(const QString& machineIdPath = QStringLiteral("/etc/machine-id"))
        : m_machineIdPath(machineIdPath)
    {
    }

    bool versionAtLeast(quint32 major, quint32 minor, quint32 servicePackMajor) override;
    quint16 nativeArchitecture() override;
    QString description() override;
    // The 32 hexadecimal digits of /etc/machine-id; empty when the file holds anything else.
    QString machineIdentifier() override;

private:
    QString m_machineIdPath;
};

} // namespace linuxos
} // namespace platform
