/*
 * Implements the component's key, change tracking and diagnostic text. Setters of stored fields
 * call changed(), which clears the saved flag and increases the count that markSavedAt compares
 * under the write lock. Traffic counters and the enabled flag change without changed(), so they
 * leave the saved state alone. The bundle link is weak, so a component does not keep its bundle
 * alive.
 */
#include "gui/catalogue/ApplicationComponent.h"

#include <QStringBuilder>
#include <QWriteLocker>

ApplicationComponent::ApplicationComponent(const QString& applicationId, const QString& module,
                                           const SecurityIdentifier& user, const SecurityIdentifier& container,
                                           qint32 type)
    : m_applicationId(applicationId), m_module(module), m_user(user), m_container(container), m_type(type)
{
}

QString ApplicationComponent::componentKey(const QString& applicationId, const QString& module,
                                           const SecurityIdentifier& user, const SecurityIdentifier& container)
{
    // Both overloads and key() build the key in the same order, so the same four values always
    // give the same key.
    return applicationId % QLatin1Char('|') % module % QLatin1Char('|') % user.text() % QLatin1Char('|') %
           container.text();
}

QString ApplicationComponent::componentKey(const AppStats& stats)
{
    return componentKey(stats.applicationId, stats.module, stats.user, stats.container);
}

QString ApplicationComponent::key() const
{
    return componentKey(m_applicationId, m_module, m_user, m_container);
}

void ApplicationComponent::setBundle(const QSharedPointer<ApplicationBundle>& bundle)
{
    // Setting the same bundle again leaves the record saved.
    if (m_bundle == bundle)
        return;
    m_bundle = bundle;
    // The stored row names its bundle.
    changed();
}

bool ApplicationComponent::addTraffic(quint64 in, quint64 inFiltered, quint64 out, quint64 outFiltered)
{
    m_dataIn += in;
    m_dataInFiltered += inFiltered;
    m_dataOut += out;
    m_dataOutFiltered += outFiltered;
    // The bitwise OR is zero only when all four amounts are zero.
    return (in | inFiltered | out | outFiltered) != 0;
}

bool ApplicationComponent::setLastUpdate(const QDateTime& time)
{
    if (!time.isValid() || time <= m_lastUpdate)
        return false;
    m_lastUpdate = time;
    changed();
    return true;
}

void ApplicationComponent::setPrivileged(bool privileged)
{
    m_privileged = privileged;
    changed();
}

void ApplicationComponent::setOverridePrivileges(bool overridePrivileges)
{
    m_overridePrivileges = overridePrivileges;
    changed();
}

bool ApplicationComponent::markSavedAt(quint64 changeCount)
{
    // Takes the component's own non-recursive lock, so the caller must not already hold it.
    QWriteLocker lock(&m_lock);
    if (changeCount != m_changeCount)
        return false;
    m_saved = true;
    return true;
}

QString ApplicationComponent::typeTag(qint32 type)
{
    switch (type) {
    case NormalApplication:
        return QStringLiteral("EXE");
    case ServiceApplication:
        return QStringLiteral("SVC");
    case ContainerApplication:
        return QStringLiteral("CNT");
    default:
        // An unknown type gives a null tag, so its debug line starts with ":".
        return QString();
    }
}

QString ApplicationComponent::debugText() const
{
    // The chained single-argument arg() calls fill the lowest remaining placeholders in turn: %3
    // privileged, %4 override, %5 enabled, %6 last update.
    return QStringLiteral("%1:%2|%3|%4|%5")
               .arg(typeTag(m_type), m_applicationId, m_module, m_user.text(), m_container.text()) +
           QStringLiteral("\n    priv:%3 ovr:%4 enabled:%5 lastUpdate:%6")
               .arg(int(m_privileged))
               .arg(int(m_overridePrivileges))
               .arg(int(m_enabled))
               .arg(m_lastUpdate.toString(Qt::ISODate));
}
