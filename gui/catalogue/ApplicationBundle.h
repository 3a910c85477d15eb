#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "common/AppStats.h"
#include "common/SecurityIdentifier.h"
#include "gui/catalogue/ApplicationComponent.h"
#include "gui/catalogue/BundleLock.h"

// The four byte counters of one group: received, received while filtered, sent, sent while filtered.
struct TrafficCounters
{
    quint64 dataIn = 0;
    quint64 dataInFiltered = 0;
    quint64 dataOut = 0;
    quint64 dataOutFiltered = 0;
};

// One line of the application list: a named group of components allowed or blocked together, with lifetime
// counters, the growth since the last history sample (deltas) and the counters' values at the last counter
// reset (bases). Every field is guarded by the recursive lock; callers that change the bundle hold it for
// writing, readers for reading. The operations that read and clear, or read and mark saved, take the lock
// themselves so that nothing added in between is lost.
class ApplicationBundle : public QObject
{
    Q_OBJECT
public:
    explicit ApplicationBundle(const QString& name, QObject* parent = nullptr);

    const QList<QSharedPointer<ApplicationComponent>>& components() const { return m_components; }
    const QString& name() const { return m_name; }
    const QString& displayName() const { return m_displayName; }
    const QString& icon() const { return m_icon; }
    const QDateTime& lastUpdate() const { return m_lastUpdate; }
    bool hidden() const { return m_hidden; }
    bool enabled() const { return m_enabled; }
    bool userChanged() const { return m_userChanged; }
    qint64 id() const { return m_id; }
    int row() const { return m_row; }
    bool isSaved() const { return m_saved; }
    bool iconResolved() const { return m_iconResolved; }
    TrafficCounters counters() const;
    TrafficCounters deltas() const;
    TrafficCounters bases() const;

    // Adds a component once: it takes the bundle's state, which is reported through stateChanged.
    void addComponent(const QSharedPointer<ApplicationComponent>& component);
    // Removes every occurrence of the object; returns how many were removed.
    int removeComponent(const QSharedPointer<ApplicationComponent>& component);
    // Sets the bundle and every component, reporting each component through stateChanged in member order.
    void setEnabled(bool enabled);
    // Repeats every component's own state through stateChanged (after a login).
    void pushComponentStates();
    void setHidden(bool hidden);
    void setDisplayName(const QString& displayName);
    void setUserChanged(bool userChanged);
    void setIcon(const QString& icon) { m_icon = icon; }
    // Moves lastUpdate forward only: false (and no change) for an invalid time or one not later than the current.
    bool setLastUpdate(const QDateTime& time);
    // Adds to the lifetime and the delta counters (the caller holds the write lock).
    void addTraffic(quint64 in, quint64 inFiltered, quint64 out, quint64 outFiltered);
    // Lifetime counters as stored (loading).
    void setDataIn(quint64 value);
    void setDataInFiltered(quint64 value);
    void setDataOut(quint64 value);
    void setDataOutFiltered(quint64 value);
    // Bases at a counter reset; saved is not affected.
    void setDataInBase(quint64 value) { m_bases.dataIn = value; }
    void setDataInFilteredBase(quint64 value) { m_bases.dataInFiltered = value; }
    void setDataOutBase(quint64 value) { m_bases.dataOut = value; }
    void setDataOutFilteredBase(quint64 value) { m_bases.dataOutFiltered = value; }
    void clearDeltas();
    // Reads the lifetime counters and the deltas and clears the deltas under one write lock (a history sample).
    QPair<TrafficCounters, TrafficCounters> takeSample();
    // Adds deltas taken by takeSample back under the write lock, when the sample could not be stored.
    void returnDeltas(const TrafficCounters& deltas);
    // Filtered bytes since the last counter reset; a base larger than its counter counts as 0.
    quint64 trafficSinceReset() const;
    // The explicit icon, else the applicationId of the member with the most bytes (the later one on a tie).
    QString defaultIcon() const;

    void setId(qint64 id) { m_id = id; }
    void setRow(int row) { m_row = row; }
    void setIconResolved(bool resolved) { m_iconResolved = resolved; }
    void markSaved() { m_saved = true; }
    // Number of changes of stored fields so far. A saver reads it with the fields under the lock and hands it
    // back to markSavedAt once the row is written: a change made meanwhile keeps the bundle unsaved.
    quint64 changeCount() const { return m_changeCount; }
    bool markSavedAt(quint64 changeCount);

    void lockForRead() { m_lock.lockForRead(); }
    void lockForWrite() { m_lock.lockForWrite(); }
    void unlock() { m_lock.unlock(); }

    // One line with the bundle's fields and one per component, for the diagnostic window.
    QString debugText() const;

signals:
    void stateChanged(appContainerType type, QString applicationId, QString module, SecurityIdentifier user,
                      SecurityIdentifier container, bool state);

private:
    void changed();

    QList<QSharedPointer<ApplicationComponent>> m_components;
    QString m_name;
    QString m_displayName;
    QString m_icon;
    QDateTime m_lastUpdate = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    bool m_hidden = false;
    bool m_enabled = false;
    bool m_userChanged = false;
    qint64 m_id = 0;
    TrafficCounters m_counters;
    TrafficCounters m_deltas;
    TrafficCounters m_bases;
    int m_row = -1;
    mutable BundleLock m_lock;
    bool m_saved = false;
    bool m_iconResolved = false;
    quint64 m_changeCount = 0;
};
