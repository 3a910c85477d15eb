#pragma once

#include <QDateTime>
#include <QSharedPointer>

// The one place code reads the current time. Tests install a TestClock so that day changes, month starts
// and timers' effects are checked without waiting.
class Clock
{
public:
    virtual ~Clock();

    static QDateTime currentDateTimeUtc();
    static QDateTime currentDateTime();
    static qint64 currentMSecsSinceEpoch();
    static qint64 currentSecsSinceEpoch();

    // Replaces the clock of the process; null restores the system clock.
    static void setInstance(const QSharedPointer<Clock>& clock);

protected:
    virtual QDateTime nowUtc() const;
};

// A clock that stands still until a test moves it.
class TestClock : public Clock
{
public:
    explicit TestClock(const QDateTime& utc);
    void set(const QDateTime& utc);
    void advanceMSecs(qint64 milliseconds);
    void advanceDays(int days);

protected:
    QDateTime nowUtc() const override;

private:
    QDateTime m_utc;
};
