// Each facility the client uses fails once, at start or while it runs, with the real service on the catalogue
// scenario. Whatever fails, the failure is logged, the client goes on with what it has (a network without its name
// or cost, a service shown by its own name, a container by its image path, a placeholder picture, the theme's
// defaults), and once the fault has passed the next network change, naming, picture and theme change work.
#include <QBuffer>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>

#include "gui/MainWindowController.h"
#include "gui/catalogue/ApplicationBundle.h"
#include "gui/catalogue/ApplicationComponent.h"
#include "gui/catalogue/ApplicationTableImageProvider.h"
#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/catalogue/BundleNamer.h"
#include "gui/network/NetworkConfiguration.h"
#include "gui/ui/RegistryDesktopTheme.h"
#include "gui/ui/UserExperience.h"
#include "platform/NetworkAdapters.h"
#include "platform/NetworkCost.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "platform/Wlan.h"
#include "platform/sim/SimNetworkAdapters.h"
#include "platform/sim/SimNetworkCost.h"
#include "platform/sim/SimWlan.h"
#include "tests/support/ClientFixture.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {
const QString scenarioFile = QStringLiteral(LORVANTA_FIXTURES "/catalogue-scenario.json");
const QString alice = QStringLiteral("S-1-5-21-1-2-3-1001");
const QString localSystem = QStringLiteral("S-1-5-18");
const QString svchost = QStringLiteral("C:\\Windows\\System32\\svchost.exe");
const QString ethernetGuid = QStringLiteral("{0b7a5e10-8a43-4c1e-9d7a-1f2e3d4c5b6a}");
const QString wifiGuid = QStringLiteral("{5c2e9f31-7d18-4b6a-8e0c-3a9b2d1e4f70}");
const QString cafeName = QStringLiteral("Wi-Fi - CafeMetered");

AdapterAddress adapter(const QString& guid, const QString& friendly, quint32 type, bool up)
{
    AdapterAddress a;
    a.adapterName = guid;
    a.friendlyName = friendly;
    a.interfaceType = type;
    a.operStatus = up ? OperationalStatusUp : OperationalStatusDown;
    a.physicalAddress = QByteArray::fromHex(type == InterfaceTypeWireless ? "00aabbccdd02" : "001122334455");
    return a;
}

// The desk's unrestricted Ethernet, or a café's metered Wi-Fi: only its cost makes it expensive and only the WLAN
// query gives its name, so a lost cost or WLAN answer shows in what the client sees.
void joinNetwork(sim::Machine& machine, bool cafe)
{
    sim::SimNetworkAdapters::setAdapters(
        machine, {adapter(ethernetGuid, QStringLiteral("Ethernet"), InterfaceTypeEthernet, !cafe),
                  adapter(wifiGuid, QStringLiteral("Wi-Fi"), InterfaceTypeWireless, cafe)});
    sim::SimNetworkCost::setCost(machine, cafe ? CostVariable : CostUnrestricted);
    WlanConnection c;
    c.state = cafe ? WlanConnected : WlanDisconnected;
    c.ssid = "CafeMetered";
    c.bssid = QByteArray::fromHex("00aabbccddee");
    c.bssType = BssInfrastructure;
    sim::SimWlan::setConnection(machine, QUuid(wifiGuid), c);
}

AppStats program(const QString& path)
{
    AppStats s;
    s.applicationName = path;
    s.applicationId = path;
    s.imagePath = path;
    s.user = SecurityIdentifier(alice);
    return s;
}

AppStats service(const QString& module)
{
    AppStats s = program(svchost);
    s.module = module;
    s.user = SecurityIdentifier(localSystem);
    s.processFlags = BundleNamer::hostsServicesFlag;
    s.appContainerType = ServiceApplication;
    return s;
}

