/*
 * Provides a process-wide replaceable source of the current time. The static accessors fetch the
 * installed clock under a mutex and ask it for UTC, falling back to the system clock when none is
 * installed. Local time and epoch counts are all derived from that one UTC value. TestClock keeps
 * its time under the same mutex, so a test can move it while other threads read it.
 */
#include "common/Clock.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex clockMutex;
QSharedPointer<Clock> instance;

// Returns a copy of the shared pointer, so the clock stays alive even if setInstance replaces it
// while nowUtc is running. The lock is already released by the time nowUtc takes it again.
QSharedPointer<Clock> currentClock()
{
    QMutexLocker lock(&clockMutex);
    return instance;
}
} // namespace

Clock::~Clock() = default;

QDateTime Clock::nowUtc() const
{
    return QDateTime::currentDateTimeUtc();
}

QDateTime Clock::currentDateTimeUtc()
{
    const QSharedPointer<Clock> clock = currentClock();
    return clock ? clock->nowUtc() : QDateTime::currentDateTimeUtc();
}

QDateTime Clock::currentDateTime()
{
    return currentDateTimeUtc().toLocalTime();
}

qint64 Clock::currentMSecsSinceEpoch()
{
    return currentDateTimeUtc().toMSecsSinceEpoch();
}

qint64 Clock::currentSecsSinceEpoch()
{
    return currentDateTimeUtc().toSecsSinceEpoch();
}

void Clock::setInstance(const QSharedPointer<Clock>& clock)
{
    QMutexLocker lock(&clockMutex);
    instance = clock;
}

// The stored time is always converted to UTC, so nowUtc needs no conversion.
TestClock::TestClock(const QDateTime& utc) : m_utc(utc.toUTC()) {}

void TestClock::set(const QDateTime& utc)
{
    QMutexLocker lock(&clockMutex);
    m_utc = utc.toUTC();
}

void TestClock::advanceMSecs(qint64 milliseconds)
{
    QMutexLocker lock(&clockMutex);
    m_utc = m_utc.addMSecs(milliseconds);
}

void TestClock::advanceDays(int days)
{
    QMutexLocker lock(&clockMutex);
    m_utc = m_utc.addDays(days);
}

QDateTime TestClock::nowUtc() const
{
    QMutexLocker lock(&clockMutex);
    return m_utc;
}
