/*
 * Checks how BundleNamer turns an AppStats record into a bundle key, a display name and an icon,
 * against a simulated machine. Each test gets a fresh machine seeded in init() with version
 * resources, one described app container whose display name is an indirect string, and two
 * services. Executables are keyed by their Program Files folders or by version resource, services
 * by host path plus module, and containers by moniker. Further tests cover the fallback to the
 * file name when version queries fail, icons fixed on a bundle's first event, and container
 * lookups retried only on request.
 */
#include <QTest>

#include "gui/catalogue/ApplicationBundle.h"
#include "gui/catalogue/BundleNamer.h"
#include "platform/sim/MachineActivity.h"
#include "tests/support/TestSupport.h"

using platform::sim::MachineActivity;

namespace {
// Every service record uses this host path, so service keys read svchost.exe!module.
const QString svchost = QStringLiteral("C:\\Windows\\System32\\svchost.exe");
const QString weatherName = QStringLiteral("contoso.weather_8wekyb3d8bbwe");
// Registered and described in init(), so records carrying weatherName resolve to a known
// container.
const QString weatherSid = QStringLiteral("S-1-15-2-11-22-33-44-55-66-77");

// A plain program: name, identifier and image path are all the given path, with no module or
// flags.
AppStats executable(const QString& path)
{
    AppStats s;
    s.applicationName = path;
    s.applicationId = path;
    s.imagePath = path;
    return s;
}

// The hostsServicesFlag and ServiceApplication type make the namer key the record by host path and
// module.
AppStats service(const QString& module)
{
    AppStats s = executable(svchost);
    s.module = module;
    s.processFlags = BundleNamer::hostsServicesFlag;
    s.appContainerType = ServiceApplication;
    return s;
}

// The moniker is the application name, while identifier and image path point under WindowsApps;
// the image path is the fallback display name for unknown containers.
AppStats container(const QString& name)
{
    AppStats s;
    s.applicationName = name;
    s.applicationId = QStringLiteral("C:\\Program Files\\WindowsApps\\Weather\\Weather.exe");
    s.imagePath = s.applicationId;
    s.module = QStringLiteral("App");
    s.processFlags = BundleNamer::appContainerFlag;
    s.appContainerType = ContainerApplication;
    return s;
}
} // namespace

class tst_BundleNamer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void bundleNames_data();
    void bundleNames();
    void versionResources_data();
    void versionResources();
    void missingEnvironmentSendsEveryPathToTheVersionResource();
    void displayNames_data();
    void displayNames();
    void iconRules_data();
    void iconRules();
    void iconIsDecidedOnce();
    void unknownContainerIsLookedUpAgain();

private:
    // The activity seeds files, containers and services on the fixture's machine, and both are
    // rebuilt for every test.
    QScopedPointer<testsupport::SimMachineFixture> m_machine;
    QScopedPointer<MachineActivity> m_activity;
};

void tst_BundleNamer::init()
{
    m_machine.reset(new testsupport::SimMachineFixture);
    m_activity.reset(new MachineActivity(m_machine->machine));
    // WINWORD carries both a file description and a product name, OUTLOOK only a product name; the
    // Office rows expect the description first and the product otherwise.
    m_activity->addVersionedFile(QStringLiteral("C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE"),
                                 QStringLiteral("Microsoft Word"), QStringLiteral("Microsoft Office"));
    m_activity->addVersionedFile(QStringLiteral("C:\\Program Files\\Microsoft Office\\root\\Office16\\OUTLOOK.EXE"),
                                 QString(), QStringLiteral("Microsoft Outlook"));
    m_activity->addVersionedFile(QStringLiteral("D:\\Tools\\described.exe"), QStringLiteral("Described Tool"),
                                 QStringLiteral("Tools"));
    m_activity->addAppContainer(QString(), weatherSid, weatherName);
    // Two splash entries: the icon rows expect #0078D7 written in lower case and "transparent"
    // written as #000000, one path and colour pair per entry.
    m_activity->describeAppContainer(
        weatherSid, weatherName, QStringLiteral("@{Contoso.Weather?ms-resource://x}"),
        {{QStringLiteral("C:\\Apps\\Weather\\splash.png"), QStringLiteral("#0078D7"), QStringLiteral("App"), QString()},
         {QStringLiteral("C:\\Apps\\Weather\\wide.png"), QStringLiteral("transparent"), QStringLiteral("Wide"),
          QString()}});
    // Resolves the indirect display string above, so the Weather container displays as "Weather".
    m_activity->addIndirectString(QStringLiteral("@{Contoso.Weather?ms-resource://x}"), QStringLiteral("Weather"));
    m_activity->addService(QStringLiteral("Dnscache"), QStringLiteral("DNS Client"));
    // The instance suffix is on both the service name and its display name; the expected names
    // strip it from both.
    m_activity->addService(QStringLiteral("CDPUserSvc_1a2b3"),
                           QStringLiteral("Connected Devices Platform User Service_1a2b3"));
}

