#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include "common/SecurityIdentifier.h"

// The current user's app containers by name (the package moniker in lower case): their SID, display name
// and splash-screen images, read from the system's registrations.
class AppContainerTable
{
public:
    struct Entry
    {
        SecurityIdentifier sid;
        QString displayName;
        QList<QPair<QString, QString>> images; // image path as registered, background colour as #rrggbb
    };

    // Reads every registration anew.
    static AppContainerTable read();

    // The entry of a container name (exact match); null when absent.
    const Entry* find(const QString& name) const;
    int size() const { return m_entries.size(); }

private:
    QHash<QString, Entry> m_entries;
};