AppStats container(const QString& moniker)
{
    AppStats s = program(QStringLiteral("C:\\Program Files\\WindowsApps\\%1\\App.exe").arg(moniker));
    s.applicationName = moniker;
    s.module = QStringLiteral("App");
    s.processFlags = BundleNamer::appContainerFlag;
    s.appContainerType = ContainerApplication;
    return s;
}

QByteArray png(const QColor& colour)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

enum Phase { AtStart, WhileRunning };
// What the failing operation serves, and so how its effect is seen.
enum Job { NetworkChanges, ProgramNaming, ServiceNaming, ContainerNaming, Pictures, Theme };
// Operations made once when the client starts are failed at start only.
enum Phases { BothPhases, StartOnly };
} // namespace

Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(Job)

class tst_ClientFaults : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void eachFacilityFailsOnce_data();
    void eachFacilityFailsOnce();

private:
    sim::Machine& machine() { return m_client.machine(); }
    // Makes one new application (or network change) reach the client, as the service or the system would.
    void newArrival(Job job, int n);
    // The name the list shows for the application of newArrival(job, n); "<none>" while it has no line.
    QString shownName(Job job, int n) const;
    // The display name of the bundle holding a component of that module (or application), "<none>" without one.
    QString shownFor(const QString& applicationId, const QString& module) const;
    bool scenarioListed() const;

    testsupport::ClientFixture m_client;
    QSharedPointer<MainWindowController> m_controller;
};

void tst_ClientFaults::initTestCase()
{
    QVERIFY(QFile::exists(testsupport::serviceBinary()));
    QVERIFY(m_client.setUpApplication(QStringLiteral("tst_clientfaults")));
    testsupport::logCapture::install();
}

void tst_ClientFaults::cleanupTestCase()
{
    testsupport::logCapture::uninstall();
}

void tst_ClientFaults::init()
{
    QVERIFY(m_client.setUp(scenarioFile, alice));
    joinNetwork(machine(), false);
    m_client.activity().setModuleIcon(QStringLiteral("shell32.dll"), 153, png(Qt::blue));
    testsupport::logCapture::clear();
}

void tst_ClientFaults::cleanup()
{
    m_controller.reset();
    m_client.tearDown();
}

void tst_ClientFaults::newArrival(Job job, int n)
{
    sim::MachineActivity& activity = m_client.activity();
    const QString tag = QString::number(n);
    switch (job) {
    case NetworkChanges:
        joinNetwork(machine(), true);
        sim::SimNetworkAdapters::notifyChange(machine());
        return;
    case ProgramNaming: {
        const QString path = QStringLiteral("D:\\Tools\\tool%1.exe").arg(tag);
        activity.addVersionedFile(path, QStringLiteral("Acme Tool %1").arg(tag), QString());
        m_controller->model()->appEvent(AppConnect, program(path));
        return;
    }
    case ServiceNaming:
        activity.addService(QStringLiteral("Svc%1").arg(tag), QStringLiteral("Acme Service %1").arg(tag));
        m_controller->model()->appEvent(AppConnect, service(QStringLiteral("Svc%1").arg(tag)));
        return;
    case ContainerNaming:
        activity.describeAppContainer(QStringLiteral("S-1-15-2-9-9-9-9-9-9-%1").arg(tag),
                                      QStringLiteral("fabrikam.app%1_1234").arg(tag),
                                      QStringLiteral("Fabrikam App %1").arg(tag));
        m_controller->model()->appEvent(AppConnect, container(QStringLiteral("fabrikam.app%1_1234").arg(tag)));
        return;
    case Pictures:
    case Theme:
        return;
    }
}

QString tst_ClientFaults::shownFor(const QString& applicationId, const QString& module) const
{
    for (const QSharedPointer<ApplicationBundle>& bundle : m_controller->model()->bundleList()) {
        for (const QSharedPointer<ApplicationComponent>& component : bundle->components()) {
            if (component->module() == module &&
                (applicationId.isEmpty() ||
                 component->applicationId().compare(applicationId, Qt::CaseInsensitive) == 0))
                return bundle->displayName();
        }
    }
    return QStringLiteral("<none>");
}

