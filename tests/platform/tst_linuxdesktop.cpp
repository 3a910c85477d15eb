/*
 * Tests the client's XDG autostart entry on Linux, the whitelist's built-in essential components,
 * and the usage user agent. init runs before each slot and, for data-driven slots, before each
 * row. It makes a fresh temporary folder, points XDG_CONFIG_HOME and XDG_CONFIG_DIRS into it and
 * writes the package's system-wide autostart entry there. LinuxLoginItem writes the user's entry
 * under config/autostart, which takes the system entry's place for that user. The whitelist and
 * user-agent tests install a platform with setInstance and remove it with resetInstance once the
 * value under test has been taken.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/utsname.h>

#include "gui/catalogue/Whitelist.h"
#include "gui/history/UsageStatistics.h"
#include "platform/linux/DesktopEntryFile.h"
#include "platform/linux/LinuxEssentialComponents.h"
#include "platform/linux/LinuxLoginItem.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/LinuxShapedSim.h"

using platform::linuxos::DesktopEntryFile;
using platform::linuxos::LinuxLoginItem;

namespace {
// The simulated machine answering with the Linux essentials, as the real platform does.
class LinuxEssentialsSim : public testsupport::LinuxShapedSim
{
public:
    using LinuxShapedSim::LinuxShapedSim;
    // Returns the real Linux essential components, so a Whitelist built while this sim is
    // installed gets the Linux defaults.
    platform::EssentialComponents& essentialComponents() override { return m_essentials; }

private:
    platform::linuxos::LinuxEssentialComponents m_essentials;
};
} // namespace

// The client's place on a Linux desktop: its XDG autostart entry and the components it always lets through.
class tst_LinuxDesktop : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void loginItem_data();
    void loginItem();
    void plantedSymlinkIsRefused();
    void systemEntryDecidesWithoutUserEntry_data();
    void systemEntryDecidesWithoutUserEntry();
    void defaultListNamesLinuxEssentials_data();
    void defaultListNamesLinuxEssentials();
    void userAgentNamesThisSystem();

private:
    // Held by pointer so init can replace it per row; reset deletes the previous folder, and any
    // user entry left in it goes too.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Must equal LinuxLoginItem::userEntryPath(), which loginItem checks before anything else.
    QString userEntry() const { return m_dir->path() + QStringLiteral("/config/autostart/lorvanta.desktop"); }
    QString systemEntry() const { return m_dir->path() + QStringLiteral("/xdg/autostart/lorvanta.desktop"); }
};

void tst_LinuxDesktop::init()
{
    // Each row starts without a user entry, so only the system entry written below is present.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Set before any LinuxLoginItem is made in the slot, so both entries are looked up in this
    // folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->path() + QStringLiteral("/config")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->path() + QStringLiteral("/xdg")));
    // The package's system-wide entry, which switching off must override.
    QVERIFY(QDir().mkpath(QFileInfo(systemEntry()).path()));
    QFile system(systemEntry());
    QVERIFY(system.open(QIODevice::WriteOnly));
    // No Hidden key, so without a user entry this alone counts as launching at startup.
    system.write("[Desktop Entry]\nType=Application\nName=Lorvanta\nExec=Lorvanta\n");
}

void tst_LinuxDesktop::loginItem_data()
{
    // Steps are applied in order; the file is checked only after the last, and that step decides
    // its Hidden value.
    QTest::addColumn<QList<bool>>("steps");
    QTest::newRow("switched on writes a launching entry") << QList<bool>{true};
    QTest::newRow("switched off writes a hiding entry over the system one") << QList<bool>{false};
    QTest::newRow("off then on launches again") << QList<bool>{false, true};
    QTest::newRow("on then off hides again") << QList<bool>{true, false};
}

void tst_LinuxDesktop::loginItem()
{
    QFETCH(QList<bool>, steps);
    LinuxLoginItem item;
    QCOMPARE(LinuxLoginItem::userEntryPath(), userEntry());
    for (const bool enabled : steps) {
        // Each switch must succeed and read back at once, including on a user entry left by an
        // earlier step.
        QVERIFY(item.setLaunchAtStartup(enabled));
        QCOMPARE(item.isLaunchAtStartupEnabled(), enabled);
    }
    const bool last = steps.last();
    DesktopEntryFile entry;
    QVERIFY(entry.load(userEntry()));
    // Exec stays in the entry even when it hides, so switching off does not drop the command.
    QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("Lorvanta"));
    // Hidden is true exactly when the last step switched off; that hides the system entry of the
    // same name.
    QCOMPARE(entry.isTrue(QStringLiteral("Hidden")), !last);
    // Group read, other read and other write must all be clear: 0600 passes, while 0644 fails on
    // ReadGroup and ReadOther.
    QCOMPARE(QFileInfo(userEntry()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
             QFileDevice::Permissions());
    // No temporary file is left beside the entry.
    QCOMPARE(QDir(QFileInfo(userEntry()).path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("lorvanta.desktop")});
}

void tst_LinuxDesktop::plantedSymlinkIsRefused()
{
    // A file outside the autostart folder, whose content must survive.
    const QString target = m_dir->path() + QStringLiteral("/victim");
    QFile victim(target);
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("untouched");
    victim.close();
    QVERIFY(QDir().mkpath(QFileInfo(userEntry()).path()));
    // The user entry's path becomes a symbolic link to that file before any LinuxLoginItem runs.
    QVERIFY(QFile::link(target, userEntry()));

    LinuxLoginItem item;
    // Declares the warning that refusing the link is expected to log.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Login item not stored: symbolic link")));
    // Storing fails, the link stays in place, and the linked file still reads "untouched".
    QVERIFY(!item.setLaunchAtStartup(false));
    QVERIFY(QFileInfo(userEntry()).isSymLink());
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("untouched"));
    // A linked entry is not read either: the system entry decides.
    QVERIFY(item.isLaunchAtStartupEnabled());
}

void tst_LinuxDesktop::systemEntryDecidesWithoutUserEntry_data()
{
    QTest::addColumn<QByteArray>("system");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("package entry launches") << QByteArray("[Desktop Entry]\nExec=Lorvanta\n") << true;
    QTest::newRow("hidden package entry does not")
        << QByteArray("[Desktop Entry]\nExec=Lorvanta\nHidden=true\n") << false;
    QTest::newRow("switched off for GNOME does not")
        << QByteArray("[Desktop Entry]\nExec=Lorvanta\nX-GNOME-Autostart-enabled=false\n") << false;
    // Hidden applies only within the [Desktop Entry] group; a key under an action group does not
    // hide the entry.
    QTest::newRow("Hidden in another group is not the entry's")
        << QByteArray("[Desktop Entry]\nExec=Lorvanta\n[Desktop Action x]\nHidden=true\n") << true;
    // An empty value means the system entry is removed and nothing is written.
    QTest::newRow("no entry at all") << QByteArray() << false;
}

void tst_LinuxDesktop::systemEntryDecidesWithoutUserEntry()
{
    QFETCH(QByteArray, system);
    QFETCH(bool, enabled);
    // Removes init's entry first so each row's content, or its absence, is all that is left.
    QFile::remove(systemEntry());
    if (!system.isEmpty()) {
        QFile file(systemEntry());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(system);
    }
    // No user entry exists in this slot, so the system entry decides alone.
    QCOMPARE(LinuxLoginItem().isLaunchAtStartupEnabled(), enabled);
}

void tst_LinuxDesktop::defaultListNamesLinuxEssentials_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<bool>("essential");
    // Executables match by exact full path, under /usr/lib and, for the split layout, under /lib.
    QTest::newRow("the resolver") << QStringLiteral("/usr/lib/systemd/systemd-resolved") << true;
    QTest::newRow("the resolver on a split /usr") << QStringLiteral("/lib/systemd/systemd-resolved") << true;
    // Service units match by their name with the .service suffix.
    QTest::newRow("the resolver's unit") << QStringLiteral("systemd-resolved.service") << true;
    QTest::newRow("the DHCP client") << QStringLiteral("/usr/sbin/dhclient") << true;
    QTest::newRow("NetworkManager") << QStringLiteral("/usr/sbin/NetworkManager") << true;
    QTest::newRow("NetworkManager's unit") << QStringLiteral("NetworkManager.service") << true;
    QTest::newRow("time synchronisation") << QStringLiteral("/usr/lib/systemd/systemd-timesyncd") << true;
    QTest::newRow("its unit") << QStringLiteral("systemd-timesyncd.service") << true;
    QTest::newRow("chrony") << QStringLiteral("/usr/sbin/chronyd") << true;
    QTest::newRow("chrony's unit") << QStringLiteral("chrony.service") << true;
    QTest::newRow("a browser is not") << QStringLiteral("/usr/bin/firefox") << false;
    // A longer name, a copy at another path and the unit name without its suffix all fail, so
    // matching is exact and not by prefix or suffix.
    QTest::newRow("a longer name is not") << QStringLiteral("/usr/lib/systemd/systemd-resolved2") << false;
    QTest::newRow("a copy elsewhere is not") << QStringLiteral("/home/u/usr/lib/systemd/systemd-resolved") << false;
    QTest::newRow("a unit of that name's prefix is not") << QStringLiteral("systemd-resolved") << false;
    QTest::newRow("the other system's services are not")
        << QStringLiteral("C:\\Windows\\System32\\svchost.exe!Dnscache") << false;
}

void tst_LinuxDesktop::defaultListNamesLinuxEssentials()
{
    QFETCH(QString, identifier);
    QFETCH(bool, essential);
    QTemporaryDir machineDir;
    const auto machine = QSharedPointer<platform::sim::Machine>::create(machineDir.path());
    const QSharedPointer<platform::Platform> sim(new platform::sim::SimPlatform(machine));
    // Whitelist reads its defaults while this sim is installed; the platform is reset before match
    // runs, so the list must keep them.
    platform::setInstance(QSharedPointer<platform::Platform>(new LinuxEssentialsSim(sim)));
    const Whitelist list;
    platform::resetInstance();

    const Whitelist::Match match = list.match(identifier);
    QCOMPARE(match.found, essential);
    // An essential entry must be allowed, hidden, and take precedence over what the user chose.
    if (essential) {
        QVERIFY(match.allow);
        QVERIFY(match.hidden);
        QVERIFY(match.overrideUserAction);
    }
}

// Usage reports and probes tell the backend which system they come from, on Linux as on the other system.
void tst_LinuxDesktop::userAgentNamesThisSystem()
{
    // The real Linux platform, so the agent carries this machine's kernel release.
    platform::setInstance(QSharedPointer<platform::Platform>(new platform::linuxos::LinuxPlatform));
    const QString agent = UsageStatistics::userAgent();
    platform::resetInstance();
    struct utsname name = {};
    // uname supplies the release the agent is expected to contain.
    QCOMPARE(::uname(&name), 0);
    // Fixed prefix, then the kernel release; the agent must also end with a closing parenthesis.
    QVERIFY2(agent.startsWith(QStringLiteral("LorvantaWin/1.0.5 (237; Linux %1").arg(QString::fromLatin1(name.release))),
             qPrintable(agent));
    QVERIFY2(agent.endsWith(QLatin1Char(')')), qPrintable(agent));
}

QTEST_GUILESS_MAIN(tst_LinuxDesktop)
#include "tst_linuxdesktop.moc"
