/*
 * Checks the registry that maps app-container package families to container identifiers on a
 * simulated machine. Each test gets a fresh TraceFixture from init, adds mappings through its
 * activity, and then builds an AppContainerRegistry. The registry keeps the mappings it has read
 * and reads them again only when a container creation is notified. The machine counts change
 * registrations. That lets the tests see whether a registry registered, skipped registration on an
 * older version, or failed on an injected fault, and that it unregisters when destroyed.
 */
#include <QTest>

#include "service/Trace/AppContainerRegistry.h"
#include "tests/service/trace/TraceFixture.h"

namespace {
const SecurityIdentifier alice(QStringLiteral("S-1-5-21-1-2-3-1001"));
const SecurityIdentifier bob(QStringLiteral("S-1-5-21-1-2-3-1002"));
const QString family = QStringLiteral("microsoft.windowsstore_8wekyb3d8bbwe");

// Reads the machine's registration count under its mutex, because notifications are delivered on
// simulation threads that share this state.
int registrations(platform::sim::Machine* machine)
{
    QMutexLocker lock(&machine->mutex());
    return machine->appContainers().registrations.size();
}
} // namespace

class tst_AppContainers : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_f.reset(new TraceFixture); }
    void cleanup() { m_f.reset(); }

    void familyKey_data();
    void familyKey();
    void sameMonikerUnderTwoUsers();
    void lookupIsCaseSensitive();
    void machineWideMappings();
    void creationReloadsAndDeletionKeeps();
    void windows7FindsNothing();
    void missingModuleOrEntryPoints();

private:
    QScopedPointer<TraceFixture> m_f;
};

void tst_AppContainers::familyKey_data()
{
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QString>("expected");
    // The key is the text before the first underscore and the text after the last one, lowercased
    // and joined by a single underscore, so the middle fields of the full name are dropped.
    QTest::newRow("full name gives name_publisher")
        << "Microsoft.WindowsStore_11811.1001.18.0_x64__8wekyb3d8bbwe" << family;
    // With no underscore, the first and last parts are both the whole name, so it appears twice.
    QTest::newRow("no underscore gives the name twice") << "Single"
                                                        << "single_single";
}

void tst_AppContainers::familyKey()
{
    QFETCH(QString, fullName);
    QFETCH(QString, expected);
    QCOMPARE(AppContainerRegistry::familyKey(fullName), expected);
}

// Both users map the same family. The registry keeps one entry per family key, not one per user,
// so the second lookup returns the very entry the first one did.
void tst_AppContainers::sameMonikerUnderTwoUsers()
{
    m_f->activity.addAppContainer(alice.text(), QStringLiteral("S-1-15-2-111"),
                                  QStringLiteral("Microsoft.WindowsStore_8wekyb3d8bbwe"));
    m_f->activity.addAppContainer(bob.text(), QStringLiteral("S-1-15-2-222"),
                                  QStringLiteral("Microsoft.WindowsStore_8wekyb3d8bbwe"));
    AppContainerRegistry registry;
    const auto first = registry.findContainer(family, alice);
    QVERIFY(first);
    QCOMPARE(first->container.text(), QStringLiteral("S-1-15-2-111"));
    // Bob's mapping updates the same entry: the identifier read last wins.
    const auto second = registry.findContainer(family, bob);
    QCOMPARE(second, first);
    QCOMPARE(first->container.text(), QStringLiteral("S-1-15-2-222"));
    // describeContainers gives one line per family: the key and the container identifier,
    // separated by a space.
    QCOMPARE(registry.describeContainers(), QStringList{family + QStringLiteral(" S-1-15-2-222")});
}

void tst_AppContainers::lookupIsCaseSensitive()
{
    m_f->activity.addAppContainer(alice.text(), QStringLiteral("S-1-15-2-111"),
                                  QStringLiteral("Microsoft.WindowsStore_8wekyb3d8bbwe"));
    AppContainerRegistry registry;
    // The stored key is lowercase and the lookup does not fold case, so the mixed-case family
    // misses while its lowercase key hits.
    QVERIFY(!registry.findContainer(QStringLiteral("Microsoft.WindowsStore_8wekyb3d8bbwe"), alice));
    QVERIFY(registry.findContainer(family, alice));
}

