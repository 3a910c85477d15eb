/*
 * Simulates the update checker over the machine's UpdateCheckerState. Setters store their values,
 * check calls bump counters, and init and cleanup only flip initialized. Every mutating call also
 * appends one line to calls, so scripts can assert the order of calls. Checks are counted whether
 * or not init ran first.
 */
#include "platform/sim/SimUpdateChecker.h"

#include <QMutexLocker>

namespace platform {
namespace sim {

// Takes no lock of its own; every caller already holds the machine mutex, and it must not be
// called without it.
void SimUpdateChecker::record(const QString& call)
{
    m_machine->updateChecker().calls.append(call);
}

void SimUpdateChecker::setAppDetails(const QString& companyName, const QString& appName, const QString& appVersion)
{
    QMutexLocker lock(&m_machine->mutex());
    UpdateCheckerState& s = m_machine->updateChecker();
    s.companyName = companyName;
    s.appName = appName;
    s.appVersion = appVersion;
    // Arguments are joined with single spaces, so a value that contains spaces cannot be split
    // back out of the entry.
    record(QStringLiteral("setAppDetails %1 %2 %3").arg(companyName, appName, appVersion));
}

void SimUpdateChecker::setAppBuildVersion(const QString& build)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->updateChecker().buildVersion = build;
    record(QStringLiteral("setAppBuildVersion %1").arg(build));
}

void SimUpdateChecker::setAppcastUrl(const QByteArray& url)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->updateChecker().appcastUrl = url;
    // Latin-1 decoding is used for the log line only; the stored appcastUrl keeps the raw bytes.
    record(QStringLiteral("setAppcastUrl %1").arg(QString::fromLatin1(url)));
}

void SimUpdateChecker::setUpdateCheckInterval(int seconds)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->updateChecker().checkInterval = seconds;
    record(QStringLiteral("setUpdateCheckInterval %1").arg(seconds));
}

// Getters lock but record nothing in calls.
int SimUpdateChecker::updateCheckInterval() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->updateChecker().checkInterval;
}

void SimUpdateChecker::setAutomaticCheckForUpdates(bool enabled)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->updateChecker().automaticCheck = enabled;
    // The flag is logged as 1 or 0.
    record(QStringLiteral("setAutomaticCheckForUpdates %1").arg(int(enabled)));
}

bool SimUpdateChecker::automaticCheckForUpdates() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->updateChecker().automaticCheck;
}

void SimUpdateChecker::init()
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->updateChecker().initialized = true;
    record(QStringLiteral("init"));
}

void SimUpdateChecker::checkUpdateWithoutUi()
{
    QMutexLocker lock(&m_machine->mutex());
    ++m_machine->updateChecker().checksWithoutUi;
    record(QStringLiteral("checkUpdateWithoutUi"));
}

void SimUpdateChecker::checkUpdateWithUi()
{
    QMutexLocker lock(&m_machine->mutex());
    ++m_machine->updateChecker().checksWithUi;
    record(QStringLiteral("checkUpdateWithUi"));
}

void SimUpdateChecker::cleanup()
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->updateChecker().initialized = false;
    record(QStringLiteral("cleanup"));
}

} // namespace sim
} // namespace platform
