/*
 * Collects the ids and change counts gathered during a save and, once that save's transaction has
 * committed, writes them back into the shared records.
 */
#include "gui/history/PendingSaves.h"

void PendingSaves::addBundle(const QSharedPointer<ApplicationBundle>& bundle, qint64 newId, quint64 changeCount)
{
    m_bundles.append({bundle, newId, changeCount});
}

void PendingSaves::addComponent(const QSharedPointer<ApplicationComponent>& component, qint64 newId,
                                quint64 changeCount)
{
    m_components.append({component, newId, changeCount});
}

void PendingSaves::apply()
{
    for (const auto& row : qAsConst(m_bundles)) {
        // An id of 0 marks a record that already had one. Only rows inserted by the save get their
        // new id, which is set under the record's write lock.
        if (row.newId != 0) {
            row.record->lockForWrite();
            row.record->setId(row.newId);
            row.record->unlock();
        }
        row.record->markSavedAt(row.changeCount);
    }
    for (const auto& row : qAsConst(m_components)) {
        if (row.newId != 0) {
            row.record->lockForWrite();
            row.record->setId(row.newId);
            row.record->unlock();
        }
        row.record->markSavedAt(row.changeCount);
    }
    // The lists are cleared, so a second apply changes nothing.
    m_bundles.clear();
    m_components.clear();
}