void tst_BundleNamer::cleanup()
{
    // The activity is built on the fixture's machine, so it is released first.
    m_activity.reset();
    m_machine.reset();
}

void tst_BundleNamer::bundleNames_data()
{
    QTest::addColumn<AppStats>("stats");
    QTest::addColumn<QString>("name");
    // Both folders below the (x86) prefix form the name, and the next row shows the prefix matches
    // in any letter case.
    QTest::newRow("Program Files (x86) before Program Files")
        << executable(QStringLiteral("C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"))
        << "Google Chrome";
    QTest::newRow("the prefix in any letter case")
        << executable(QStringLiteral("c:\\PROGRAM FILES (X86)\\Google\\Chrome\\Application\\chrome.exe"))
        << "Google Chrome";
    QTest::newRow("a product folder") << executable(QStringLiteral("C:\\Program Files\\Mozilla Firefox\\firefox.exe"))
                                      << "Mozilla Firefox";
    // Under Common Files the folder after it names the bundle; the IBM row joins vendor and
    // product folders.
    QTest::newRow("Common Files names the second folder")
        << executable(QStringLiteral("C:\\Program Files\\Common Files\\Acme Updater\\upd.exe")) << "Acme Updater";
    QTest::newRow("IBM joins both folders")
        << executable(QStringLiteral("C:\\Program Files\\IBM\\Notes\\notes.exe")) << "IBM Notes";
    // Everything under the Microsoft vendor folder shares one key, so Edge and Teams fall into one
    // bundle.
    QTest::newRow("Microsoft vendor folder: Edge")
        << executable(QStringLiteral("C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe")) << "Microsoft";
    QTest::newRow("Microsoft vendor folder: Teams")
        << executable(QStringLiteral("C:\\Program Files\\Microsoft\\Teams\\teams.exe")) << "Microsoft";
    QTest::newRow("Microsoft Office: the file description before the product")
        << executable(QStringLiteral("C:\\Program Files\\Microsoft Office\\root\\Office16\\WINWORD.EXE"))
        << "Microsoft Word";
    QTest::newRow("Microsoft Office: the product without a description")
        << executable(QStringLiteral("C:\\Program Files\\Microsoft Office\\root\\Office16\\OUTLOOK.EXE"))
        << "Microsoft Outlook";
    // An executable directly in Program Files has no folder to name it and keeps its file name.
    QTest::newRow("directly in Program Files: the file name")
        << executable(QStringLiteral("C:\\Program Files\\tool.exe")) << "tool.exe";
    QTest::newRow("Explorer") << executable(QStringLiteral("C:\\Windows\\explorer.exe")) << "Explorer";
    // No versioned file was added for this path in init(), so the file name is used;
    // described.exe, which has one, takes its description.
    QTest::newRow("no version resource: the file name")
        << executable(QStringLiteral("D:\\Tools\\tool.exe")) << "tool.exe";
    QTest::newRow("outside Program Files: the version resource")
        << executable(QStringLiteral("D:\\Tools\\described.exe")) << "Described Tool";
    QTest::newRow("a service") << service(QStringLiteral("Dnscache")) << svchost + QStringLiteral("!Dnscache");
    // The _1a2b3 and _9f8e7 instances both map to svchost.exe!CDPUserSvc, so all instances of a
    // per-user service share one bundle.
    QTest::newRow("a per-user service instance")
        << service(QStringLiteral("CDPUserSvc_1a2b3")) << svchost + QStringLiteral("!CDPUserSvc");
    QTest::newRow("another instance of it")
        << service(QStringLiteral("CDPUserSvc_9f8e7")) << svchost + QStringLiteral("!CDPUserSvc");
    // An empty key marks a record that gets no bundle: a service host without a module, or no
    // application name.
    QTest::newRow("a service host without a module is not listed") << service(QString()) << QString();
    QTest::newRow("an app container: its name") << container(weatherName) << weatherName;
    QTest::newRow("no application name") << executable(QString()) << QString();
}

