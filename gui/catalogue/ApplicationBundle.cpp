/*
 * Keeps one bundle's state. Every setter of a stored field goes through changed(), which clears
 * the saved flag and increases the change count that markSavedAt compares. Traffic takes one path:
 * addTraffic raises the lifetime and delta counters, takeSample copies both and zeroes the deltas,
 * and returnDeltas adds them back when a sample cannot be stored. Component states are copied
 * under each component's own lock and reported through stateChanged after unlocking. When both
 * locks are needed, the bundle's is taken first.
 */
#include "gui/catalogue/ApplicationBundle.h"

#include "common/Clock.h"

ApplicationBundle::ApplicationBundle(const QString& name, QObject* parent) : QObject(parent), m_name(name) {}

// A saver that read the fields before this call holds an older count, so its markSavedAt fails and
// the bundle stays unsaved.
void ApplicationBundle::changed()
{
    m_saved = false;
    ++m_changeCount;
}

// The reader lock makes the four counters one consistent copy, never half of a concurrent
// addTraffic.
TrafficCounters ApplicationBundle::counters() const
{
    BundleLock::Reader lock(m_lock);
    return m_counters;
}

TrafficCounters ApplicationBundle::deltas() const
{
    BundleLock::Reader lock(m_lock);
    return m_deltas;
}

TrafficCounters ApplicationBundle::bases() const
{
    BundleLock::Reader lock(m_lock);
    return m_bases;
}

void ApplicationBundle::addComponent(const QSharedPointer<ApplicationComponent>& component)
{
    // Adding the same pointer again changes nothing and emits nothing.
    if (m_components.contains(component))
        return;
    m_components.append(component);
    changed();
    // The component takes the bundle's state, not the other way round. Its fields are copied under
    // its lock and the signal is emitted after unlock, so no component lock is held while slots
    // run.
    component->lockForWrite();
    component->setEnabled(m_enabled);
    const auto type = appContainerType(component->type());
    const QString applicationId = component->applicationId();
    const QString module = component->module();
    const SecurityIdentifier user = component->user();
    const SecurityIdentifier container = component->container();
    component->unlock();
    emit stateChanged(type, applicationId, module, user, container, m_enabled);
}

int ApplicationBundle::removeComponent(const QSharedPointer<ApplicationComponent>& component)
{
    const int removed = m_components.removeAll(component);
    // Runs even when nothing was removed, so the bundle then counts as unsaved anyway.
    changed();
    return removed;
}

void ApplicationBundle::setEnabled(bool enabled)
{
    for (const auto& component : qAsConst(m_components)) {
        component->lockForWrite();
        component->setEnabled(enabled);
        const auto type = appContainerType(component->type());
        const QString applicationId = component->applicationId();
        const QString module = component->module();
        const SecurityIdentifier user = component->user();
        const SecurityIdentifier container = component->container();
        component->unlock();
        emit stateChanged(type, applicationId, module, user, container, enabled);
    }
    // m_enabled changes only after the loop, so a slot that reads enabled() during these signals
    // still sees the old value.
    changed();
    m_enabled = enabled;
}

// Only a read lock and no changed(): each component's own flag is reported as it is, even where it
// differs from the bundle's, and nothing stored changes.
void ApplicationBundle::pushComponentStates()
{
    for (const auto& component : qAsConst(m_components)) {
        component->lockForRead();
        const auto type = appContainerType(component->type());
        const QString applicationId = component->applicationId();
        const QString module = component->module();
        const SecurityIdentifier user = component->user();
        const SecurityIdentifier container = component->container();
        const bool enabled = component->enabled();
        component->unlock();
        emit stateChanged(type, applicationId, module, user, container, enabled);
    }
}

void ApplicationBundle::setHidden(bool hidden)
{
    m_hidden = hidden;
    changed();
}

void ApplicationBundle::setDisplayName(const QString& displayName)
{
    m_displayName = displayName;
    changed();
}

void ApplicationBundle::setUserChanged(bool userChanged)
{
    m_userChanged = userChanged;
    changed();
}

// Example: with lastUpdate 10:00, a time of 10:00 returns false and 10:01 returns true. The epoch
// default lets the first valid later time through.
bool ApplicationBundle::setLastUpdate(const QDateTime& time)
{
    if (!time.isValid() || time <= m_lastUpdate)
        return false;
    m_lastUpdate = time;
    changed();
    return true;
}

