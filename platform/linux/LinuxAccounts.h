#pragma once

#include <QString>

#include "platform/Accounts.h"

namespace platform {
namespace linuxos {

// Security identifiers for uids: root is LocalSystem (S-1-5-18); every other uid, with or without a passwd
// entry, is S-1-5-21-<a>-<b>-<c>-<uid>, where a, b and c come from a hash of /etc/machine-id, so the SIDs are
// stable on this machine, distinct per uid, and the uid can be read back.
class LinuxAccounts : public Accounts
{
public:
    // machineIdPath: where the machine id is read (tests give their own).
    explicit LinuxAccounts(const QString& machineIdPath = QStringLiteral("/etc/machine-id"));

    QString sidForUid(quint32 uid) override;
    bool uidForSid(const QString& sid, quint32* uid) override;

private:
    QString m_prefix; // "S-1-5-21-a-b-c-", empty when the machine id cannot be read
};

} // namespace linuxos
} // namespace platform
