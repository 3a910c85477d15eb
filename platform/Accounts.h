#pragma once

#include <QString>

namespace platform {

// The accounts of the machine as the service sees its peers: a local peer is known by its uid, and a request
// may act only for that account's security identifier. Safe to call from any thread.
class Accounts
{
public:
    virtual ~Accounts();

    // SID text of the account with this uid; empty when the uid maps to no account the system knows (such a
    // peer may act for nobody).
    virtual QString sidForUid(quint32 uid) = 0;
    // The uid a SID of this machine stands for; false for a SID that names no uid here.
    virtual bool uidForSid(const QString& sid, quint32* uid) = 0;
};

} // namespace platform
