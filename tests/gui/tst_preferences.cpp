/*
 * Tests UserPreferences against a QSettings store moved into a temporary directory, and against
 * the registry of a simulated machine reached through platform::current(). Before each test, init
 * empties the store and creates a new SimMachineFixture, so every UserPreferences built in a test
 * is a first start. The tests cover the defaults written on that first start, the login item under
 * the Run key that follows LaunchOnStartup, and how a stored update-interval index maps to
 * seconds. They also cover reading unconvertible values as defaults, the machine id hash, and
 * PreferencesDialog controls writing through at once and driving the simulated update checker.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "gui/ui/PreferencesDialog.h"
#include "gui/ui/UserPreferences.h"
#include "platform/Registry.h"
#include "platform/sim/Machine.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/TestSupport.h"

using platform::RegistryRoot;

namespace {
// Per-user key whose value named "Lorvanta" is the login item; runValue reads it and the tests
// treat an invalid result as no login item.
const QString runKey = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// The registry call fills value through the pointer; when the call returns true, an invalid
// QVariant is returned instead, so the tests check isValid() for presence and toString() for the
// stored path.
QVariant runValue()
{
    QVariant value;
    if (platform::current().registry().value(RegistryRoot::CurrentUser, runKey, QStringLiteral("Lorvanta"), &value))
        return QVariant();
    return value;
}
} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshStoreGetsFirstStartDefaults();
    void existingValuesAreNotOverwritten();
    void launchOnStartupEmitsOnlyOnChange();
    void intervalIndexMapsToSeconds_data();
    void intervalIndexMapsToSeconds();
    void valuesAreReadFromTheStoreEachTime();
    void unconvertibleValuesReadAsTheDefault_data();
    void unconvertibleValuesReadAsTheDefault();
    void sortOrderIsReadWhereItIsWritten();
    void machineIdHashesTheMachineGuid();
    void dialogControlsActAtOnce();

private:
    // Owned by the test object, so the directory given to QSettings::setPath stays in place for
    // every test and is removed only when the object is destroyed.
    QTemporaryDir m_settingsDir;
    // Created in init and destroyed in cleanup, so each test function gets its own simulated
    // machine.
    QScopedPointer<testsupport::SimMachineFixture> m_fixture;
};

void TestPreferences::initTestCase()
{
    // The organization and application names choose where a default-constructed QSettings reads
    // and writes, so they must be set before any test builds one.
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Lorvanta"));
    // Points user-scope native settings into the temporary directory, so the QSettings objects the
    // tests build do not use the user's own store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
}

void TestPreferences::init()
{
    // Clearing comes first so that the UserPreferences built in the test finds no keys and writes
    // its first-start defaults; existingValuesAreNotOverwritten depends on the store holding only
    // what that test wrote.
    QSettings().clear();
    m_fixture.reset(new testsupport::SimMachineFixture);
}

void TestPreferences::cleanup()
{
    m_fixture.reset();
}

void TestPreferences::freshStoreGetsFirstStartDefaults()
{
    // Building the object is the first start here: LaunchOnStartup becomes true, the interval
    // index becomes 1, CheckForUpdatesOnStartup becomes true, and the login item is written.
    UserPreferences preferences;
    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("LaunchOnStartup")), QVariant(true));
    QCOMPARE(settings.value(QStringLiteral("AutoupdateInterval")).toInt(), 1);
    QCOMPARE(settings.value(QStringLiteral("CheckForUpdatesOnStartup")).toBool(), true);
    // The login item holds the executable path in the system's form.
    QString expected = QCoreApplication::applicationFilePath();
    // A path such as C:/Apps/x.exe is expected in the registry as C:\Apps\x.exe.
    expected.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QCOMPARE(runValue().toString(), expected);
    // Keys the first start does not write still read as their defaults.
    QCOMPARE(preferences.flashIconOnAccess(), true);
    QCOMPARE(preferences.statsCollectionPeriod(), 300.0);
    QCOMPARE(preferences.statsNetworkCommitPeriod(), 7200.0);
    // The default date is the epoch, so its millisecond count is 0.
    QCOMPARE(preferences.lastNetworkCommittedDate().toMSecsSinceEpoch(), qint64(0));
    QVERIFY(preferences.updateUrl().endsWith(QStringLiteral("/app/appcast-win.xml")));
    QVERIFY(preferences.networkCommitUrl().endsWith(QStringLiteral("/reporting/usage")));
    QVERIFY(preferences.networkProbeUrl().endsWith(QStringLiteral("/reporting/probe")));
    QCOMPARE(preferences.safeMode(), false);
}

// Values present before construction survive it; CheckForUpdatesOnStartup was not written, so it
// still gets its default of true.
void TestPreferences::existingValuesAreNotOverwritten()
{
    {
        QSettings settings;
        settings.setValue(QStringLiteral("LaunchOnStartup"), false);
        settings.setValue(QStringLiteral("AutoupdateInterval"), 3);
    }
    UserPreferences preferences;
    QCOMPARE(preferences.launchOnStartup(), false);
    QCOMPARE(preferences.autoupdateInterval(), 3);
    QCOMPARE(preferences.checkForUpdatesOnStartup(), true);
    // LaunchOnStartup was already false, so the first start creates no login item.
    QVERIFY(!runValue().isValid());
}

// preferencesChanged fires only when the value actually changes: false, false, true gives 1, 1, 2
// emissions, and the login item is removed and then written back.
void TestPreferences::launchOnStartupEmitsOnlyOnChange()
{
    UserPreferences preferences;
    QSignalSpy changed(&preferences, &UserPreferences::preferencesChanged);
    QVERIFY(runValue().isValid());

    preferences.setLaunchOnStartup(false);
    QCOMPARE(changed.count(), 1);
    QVERIFY(!runValue().isValid());

    preferences.setLaunchOnStartup(false);
    QCOMPARE(changed.count(), 1);

    preferences.setLaunchOnStartup(true);
    QCOMPARE(changed.count(), 2);
    QVERIFY(runValue().isValid());
}

// Indexes 0 to 3 give an hour, a day, a week and 30 days (30 × 86400 = 2592000); any other index,
// and text that converts to no number, gives the daily default.
void TestPreferences::intervalIndexMapsToSeconds_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("seconds");
    QTest::newRow("hourly") << QVariant(0) << 3600;
    QTest::newRow("daily") << QVariant(1) << 86400;
    QTest::newRow("weekly") << QVariant(2) << 604800;
    QTest::newRow("monthly") << QVariant(3) << 2592000;
    QTest::newRow("index 7 written by hand is daily") << QVariant(7) << 86400;
    QTest::newRow("negative index is daily") << QVariant(-1) << 86400;
    QTest::newRow("text that is no number reads as the default, daily") << QVariant(QStringLiteral("often"))
                                                                         << 86400;
}

void TestPreferences::intervalIndexMapsToSeconds()
{
    QFETCH(QVariant, stored);
    QFETCH(int, seconds);
    UserPreferences preferences;
    // Written after construction so that it replaces the index 1 the first start wrote; the getter
    // then reads the new value from the store.
    QSettings().setValue(QStringLiteral("AutoupdateInterval"), stored);
    // updateIntervalSeconds is static and maps only the index it is given, so the test feeds it
    // what the instance read.
    QCOMPARE(UserPreferences::updateIntervalSeconds(preferences.autoupdateInterval()), seconds);
}

// Two instances over one store: a value written through one, or straight into QSettings, is seen
// at once by the other, so neither keeps its own copy.
void TestPreferences::valuesAreReadFromTheStoreEachTime()
{
    UserPreferences preferences;
    UserPreferences other;
    QSettings().setValue(QStringLiteral("StatsCollectionPeriod"), 12.5);
    QCOMPARE(preferences.statsCollectionPeriod(), 12.5);
    other.setTrafficCounterIndex(2);
    QCOMPARE(preferences.trafficCounterIndex(), 2);
    // The 123 trailing milliseconds check that the stored date keeps sub-second precision.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000123LL, Qt::UTC);
    other.setLastNetworkCommittedDate(date);
    QCOMPARE(preferences.lastNetworkCommittedDate(), date);
}

void TestPreferences::unconvertibleValuesReadAsTheDefault_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QVariant>("expected");
    // SafeMode defaults to false, FlashIconOnAccess to true, StatsCollectionPeriod to 300.
    QTest::newRow("SafeMode=no is not true") << "SafeMode" << "no" << QVariant(false);
    QTest::newRow("SafeMode=true") << "SafeMode" << "true" << QVariant(true);
    QTest::newRow("SafeMode=1") << "SafeMode" << "1" << QVariant(true);
    QTest::newRow("SafeMode=TRUE") << "SafeMode" << "TRUE" << QVariant(true);
    QTest::newRow("FlashIconOnAccess=off reads as its default") << "FlashIconOnAccess" << "off" << QVariant(true);
    QTest::newRow("FlashIconOnAccess=false") << "FlashIconOnAccess" << "false" << QVariant(false);
    QTest::newRow("FlashIconOnAccess=0") << "FlashIconOnAccess" << "0" << QVariant(false);
    QTest::newRow("StatsCollectionPeriod=soon") << "StatsCollectionPeriod" << "soon" << QVariant(300.0);
    // "nan" converts to a double but is refused, so the period falls back to 300 like text that is
    // no number.
    QTest::newRow("StatsCollectionPeriod=nan") << "StatsCollectionPeriod" << "nan" << QVariant(300.0);
    QTest::newRow("StatsCollectionPeriod=60") << "StatsCollectionPeriod" << "60" << QVariant(60.0);
    // LastNetworkCommittedDate defaults to the epoch; its milliseconds must name a date of years 1970 to 9999.
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    // A count inside the allowed range reads back as that very UTC date.
    QTest::newRow("LastNetworkCommittedDate=1774742400000")
        << "LastNetworkCommittedDate" << "1774742400000"
        << QVariant(QDateTime::fromMSecsSinceEpoch(1774742400000, Qt::UTC));
    // The largest unsigned 64-bit value and the largest signed one both fall outside the allowed
    // range of years, so each reads as the epoch default, as does -5.
    QTest::newRow("LastNetworkCommittedDate=18446744073709551615 is no date before the epoch")
        << "LastNetworkCommittedDate" << "18446744073709551615" << QVariant(epoch);
    QTest::newRow("LastNetworkCommittedDate=9223372036854775807 is no date beyond year 9999")
        << "LastNetworkCommittedDate" << "9223372036854775807" << QVariant(epoch);
    QTest::newRow("LastNetworkCommittedDate=-5") << "LastNetworkCommittedDate" << "-5" << QVariant(epoch);
}

void TestPreferences::unconvertibleValuesReadAsTheDefault()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QVariant, expected);
    UserPreferences preferences;
    QSettings().setValue(key, stored);
    QVariant actual;
    // SafeMode is read through the static storedSafeMode, not through the instance built above;
    // the other keys use the instance's getters.
    if (key == QLatin1String("SafeMode"))
        actual = UserPreferences::storedSafeMode();
    else if (key == QLatin1String("FlashIconOnAccess"))
        actual = preferences.flashIconOnAccess();
    else if (key == QLatin1String("LastNetworkCommittedDate"))
        actual = preferences.lastNetworkCommittedDate();
    else
        actual = preferences.statsCollectionPeriod();
    QCOMPARE(actual, expected);
}

// A sort order written through one instance is read back by a new instance from the same store.
void TestPreferences::sortOrderIsReadWhereItIsWritten()
{
    UserPreferences preferences;
    QCOMPARE(preferences.applicationSortOrder(), 0);
    preferences.setApplicationSortOrder(1);
    QCOMPARE(UserPreferences().applicationSortOrder(), 1);
}

void TestPreferences::machineIdHashesTheMachineGuid()
{
    UserPreferences preferences;
    // With no MachineGuid in the simulated registry, machineId is the hex MD5 of empty input.
    const QString empty = QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Md5).toHex());
    QCOMPARE(preferences.machineId(), empty);

    const QString guid = QStringLiteral("6f1c3c0e-94b2-4a51-a7de-2b0f6e4b9c11");
    // After the GUID is written under LocalMachine, the same instance returns the hex MD5 of the
    // GUID's Latin-1 bytes, so the id is computed on each call.
    platform::current().registry().setValue(RegistryRoot::LocalMachine,
                                            QStringLiteral("SOFTWARE\\Microsoft\\Cryptography"),
                                            QStringLiteral("MachineGuid"), guid);
    QCOMPARE(preferences.machineId(),
             QString::fromLatin1(QCryptographicHash::hash(guid.toLatin1(), QCryptographicHash::Md5).toHex()));
}

// Uses the shared instance() so the dialog and the test work on the same preferences; checker is a
// reference, so each read after a control change sees the checker's current fields.
void TestPreferences::dialogControlsActAtOnce()
{
    UserPreferences* preferences = UserPreferences::instance();
    preferences->setLaunchOnStartup(true);
    const auto& checker = m_fixture->machine->updateChecker();

    PreferencesDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Lorvanta Settings"));
    auto* openAtLogin = dialog.findChild<QCheckBox*>(QStringLiteral("openAtLoginCheckbox"));
    auto* flashIcon = dialog.findChild<QCheckBox*>(QStringLiteral("flashIconInTaskbar"));
    auto* automatic = dialog.findChild<QCheckBox*>(QStringLiteral("updateCheckCheckbox"));
    auto* period = dialog.findChild<QComboBox*>(QStringLiteral("updateCheckPeriod"));
    auto* now = dialog.findChild<QPushButton*>(QStringLiteral("updateNowButton"));
    auto* onStartup = dialog.findChild<QCheckBox*>(QStringLiteral("updateOnStartupCheckbox"));
    QVERIFY(openAtLogin && flashIcon && automatic && period && now && onStartup);
    QVERIFY(openAtLogin->isChecked());
    // Index 1 is the first-start default written by init's empty store and the instance's
    // construction.
    QCOMPARE(period->currentIndex(), 1);

    openAtLogin->setChecked(false);
    QCOMPARE(preferences->launchOnStartup(), false);
    QVERIFY(!runValue().isValid());

    // A partially checked box counts as unchecked.
    flashIcon->setTristate(true);
    // Tristate lets the box take PartiallyChecked, which the dialog stores as false.
    flashIcon->setCheckState(Qt::PartiallyChecked);
    QCOMPARE(preferences->flashIconOnAccess(), false);

    automatic->setChecked(false);
    QCOMPARE(checker.automaticCheck, false);

    period->setCurrentIndex(3);
    QCOMPARE(preferences->autoupdateInterval(), 3);
    // Choosing index 3 both stores the index and hands the checker 2592000 seconds, the monthly
    // value from intervalIndexMapsToSeconds.
    QCOMPARE(checker.checkInterval, 2592000);

    onStartup->setChecked(false);
    QCOMPARE(preferences->checkForUpdatesOnStartup(), false);

    // The Update Now button asks for a check with user interface; no check without interface is
    // counted.
    QTest::mouseClick(now, Qt::LeftButton);
    QCOMPARE(checker.checksWithUi, 1);
    QCOMPARE(checker.checksWithoutUi, 0);
}

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