// Counters and deltas grow together. Example: dataIn 100 with delta 0, then addTraffic(20, …)
// gives 120 and 20, so the next sample's delta is the 20 added since the previous one.
void ApplicationBundle::addTraffic(quint64 in, quint64 inFiltered, quint64 out, quint64 outFiltered)
{
    m_counters.dataIn += in;
    m_counters.dataInFiltered += inFiltered;
    m_counters.dataOut += out;
    m_counters.dataOutFiltered += outFiltered;
    m_deltas.dataIn += in;
    m_deltas.dataInFiltered += inFiltered;
    m_deltas.dataOut += out;
    m_deltas.dataOutFiltered += outFiltered;
    changed();
}

// Only the lifetime value is set and the deltas stay untouched, so loading stored values adds no
// history traffic.
void ApplicationBundle::setDataIn(quint64 value)
{
    m_counters.dataIn = value;
    changed();
}

void ApplicationBundle::setDataInFiltered(quint64 value)
{
    m_counters.dataInFiltered = value;
    changed();
}

void ApplicationBundle::setDataOut(quint64 value)
{
    m_counters.dataOut = value;
    changed();
}

void ApplicationBundle::setDataOutFiltered(quint64 value)
{
    m_counters.dataOutFiltered = value;
    changed();
}

// Not counted as a change: the saved flag and the change count stay as they are.
void ApplicationBundle::clearDeltas()
{
    m_deltas = TrafficCounters();
}

// Copy and reset happen under one write lock, and writers hold that lock, so added traffic falls
// into either this sample or the next.
QPair<TrafficCounters, TrafficCounters> ApplicationBundle::takeSample()
{
    BundleLock::Writer lock(m_lock);
    const QPair<TrafficCounters, TrafficCounters> sample(m_counters, m_deltas);
    m_deltas = TrafficCounters();
    return sample;
}

// Adds rather than assigns, because traffic that arrived after takeSample is already in m_deltas.
// Example: a sample took 50 and 10 more arrived, so returning leaves 60.
void ApplicationBundle::returnDeltas(const TrafficCounters& deltas)
{
    BundleLock::Writer lock(m_lock);
    m_deltas.dataIn += deltas.dataIn;
    m_deltas.dataInFiltered += deltas.dataInFiltered;
    m_deltas.dataOut += deltas.dataOut;
    m_deltas.dataOutFiltered += deltas.dataOutFiltered;
}

// Example: a saver read count 7, then a setter made it 8. markSavedAt(7) returns false, and the
// bundle stays unsaved for the next pass.
bool ApplicationBundle::markSavedAt(quint64 changeCount)
{
    BundleLock::Writer lock(m_lock);
    if (changeCount != m_changeCount)
        return false;
    m_saved = true;
    return true;
}

// Only the filtered counters count. Example: filtered in 500 with base 200 gives 300, and filtered
// out 100 with base 150 gives 0, so the result is 300.
quint64 ApplicationBundle::trafficSinceReset() const
{
    BundleLock::Reader lock(m_lock);
    const quint64 in =
        m_counters.dataInFiltered > m_bases.dataInFiltered ? m_counters.dataInFiltered - m_bases.dataInFiltered : 0;
    const quint64 out =
        m_counters.dataOutFiltered > m_bases.dataOutFiltered ? m_counters.dataOutFiltered - m_bases.dataOutFiltered : 0;
    return in + out;
}

// With no explicit icon and no components the result is a null string.
QString ApplicationBundle::defaultIcon() const
{
    BundleLock::Reader lock(m_lock);
    if (!m_icon.isEmpty())
        return m_icon;
    QString icon;
    quint64 largest = 0;
    for (const auto& component : m_components) {
        component->lockForRead();
        const quint64 traffic = component->traffic();
        // The null check makes the first component win at once. ">=" lets a later component with
        // equal traffic replace it. Its lock is taken inside the bundle's lock, in the required
        // order.
        if (icon.isNull() || traffic >= largest) {
            largest = traffic;
            icon = component->applicationId();
        }
        component->unlock();
    }
    return icon;
}

QString ApplicationBundle::debugText() const
{
    BundleLock::Reader lock(m_lock);
    // Multi-argument arg() fills %1 to %8 in argument order, so the line starts with the display
    // name and then the name in brackets. %7 is the seconds from the last update to now.
    // defaultIcon() takes the reader lock again, which the recursive lock allows.
    QString text =
        QStringLiteral("%2 (%1) hidden:%4 enabled:%5 icon:%3 lastUpdate:%6 (%7) userChanged:%8\n")
            .arg(m_name, m_displayName, defaultIcon(), QString::number(int(m_hidden)), QString::number(int(m_enabled)),
                 m_lastUpdate.toString(Qt::ISODate), QString::number(m_lastUpdate.secsTo(Clock::currentDateTimeUtc())),
                 QString::number(int(m_userChanged)));
    for (const auto& component : m_components) {
        component->lockForRead();
        text += QStringLiteral("  ") + component->debugText() + QLatin1Char('\n');
        component->unlock();
    }
    return text;
}