void tst_BundleNamer::bundleNames()
{
    QFETCH(AppStats, stats);
    QFETCH(QString, name);
    BundleNamer namer{QSharedPointer<Whitelist>::create()};
    QCOMPARE(namer.bundleNameFor(stats), name);
}

void tst_BundleNamer::versionResources_data()
{
    QTest::addColumn<QByteArray>("translations");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("name");
    // The strings are stored under 0407/04e4 (German, Windows Latin 1) only.
    QTest::newRow("the translation that has strings") << QByteArray::fromHex("0704e404") << QString() << "Werkzeug";
    QTest::newRow("a translation without strings is passed over")
        << QByteArray::fromHex("0904b0040704e404") << QString() << "Werkzeug";
    QTest::newRow("no translation with strings: the file name")
        << QByteArray::fromHex("0904b004") << QString() << "tool.exe";
    // Each translation entry takes four bytes, so a three-byte table has no usable entry and the
    // file name is used.
    QTest::newRow("a translation shorter than 4 bytes: the file name")
        << QByteArray::fromHex("0704e4") << QString() << "tool.exe";
    // The named operation fails once with code 1812; failing either the size query or the read
    // falls back to the file name.
    QTest::newRow("the size query fails: the file name")
        << QByteArray::fromHex("0704e404") << "ExecutableFiles.versionInfoSize"
        << "tool.exe";
    QTest::newRow("the resource cannot be read: the file name")
        << QByteArray::fromHex("0704e404") << "ExecutableFiles.versionInfo"
        << "tool.exe";
}

void tst_BundleNamer::versionResources()
{
    QFETCH(QByteArray, translations);
    QFETCH(QString, fault);
    QFETCH(QString, name);
    const QString path = QStringLiteral("E:\\Werk\\tool.exe");
    platform::VersionResource resource;
    resource.translations = translations;
    // The string key combines the translation's language and code page, which is why only that
    // translation finds a name.
    resource.strings.insert(QStringLiteral("\\stringfileinfo\\040704e4\\productname"), QStringLiteral("Werkzeug"));
    m_activity->addVersionedFile(path, resource);
    if (!fault.isEmpty())
        m_machine->machine->injectFault(fault, 1812);
    BundleNamer namer{QSharedPointer<Whitelist>::create()};
    QCOMPARE(namer.versionInfoName(path), name);
}

void tst_BundleNamer::missingEnvironmentSendsEveryPathToTheVersionResource()
{
    // With both Program Files variables empty no path counts as under Program Files, so Firefox
    // takes its version resource name and Chrome, lacking one, keeps its file name.
    m_activity->setEnvironmentVariable(QStringLiteral("ProgramFiles"), QString());
    m_activity->setEnvironmentVariable(QStringLiteral("ProgramFiles(x86)"), QString());
    m_activity->addVersionedFile(QStringLiteral("C:\\Program Files\\Mozilla Firefox\\firefox.exe"),
                                 QStringLiteral("Firefox"), QString());
    BundleNamer namer{QSharedPointer<Whitelist>::create()};
    QCOMPARE(namer.executableName(QStringLiteral("C:\\Program Files\\Mozilla Firefox\\firefox.exe")),
             QStringLiteral("Firefox"));
    QCOMPARE(namer.executableName(QStringLiteral("C:\\Program Files (x86)\\Google\\Chrome\\chrome.exe")),
             QStringLiteral("chrome.exe"));
}

