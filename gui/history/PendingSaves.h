#pragma once

#include <QList>
#include <QSharedPointer>

#include "gui/catalogue/ApplicationBundle.h"
#include "gui/catalogue/ApplicationComponent.h"

// What a save wrote inside its transaction: new row ids and the change counts read with the fields. Applied to
// the in-memory records only after the commit, so that a failed commit leaves them unsaved (and new ones
// without an id) and the next save writes them again.
class PendingSaves
{
public:
    void addBundle(const QSharedPointer<ApplicationBundle>& bundle, qint64 newId, quint64 changeCount);
    void addComponent(const QSharedPointer<ApplicationComponent>& component, qint64 newId, quint64 changeCount);
    // Gives new records their ids and marks every record saved that has not changed since it was read.
    void apply();
    int size() const { return m_bundles.size() + m_components.size(); }

private:
    template <typename T> struct Row
    {
        QSharedPointer<T> record;
        qint64 newId;
        quint64 changeCount;
    };
    QList<Row<ApplicationBundle>> m_bundles;
    QList<Row<ApplicationComponent>> m_components;
};
