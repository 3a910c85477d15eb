/*
 * Keeps each preference as a key in a default QSettings opened fresh on every call. Reads go
 * through typed helpers that fall back to the given default on anything that does not parse. The
 * constructor seeds three first-start defaults through the public setters. Getters never cache,
 * setters write straight through, and only setLaunchOnStartup emits preferencesChanged.
 */
#include "gui/ui/UserPreferences.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSettings>

#include <cmath>

#include "logging/Logging.h"
#include "platform/LoginItem.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"

namespace {
// Names in the store; renaming one strands values already saved under the old name.
const QString launchOnStartupKey = QStringLiteral("LaunchOnStartup");
const QString autoupdateIntervalKey = QStringLiteral("AutoupdateInterval");
const QString checkForUpdatesOnStartupKey = QStringLiteral("CheckForUpdatesOnStartup");
const QString flashIconOnAccessKey = QStringLiteral("FlashIconOnAccess");
const QString updateUrlKey = QStringLiteral("UpdateUrl");
const QString trafficCounterIndexKey = QStringLiteral("TrafficCounterIndex");
const QString lastNetworkCommittedDateKey = QStringLiteral("LastNetworkCommittedDate");
const QString statsCollectionPeriodKey = QStringLiteral("StatsCollectionPeriod");
const QString statsNetworkCommitPeriodKey = QStringLiteral("StatsNetworkCommitPeriod");
const QString networkCommitUrlKey = QStringLiteral("NetworkCommitUrl");
const QString networkProbeUrlKey = QStringLiteral("NetworkProbeUrl");
const QString safeModeKey = QStringLiteral("SafeMode");
// One key for reading and writing the sort order; it is the one earlier versions wrote, so a choice stored
// by them is kept.
const QString applicationSortOrderKey = QStringLiteral("ApplicationsSortOrder");


// First-start defaults: the constructor writes these three, and the matching getters fall back to
// the same values.
const bool launchOnStartupDefault = true;
const int autoupdateIntervalDefault = 1;
const bool checkForUpdatesOnStartupDefault = true;

// A default-constructed QSettings uses the application's organisation and name, so every reader
// and writer here reaches one store. The default comes back when the key is absent.
QVariant read(const QString& key, const QVariant& defaultValue)
{
    return QSettings().value(key, defaultValue);
}

// Typed readers: a stored value that does not convert cleanly (a hand-edited "no", "2x", "nan") reads as the
// default instead of whatever the loose conversion would make of it.
bool readBool(const QString& key, bool defaultValue)
{
    const QVariant value = read(key, defaultValue);
    // A value still typed bool is taken directly. Text goes through the checks below: " True "
    // reads true, and "yes" gives the default.
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
}

int readInt(const QString& key, int defaultValue)
{
    bool ok = false;
    // The value is converted through a string so toInt must accept all of it. For example, " 7 "
    // gives 7, and "1.5" or an empty string gives the default.
    const int value = read(key, defaultValue).toString().trimmed().toInt(&ok);
    return ok ? value : defaultValue;
}

double readDouble(const QString& key, double defaultValue)
{
    bool ok = false;
    const double value = read(key, defaultValue).toString().trimmed().toDouble(&ok);
    // Infinity and NaN are refused along with parse failures. For example, "300" gives 300.0.
    return ok && std::isfinite(value) ? value : defaultValue;
}

void write(const QString& key, const QVariant& value)
{
    // The temporary QSettings saves its change no later than its destruction at the end of this
    // call.
    QSettings().setValue(key, value);
}
} // namespace

UserPreferences* UserPreferences::instance()
{
    // Deliberately never destroyed: other objects may read preferences until the process ends.
    static UserPreferences* shared = new UserPreferences;
    return shared;
}

UserPreferences::UserPreferences(QObject* parent) : QObject(parent)
{
    // Only missing keys are seeded, so a stored false or a chosen interval survives every start.
    QSettings settings;
    if (!settings.contains(launchOnStartupKey))
        setLaunchOnStartup(launchOnStartupDefault);
    if (!settings.contains(autoupdateIntervalKey))
        setAutoupdateInterval(autoupdateIntervalDefault);
    if (!settings.contains(checkForUpdatesOnStartupKey))
        setCheckForUpdatesOnStartup(checkForUpdatesOnStartupDefault);
}

bool UserPreferences::launchOnStartup() const
{
    return readBool(launchOnStartupKey, launchOnStartupDefault);
}

int UserPreferences::autoupdateInterval() const
{
    return readInt(autoupdateIntervalKey, autoupdateIntervalDefault);
}