void tst_AppContainers::machineWideMappings()
{
    // An empty user makes a machine-wide mapping, and alice finds it even though it names no user.
    m_f->activity.addAppContainer(QString(), QStringLiteral("S-1-15-2-333"), QStringLiteral("Contoso.App_abc"));
    AppContainerRegistry registry;
    const auto entry = registry.findContainer(QStringLiteral("contoso.app_abc"), alice);
    QVERIFY(entry);
    QCOMPARE(entry->container.text(), QStringLiteral("S-1-15-2-333"));
}

void tst_AppContainers::creationReloadsAndDeletionKeeps()
{
    AppContainerRegistry registry;
    // On the fixture's default version, registration succeeds even though nothing is mapped yet.
    QVERIFY(registry.isRegistered());
    QVERIFY(!registry.findContainer(family, alice));
    m_f->activity.addAppContainer(alice.text(), QStringLiteral("S-1-15-2-111"),
                                  QStringLiteral("Microsoft.WindowsStore_8wekyb3d8bbwe"));
    // Not read again until a creation is notified (on a thread of the simulation).
    QVERIFY(!registry.findContainer(family, alice));
    QTest::ignoreMessage(QtDebugMsg, "App container created");
    // ignoreMessage also fails the test if this debug line is never written. The notified
    // identifier is the one just added, and after this notification the mapping can be found.
    m_f->activity.notifyAppContainerChange(platform::AppContainerCreated, QStringLiteral("S-1-15-2-111"));
    QVERIFY(registry.findContainer(family, alice));

    QTest::ignoreMessage(QtDebugMsg, "App container deleted");
    // A deletion is logged but leaves the entry in place, so the lookup still succeeds.
    m_f->activity.notifyAppContainerChange(platform::AppContainerDeleted, QStringLiteral("S-1-15-2-111"));
    QVERIFY(registry.findContainer(family, alice));
}

void tst_AppContainers::windows7FindsNothing()
{
    // On version 6.1 the registry does not register at all, and lookups find nothing even though a
    // mapping exists.
    m_f->activity.setVersion(6, 1, 1);
    m_f->activity.addAppContainer(alice.text(), QStringLiteral("S-1-15-2-111"),
                                  QStringLiteral("Microsoft.WindowsStore_8wekyb3d8bbwe"));
    {
        // The inner scope destroys this registry before the version changes, so the count below
        // reflects only the second registry.
        AppContainerRegistry registry;
        QVERIFY(!registry.isRegistered());
        QCOMPARE(registrations(m_f->machine()), 0);
        QVERIFY(!registry.findContainer(family, alice));
    }
    // Windows 10.0 counts as 8 or later even though its minor version is below 2.
    m_f->activity.setVersion(10, 0);
    AppContainerRegistry registry;
    QCOMPARE(registrations(m_f->machine()), 1);
    QVERIFY(registry.findContainer(family, alice));
}

void tst_AppContainers::missingModuleOrEntryPoints()
{
    // The injected code 126 makes loading the module fail. The warning carries that code, and the
    // registry stays unregistered.
    m_f->machine()->injectFault(QStringLiteral("AppContainerChanges.loadModule"), 126);
    QTest::ignoreMessage(QtWarningMsg, "Unable to load module FirewallAPI.dll 126");
    {
        AppContainerRegistry registry;
        QVERIFY(!registry.isRegistered());
    }
    {
        QMutexLocker lock(&m_f->machine()->mutex());
        // A missing registration entry point is logged only at debug level, and again no
        // registration happens.
        m_f->machine()->appContainers().missingEntryPoints.insert(
            QStringLiteral("NetworkIsolationRegisterForAppContainerChanges"));
    }
    QTest::ignoreMessage(QtDebugMsg, "Unable to load NetworkIsolationRegisterForAppContainerChanges");
    {
        AppContainerRegistry registry;
        QVERIFY(!registry.isRegistered());
    }
    {
        QMutexLocker lock(&m_f->machine()->mutex());
        m_f->machine()->appContainers().missingEntryPoints.clear();
    }
    // This time the module and entry point load but the register call itself fails with 5, and
    // that is logged as a warning.
    m_f->machine()->injectFault(QStringLiteral("AppContainerChanges.registerForChanges"), 5);
    QTest::ignoreMessage(QtWarningMsg, "Unable to register for App container changes 5");
    {
        AppContainerRegistry registry;
        QVERIFY(!registry.isRegistered());
    }
    // A registered registry unregisters when it goes.
    {
        AppContainerRegistry registry;
        QCOMPARE(registrations(m_f->machine()), 1);
    }
    QCOMPARE(registrations(m_f->machine()), 0);
}

QTEST_GUILESS_MAIN(tst_AppContainers)
#include "tst_appcontainers.moc"
