/*
 * Builds a lookup of the current user's app containers from the platform catalogue on each read()
 * and answers name lookups from it. Keys are the moniker in lower case, so find() matches only
 * lower-case names.
 */
#include "gui/catalogue/AppContainerTable.h"

#include <QColor>

#include "platform/AppContainerCatalog.h"
#include "platform/Platform.h"

AppContainerTable AppContainerTable::read()
{
    AppContainerTable table;
    for (const platform::AppContainerInfo& info : platform::current().appContainerCatalog().containers()) {
        Entry entry;
        entry.sid = SecurityIdentifier(info.sid);
        entry.displayName = info.displayName;
        for (const platform::AppContainerSplashImage& image : info.splashImages)
            entry.images.append(qMakePair(image.image, QColor(image.backgroundColor).name()));
        // A later registration whose moniker has the same lower-case form replaces the earlier
        // entry.
        table.m_entries.insert(info.moniker.toLower(), entry);
    }
    return table;
}

const AppContainerTable::Entry* AppContainerTable::find(const QString& name) const
{
    const auto it = m_entries.constFind(name);
    return it == m_entries.constEnd() ? nullptr : &*it;
}