bool UserPreferences::checkForUpdatesOnStartup() const
{
    return readBool(checkForUpdatesOnStartupKey, checkForUpdatesOnStartupDefault);
}

bool UserPreferences::flashIconOnAccess() const
{
    // Defaults to true, but the constructor does not seed it.
    return readBool(flashIconOnAccessKey, true);
}

QString UserPreferences::updateUrl() const
{
    // Strings are not checked; any stored text, even an empty one, is returned as it is.
    return read(updateUrlKey, QStringLiteral("https://www.vorka-networks.com/app/appcast-win.xml")).toString();
}

int UserPreferences::trafficCounterIndex() const
{
    return readInt(trafficCounterIndexKey, 0);
}

QDateTime UserPreferences::lastNetworkCommittedDate() const
{
    // Milliseconds since the epoch up to the end of year 9999; anything else (negative, past the end, not a
    // number) reads as the default, the epoch, rather than a date before it or beyond what dates can hold.
    const quint64 lastMs = quint64(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC).toMSecsSinceEpoch());
    bool ok = false;
    // An unsigned parse: a stored "-5" fails and reads as the epoch, while "1000" gives one second
    // past it.
    const quint64 ms = read(lastNetworkCommittedDateKey, quint64(0)).toString().trimmed().toULongLong(&ok);
    return QDateTime::fromMSecsSinceEpoch(ok && ms <= lastMs ? qint64(ms) : 0, Qt::UTC);
}

double UserPreferences::statsCollectionPeriod() const
{
    return readDouble(statsCollectionPeriodKey, 300.0);
}

double UserPreferences::statsNetworkCommitPeriod() const
{
    return readDouble(statsNetworkCommitPeriodKey, 7200.0);
}

QString UserPreferences::networkCommitUrl() const
{
    return read(networkCommitUrlKey, QStringLiteral("https://backend.vorka-networks.com/reporting/usage")).toString();
}

QString UserPreferences::networkProbeUrl() const
{
    return read(networkProbeUrlKey, QStringLiteral("https://backend.vorka-networks.com/reporting/probe")).toString();
}

bool UserPreferences::safeMode() const
{
    return storedSafeMode();
}

bool UserPreferences::storedSafeMode()
{
    return readBool(safeModeKey, false);
}

int UserPreferences::applicationSortOrder() const
{
    return readInt(applicationSortOrderKey, 0);
}

int UserPreferences::updateIntervalSeconds(int index)
{
    // The indexes stand for one hour, one day, one week and 30 days. The default index 1 gives
    // 86400.
    switch (index) {
    case 0:
        return 3600;
    case 1:
        return 86400;
    case 2:
        return 604800;
    case 3:
        return 2592000;
    default:
        return 86400;
    }
}

QString UserPreferences::machineId() const
{
    // Only a digest of the machine's identifier ever leaves the machine.
    const QString identifier = platform::current().systemInfo().machineIdentifier();
    if (identifier.isEmpty())
        qCDebug(lcUi) << "Machine identifier not available";
    return QString::fromLatin1(QCryptographicHash::hash(identifier.toLatin1(), QCryptographicHash::Md5).toHex());
}

void UserPreferences::setLaunchOnStartup(bool enabled)
{
    // Read before writing so the signal fires only on a real change. The login item is set on
    // every call, keeping it in step with the store.
    const bool previous = launchOnStartup();
    write(launchOnStartupKey, enabled);

    platform::current().loginItem().setLaunchAtStartup(enabled);

    if (previous != enabled)
        emit preferencesChanged();
}

void UserPreferences::setAutoupdateInterval(int index)
{
    // Stores the index, not seconds; updateIntervalSeconds converts it. The index is not
    // range-checked, and an unknown one acts as daily.
    write(autoupdateIntervalKey, index);
}

void UserPreferences::setCheckForUpdatesOnStartup(bool enabled)
{
    write(checkForUpdatesOnStartupKey, enabled);
}

void UserPreferences::setFlashIconOnAccess(bool enabled)
{
    write(flashIconOnAccessKey, enabled);
}

void UserPreferences::setTrafficCounterIndex(int index)
{
    write(trafficCounterIndexKey, index);
}

void UserPreferences::setLastNetworkCommittedDate(const QDateTime& date)
{
    // Stored as unsigned milliseconds. A date before the epoch wraps to a huge number, which the
    // reader's upper bound turns back into the epoch.
    write(lastNetworkCommittedDateKey, quint64(date.toMSecsSinceEpoch()));
}

void UserPreferences::setApplicationSortOrder(int order)
{
    write(applicationSortOrderKey, order);
}
