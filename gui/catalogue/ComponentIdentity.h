#pragma once

#include <QHash>
#include <QString>

#include "common/AppStats.h"
#include "common/SecurityIdentifier.h"

// The four fields that name one component, used as the model's index: it compares and hashes like the
// component key text "applicationId|module|user|container" without building that text for every event.
struct ComponentIdentity
{
    QString applicationId;
    QString module;
    QString user;
    QString container;

    static ComponentIdentity of(const AppStats& stats)
    {
        return {stats.applicationId, stats.module, stats.user.text(), stats.container.text()};
    }

    bool operator==(const ComponentIdentity& other) const
    {
        return applicationId == other.applicationId && module == other.module && user == other.user &&
               container == other.container;
    }
};

inline uint qHash(const ComponentIdentity& identity, uint seed = 0)
{
    uint h = qHash(identity.applicationId, seed);
    h = h * 31 + qHash(identity.module, seed);
    h = h * 31 + qHash(identity.user, seed);
    return h * 31 + qHash(identity.container, seed);
}