bool tst_ClientFaults::scenarioListed() const
{
    const QString none = QStringLiteral("<none>");
    return shownFor(QStringLiteral("D:\\Tools\\sync.exe"), QString()) != none &&
           shownFor(QString(), QStringLiteral("wuauserv")) != none &&
           shownFor(QString(), QStringLiteral("Dnscache")) != none &&
           shownFor(QString(), QStringLiteral("App")) != none;
}

QString tst_ClientFaults::shownName(Job job, int n) const
{
    const QString tag = QString::number(n);
    switch (job) {
    case ProgramNaming:
        return shownFor(QStringLiteral("D:\\Tools\\tool%1.exe").arg(tag), QString());
    case ServiceNaming:
        return shownFor(QString(), QStringLiteral("Svc%1").arg(tag));
    case ContainerNaming: {
        const auto bundle = m_controller->model()->bundle(QStringLiteral("fabrikam.app%1_1234").arg(tag));
        return bundle ? bundle->displayName() : QStringLiteral("<none>");
    }
    case NetworkChanges:
    case Pictures:
    case Theme:
        break;
    }
    return QString();
}

void tst_ClientFaults::eachFacilityFailsOnce_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<QString>("logged"); // a line that shows the failure
    QTest::addColumn<Job>("job");
    QTest::addColumn<QString>("degraded"); // what the user sees for what met the fault, as a pattern
    QTest::addColumn<QString>("subject");  // the picture asked for (Pictures)

    struct Row
    {
        const char* operation;
        quint32 code;
        const char* logged;
        Job job;
        Phases phases;
        const char* degradedAtStart;
        const char* degradedWhileRunning;
        const char* subject;
    };
    // Codes as the operations would report them and the line each failure leaves. At start the scenario's own
    // applications meet a naming fault: the tool outside Program Files is named by its version resource, the two
    // services of the shared host by their display names. A program is named twice when it first appears (its
    // line's key, then the name shown), so one failed version query changes only the key.
    const Row rows[] = {
        {"NetworkAdapters.adapterAddresses", 8, "GetAdaptersAddresses failed 8", NetworkChanges, BothPhases, "", "",
         ""},
        {"NetworkAdapters.registerForChanges", 8, "Interface change notifications unavailable 8", NetworkChanges,
         StartOnly, "", "", ""},
        {"Wlan.openHandle", 1062, "WlanOpenHandle failed 1062", NetworkChanges, StartOnly, "", "", ""},
        {"Wlan.currentConnection", 21, "WlanQueryCurrentConnection failed 21", NetworkChanges, BothPhases, "", "", ""},
        {"NetworkCost.openManager", 0x80040154, "CoCreateInstance for INetworkCostManager failed: 80040154",
         NetworkChanges, StartOnly, "", "", ""},
        {"NetworkCost.cost", 0x8007000e, "NetworkCostManager GetCost failed 8007000e", NetworkChanges, BothPhases, "",
         "", ""},
        {"ExecutableFiles.versionInfoSize", 1812, "Version info size returned 0", ProgramNaming, BothPhases,
         "^Acme Sync$", "^Acme Tool 1$", ""},
        {"ExecutableFiles.versionInfo", 1812, "Unable to retrieve version info for file", ProgramNaming, BothPhases,
         "^Acme Sync$", "^Acme Tool 1$", ""},
        {"ServiceNames.openManager", 5, "Unable to open Service Control Manager 5", ServiceNaming, StartOnly,
         "^(Windows Update|DNS Client)$", "", ""},
        {"ServiceNames.displayName", 1060, "Unable to get required service name length, error 1060", ServiceNaming,
         BothPhases, "^(Windows Update|DNS Client|wuauserv|Dnscache)$", "^Svc1$", ""},
        {"Registry.subKeys", 5, "Unable to enumerate app containers 5", ContainerNaming, BothPhases, "^Weather$",
         "^C:\\\\Program Files\\\\WindowsApps\\\\fabrikam\\.app1_1234\\\\App\\.exe$", ""},
        {"Registry.value", 5, "Theme value not read 5", Theme, BothPhases, "", "", ""},
        {"FileIcons.fileIcon", 0x80004005, "File icon unavailable 80004005", Pictures, BothPhases, "", "",
         "C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe"},
        {"FileIcons.moduleIcon", 1813, "Unable to load icon resource", Pictures, BothPhases, "", "",
         "rsc!C:\\Windows\\system32\\shell32.dll,153"},
        {"FileIcons.imageFile", 2, "No image of the list could be loaded", Pictures, BothPhases, "", "",
         "image!C:\\Program Files\\WindowsApps\\Contoso.Weather\\Assets\\Splash.png!#0078D7"},
    };
    for (const Row& row : rows) {
        QTest::addRow("%s fails at start", row.operation)
            << QString::fromLatin1(row.operation) << row.code << AtStart << QString::fromLatin1(row.logged) << row.job
            << QString::fromLatin1(row.degradedAtStart) << QString::fromLatin1(row.subject);
        if (row.phases == BothPhases)
            QTest::addRow("%s fails while running", row.operation)
                << QString::fromLatin1(row.operation) << row.code << WhileRunning << QString::fromLatin1(row.logged)
                << row.job << QString::fromLatin1(row.degradedWhileRunning) << QString::fromLatin1(row.subject);
    }
}

