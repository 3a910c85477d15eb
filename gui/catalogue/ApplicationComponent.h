#pragma once

#include <QDateTime>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QWeakPointer>

#include "common/AppStats.h"
#include "common/SecurityIdentifier.h"
#include "gui/catalogue/ComponentIdentity.h"

class ApplicationBundle;

// One application identity as the service reports it: an executable, optionally a service inside a shared
// host or an app container's application, the account that runs it. Held by QSharedPointer; every field is
// guarded by its lock (not recursive), taken after the owning bundle's lock when both are needed.
class ApplicationComponent
{
public:
    ApplicationComponent(const QString& applicationId, const QString& module, const SecurityIdentifier& user,
                         const SecurityIdentifier& container, qint32 type);

    // "applicationId|module|user|container", the key the model indexes components by.
    static QString componentKey(const QString& applicationId, const QString& module, const SecurityIdentifier& user,
                                const SecurityIdentifier& container);
    static QString componentKey(const AppStats& stats);
    QString key() const;
    ComponentIdentity identity() const { return {m_applicationId, m_module, m_user.text(), m_container.text()}; }

    QSharedPointer<ApplicationBundle> bundle() const { return m_bundle.toStrongRef(); }
    void setBundle(const QSharedPointer<ApplicationBundle>& bundle);

    const QString& applicationId() const { return m_applicationId; }
    const QString& module() const { return m_module; }
    const SecurityIdentifier& user() const { return m_user; }
    const SecurityIdentifier& container() const { return m_container; }
    qint32 type() const { return m_type; }
    qint64 id() const { return m_id; }
    bool privileged() const { return m_privileged; }
    bool overridePrivileges() const { return m_overridePrivileges; }
    const QDateTime& lastUpdate() const { return m_lastUpdate; }
    quint64 dataIn() const { return m_dataIn; }
    quint64 dataInFiltered() const { return m_dataInFiltered; }
    quint64 dataOut() const { return m_dataOut; }
    quint64 dataOutFiltered() const { return m_dataOutFiltered; }
    bool enabled() const { return m_enabled; }
    bool isSaved() const { return m_saved; }

    // Adds to the counters of this run; true when any of the four is not zero.
    bool addTraffic(quint64 in, quint64 inFiltered, quint64 out, quint64 outFiltered);
    // Moves lastUpdate forward: false (and no change) for an invalid time or one not later than the current.
    bool setLastUpdate(const QDateTime& time);
    void setEnabled(bool enabled) { m_enabled = enabled; }
    void setPrivileged(bool privileged);
    void setOverridePrivileges(bool overridePrivileges);
    void setId(qint64 id) { m_id = id; }
    void markSaved() { m_saved = true; }
    // Number of changes of stored fields so far. The database reads it with the fields under the lock and
    // hands it back to markSavedAt once the row is committed: a change made meanwhile keeps the record unsaved.
    quint64 changeCount() const { return m_changeCount; }
    bool markSavedAt(quint64 changeCount);
    quint64 traffic() const { return m_dataIn + m_dataOut; }

    void lockForRead() { m_lock.lockForRead(); }
    void lockForWrite() { m_lock.lockForWrite(); }
    void unlock() { m_lock.unlock(); }

    // "EXE:path|module|user|container" and a second line with the flags, for the diagnostic window.
    QString debugText() const;
    static QString typeTag(qint32 type);

private:
    QWeakPointer<ApplicationBundle> m_bundle;
    QString m_applicationId;
    QString m_module;
    SecurityIdentifier m_user;
    SecurityIdentifier m_container;
    qint32 m_type;
    qint64 m_id = 0;
    bool m_privileged = false;
    bool m_overridePrivileges = false;
    QDateTime m_lastUpdate = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    quint64 m_dataIn = 0;
    quint64 m_dataInFiltered = 0;
    quint64 m_dataOut = 0;
    quint64 m_dataOutFiltered = 0;
    bool m_enabled = false;
    QReadWriteLock m_lock{QReadWriteLock::NonRecursive};
    bool m_saved = false;
    quint64 m_changeCount = 0;

    void changed()
    {
        m_saved = false;
        ++m_changeCount;
    }
};