void tst_BundleNamer::displayNames_data()
{
    QTest::addColumn<AppStats>("stats");
    QTest::addColumn<QString>("text");
    QTest::newRow("an executable: its bundle name")
        << executable(QStringLiteral("C:\\Program Files\\Mozilla Firefox\\firefox.exe")) << "Mozilla Firefox";
    QTest::newRow("a service: its display name") << service(QStringLiteral("Dnscache")) << "DNS Client";
    // The display name comes from the service table with the _1a2b3 suffix removed.
    QTest::newRow("a per-user service: the display name without the instance")
        << service(QStringLiteral("CDPUserSvc_1a2b3")) << "Connected Devices Platform User Service";
    QTest::newRow("a service host without module") << service(QString()) << QString();
    QTest::newRow("a container: its resolved display name") << container(weatherName) << "Weather";
    // A moniker that was never registered displays as the record's image path.
    QTest::newRow("an unknown container: the image path")
        << container(QStringLiteral("fabrikam.app_1234")) << "C:\\Program Files\\WindowsApps\\Weather\\Weather.exe";
}

void tst_BundleNamer::displayNames()
{
    QFETCH(AppStats, stats);
    QFETCH(QString, text);
    BundleNamer namer{QSharedPointer<Whitelist>::create()};
    QCOMPARE(namer.displayNameFor(stats), text);
}

void tst_BundleNamer::iconRules_data()
{
    QTest::addColumn<AppStats>("stats");
    QTest::addColumn<QString>("icon");
    QTest::newRow("a container with splash images")
        << container(weatherName) << "image!C:\\Apps\\Weather\\splash.png!#0078d7!C:\\Apps\\Weather\\wide.png!#000000";
    QTest::newRow("an unknown container") << container(QStringLiteral("fabrikam.app_1234")) << QString();
    // Services get the shell32 resource icon; a plain executable gets no icon of its own.
    QTest::newRow("a service") << service(QStringLiteral("Dnscache")) << "rsc!C:\\Windows\\system32\\shell32.dll,153";
    QTest::newRow("an executable shows its busiest member")
        << executable(QStringLiteral("D:\\Tools\\tool.exe")) << QString();
}

void tst_BundleNamer::iconRules()
{
    QFETCH(AppStats, stats);
    QFETCH(QString, icon);
    BundleNamer namer{QSharedPointer<Whitelist>::create()};
    ApplicationBundle bundle(namer.bundleNameFor(stats));
    namer.newBundleDefaults(bundle, stats);
    QCOMPARE(bundle.icon(), icon);
    // The icon counts as resolved even when it stays empty, which is what stops later events from
    // changing it.
    QVERIFY(bundle.iconResolved());
}

void tst_BundleNamer::iconIsDecidedOnce()
{
    const QString name = QStringLiteral("fabrikam.later_1234");
    const QString sid = QStringLiteral("S-1-15-2-9-9-9-9-9-9-9");
    BundleNamer namer{QSharedPointer<Whitelist>::create()};
    ApplicationBundle bundle(name);
    // The container is not yet described, so the icon is decided as empty on this first call.
    namer.applyIconRule(bundle, container(name));
    QCOMPARE(bundle.icon(), QString());
    // The container's images appear later: the icon stays as decided on the first event.
    m_activity->describeAppContainer(sid, name, QStringLiteral("Later"),
                                     {{QStringLiteral("C:\\l.png"), QStringLiteral("#112233"), QString(), QString()}});
    namer.applyIconRule(bundle, container(name));
    QCOMPARE(bundle.icon(), QString());
    ApplicationBundle fresh(name);
    // A new bundle for the same moniker picks up the single splash entry, giving one path and
    // colour pair.
    namer.applyIconRule(fresh, container(name));
    QCOMPARE(fresh.icon(), QStringLiteral("image!C:\\l.png!#112233"));
}

void tst_BundleNamer::unknownContainerIsLookedUpAgain()
{
    BundleNamer namer{QSharedPointer<Whitelist>::create()};
    const QString name = QStringLiteral("fabrikam.new_1234");
    // With true a miss triggers a fresh lookup; with false the earlier miss stands even after the
    // container has been described.
    QVERIFY(!namer.findContainer(name, true));
    m_activity->describeAppContainer(QStringLiteral("S-1-15-2-5-5-5-5-5-5-5"), name, QStringLiteral("New"));
    QVERIFY(!namer.findContainer(name, false));
    const AppContainerTable::Entry* entry = namer.findContainer(name, true);
    QVERIFY(entry);
    QCOMPARE(entry->displayName, QStringLiteral("New"));
    QCOMPARE(entry->sid.text(), QStringLiteral("S-1-15-2-5-5-5-5-5-5-5"));
}

// No widgets are built, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(tst_BundleNamer)
#include "tst_bundlenamer.moc"