void tst_ClientFaults::eachFacilityFailsOnce()
{
    QFETCH(QString, operation);
    QFETCH(quint32, code);
    QFETCH(Phase, phase);
    QFETCH(QString, logged);
    QFETCH(Job, job);
    QFETCH(QString, degraded);
    QFETCH(QString, subject);

    if (job == Pictures) {
        // The list's pictures: a placeholder while the picture cannot be had, the picture again afterwards.
        m_client.activity().setFileIcon(QStringLiteral("C:\\Program Files\\WindowsApps\\Contoso.Weather\\Assets\\"
                                                       "Splash.png"),
                                        png(Qt::red));
        ApplicationTableImageProvider provider(1.0);
        QImage before;
        if (phase == WhileRunning)
            before = provider.requestPixmap(subject, nullptr, {}).toImage();
        machine().injectFault(operation, code);
        const QImage during = provider.requestPixmap(subject, nullptr, {}).toImage();
        QCOMPARE(machine().pendingFaults(), 0);
        QVERIFY2(!testsupport::logCapture::lines().filter(logged).isEmpty(),
                 qPrintable(testsupport::logCapture::lines().join(QLatin1Char('\n'))));
        const QImage after = provider.requestPixmap(subject, nullptr, {}).toImage();
        QVERIFY(!during.isNull());
        QCOMPARE(during.size(), after.size());
        QVERIFY(during != after);
        if (phase == WhileRunning)
            QCOMPARE(after, before);
        return;
    }

    if (job == Theme) {
        // The taskbar's colours from the registry: read as they are at the next theme change.
        Registry& registry = platform::current().registry();
        const QString personalize = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
        QByteArray palette(32, '\0');
        palette[12] = char(0x00);
        palette[13] = char(0x78);
        palette[14] = char(0xd7);
        QCOMPARE(registry.setValue(RegistryRoot::CurrentUser, personalize, QStringLiteral("ColorPrevalence"), 1u),
                 quint32(RegistrySuccess));
        QCOMPARE(registry.setValue(RegistryRoot::CurrentUser, personalize, QStringLiteral("EnableTransparency"), 1u),
                 quint32(RegistrySuccess));
        QCOMPARE(registry.setValue(RegistryRoot::CurrentUser,
                                   QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent"),
                                   QStringLiteral("AccentPalette"), palette),
                 quint32(RegistrySuccess));
        if (phase == AtStart)
            machine().injectFault(operation, code);
        UserExperience experience(QSharedPointer<RegistryDesktopTheme>::create());
        if (phase == WhileRunning) {
            QVERIFY(experience.isSystrayColorized());
            machine().injectFault(operation, code);
            experience.nativeEventFilter(UserExperience::SettingChange);
        }
        QCOMPARE(machine().pendingFaults(), 0);
        QVERIFY2(!testsupport::logCapture::lines().filter(logged).isEmpty(),
                 qPrintable(testsupport::logCapture::lines().join(QLatin1Char('\n'))));
        experience.nativeEventFilter(UserExperience::SettingChange);
        QVERIFY(experience.isSystrayColorized());
        QVERIFY(experience.isSystrayTransparent());
        QCOMPARE(experience.accentColor(), QColor(0x00, 0x78, 0xd7));
        return;
    }

    if (phase == AtStart)
        machine().injectFault(operation, code);
    auto options = QSharedPointer<CommandLineOptions>::create();
    options->listFile = m_client.listFile();
    m_controller = QSharedPointer<MainWindowController>::create(options);
    m_controller->filterController()->setRetryInterval(200);
    m_controller->start();
    // The list is open, as when the user looks at it: statistics come every second.
    m_controller->setPopoverActive(true);
    QVERIFY(m_client.startService(scenarioFile));
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->connectionState(), int(FilterController::LoggedIn), 10000);
    // The scenario's applications have their lines: the tool, both services and the store app.
    QTRY_VERIFY_WITH_TIMEOUT(scenarioListed(), 10000);

    if (phase == WhileRunning) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_controller->networkHash().isEmpty(), 5000);
        QVERIFY(!m_controller->networkExpensive());
        testsupport::logCapture::clear();
        machine().injectFault(operation, code);
        newArrival(job, 1);
    }
    // The facility was asked and failed, and the failure was logged.
    QTRY_COMPARE_WITH_TIMEOUT(machine().pendingFaults(), 0, 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(!testsupport::logCapture::lines().filter(logged).isEmpty(),
                              qPrintable(testsupport::logCapture::lines().join(QLatin1Char('\n'))), 5000);

    // What met the fault is still shown by a name the user can read; no line is left without a name.
    const QRegularExpression expected(degraded);
    QStringList shown;
    if (phase == WhileRunning)
        shown << shownName(job, 1);
    else if (job == ProgramNaming)
        shown << shownFor(QStringLiteral("D:\\Tools\\sync.exe"), QString());
    else if (job == ServiceNaming)
        shown << shownFor(QString(), QStringLiteral("wuauserv")) << shownFor(QString(), QStringLiteral("Dnscache"));
    else if (job == ContainerNaming)
        shown << shownFor(QString(), QStringLiteral("App"));
    for (const QString& name : qAsConst(shown))
        QVERIFY2(expected.match(name).hasMatch(), qPrintable(name + QStringLiteral(" shown, expected ") + degraded));
    for (const QSharedPointer<ApplicationBundle>& bundle : m_controller->model()->bundleList())
        QVERIFY2(!bundle->displayName().isEmpty(), qPrintable(bundle->name()));

    // Once the fault has passed, the next change or the next application is seen as it is.
    if (job == NetworkChanges) {
        newArrival(job, 2);
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->networkConfiguration()->networkName(), cafeName, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_controller->networkExpensive(), 5000);
        QVERIFY(m_controller->filterEnabled());
    } else {
        newArrival(job, 2);
        const QString recovered = job == ProgramNaming   ? QStringLiteral("Acme Tool 2")
                                  : job == ServiceNaming ? QStringLiteral("Acme Service 2")
                                                         : QStringLiteral("Fabrikam App 2");
        QTRY_COMPARE_WITH_TIMEOUT(shownName(job, 2), recovered, 5000);
    }
}

QTEST_MAIN(tst_ClientFaults)
#include "tst_clientfaults.moc"
