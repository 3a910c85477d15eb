// The client's settings file on arbitrary bytes: every getter of the preferences reads it without crashing and
// gives a value of its documented kind (a default where the stored one cannot be used).
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "gui/ui/UserPreferences.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using fuzzing::fail;

// Settings files go to a folder of their own, read through the preferences as the client reads them.
struct Environment
{
    Environment()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Lorvanta"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }
    fuzzing::ClientEnvironment client{"fuzz_preferences"};
    QTemporaryDir settingsDir{fuzzing::ClientEnvironment::scratchTemplate()};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment environment;
    // QSettings keeps parsed files by name and modification time: a new name for every input is never stale.
    static quint64 run = 0;
    const QString name = QStringLiteral("Lorvanta%1").arg(++run);
    QCoreApplication::setApplicationName(name);
    const QString path = environment.settingsDir.path() + QStringLiteral("/Lorvanta/") + name + QStringLiteral(".conf");
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            fail("settings file not writable");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    {
        UserPreferences preferences;
        preferences.launchOnStartup();
        preferences.checkForUpdatesOnStartup();
        preferences.flashIconOnAccess();
        preferences.safeMode();
        preferences.updateUrl();
        preferences.networkCommitUrl();
        preferences.networkProbeUrl();
        preferences.trafficCounterIndex();
        preferences.applicationSortOrder();
        preferences.machineId();
        switch (UserPreferences::updateIntervalSeconds(preferences.autoupdateInterval())) {
        case 3600:
        case 86400:
        case 604800:
        case 2592000:
            break;
        default:
            fail("update interval outside the dialog's choices");
        }
        if (!std::isfinite(preferences.statsCollectionPeriod()) ||
            !std::isfinite(preferences.statsNetworkCommitPeriod()))
            fail("a period that is not a number");
        const QDateTime committed = preferences.lastNetworkCommittedDate();
        if (!committed.isValid() || committed.timeSpec() != Qt::UTC)
            fail("last commit date not a valid UTC date-time");
        const qint64 ms = committed.toMSecsSinceEpoch();
        if (ms < 0)
            fail("last commit date before the epoch");
        // Writing back what was read stores the same instant.
        preferences.setLastNetworkCommittedDate(committed);
        if (preferences.lastNetworkCommittedDate() != committed)
            fail("last commit date changed when written back");
    }
    QFile::remove(path);
    return 0;
}
