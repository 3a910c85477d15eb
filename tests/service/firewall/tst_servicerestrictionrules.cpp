/*
 * Exercises ServiceRestrictionRules against the simulated firewall. Each test gets a new machine
 * fixture, seeds and reads the service restriction rule list through SimFirewallRules, and
 * captures log lines with a LogCollector. A ServiceRestrictionRules object joins an apartment when
 * it is built and reports the outcome through comResult. It adds an outbound and an inbound block
 * rule per service name and removes them by name. When destroyed, it clears every rule of its
 * grouping and leaves the apartment. Faults injected by operation name make single firewall calls
 * fail, so each failure path is checked by its log line and by the rules left behind.
 */
#include <QtTest>

#include <memory>

#include "platform/sim/SimFirewallRules.h"
#include "platform/sim/SimPlatform.h"
#include "service/Firewall/ServiceRestrictionRules.h"
#include "tests/service/firewall/LogCollector.h"
#include "tests/support/TestSupport.h"

using platform::FirewallRule;

namespace {

// The grouping each added rule is expected to carry; it is also what destruction matches when
// clearing rules.
const QString host = QStringLiteral("C:\\Windows\\system32\\svchost.exe");
const QString grouping = QStringLiteral("Lorvanta Windows Service Filtering");

// A block rule with only a name and grouping, used to seed rules that the object under test did
// not add.
FirewallRule foreignRule(const QString& name, const QString& group)
{
    FirewallRule rule;
    rule.name = name;
    rule.grouping = group;
    rule.action = platform::FirewallAction::Block;
    return rule;
}

// Keeps list order, so comparisons check both which rules exist and their order.
QStringList names(const QList<FirewallRule>& rules)
{
    QStringList result;
    for (const FirewallRule& r : rules)
        result.append(r.name);
    return result;
}

} // namespace

class TestServiceRestrictionRules : public QObject
{
    Q_OBJECT

private slots:
    // m_firewall points into the fixture's platform, so cleanup clears it before resetting the
    // fixture.
    void init()
    {
        m_fixture.reset(new testsupport::SimMachineFixture);
        m_firewall = static_cast<platform::sim::SimFirewallRules*>(&platform::current().firewallRules());
    }
    void cleanup()
    {
        m_firewall = nullptr;
        m_fixture.reset();
    }

    void blockingAServiceAddsItsTwoRules()
    {
        LogCollector log;
        ServiceRestrictionRules rules;
        QCOMPARE(rules.comResult(), quint32(platform::FirewallOk));
        rules.addServiceRules(host, QStringLiteral("Dnscache"));

        const QList<FirewallRule> added = m_firewall->serviceRestrictionRules();
        // Each name is the shared prefix, a dash, the service name as given and then OUT or IN,
        // with the outbound rule added first.
        QCOMPARE(names(added), QStringList({"Lorvanta WSF-Dnscache-OUT", "Lorvanta WSF-Dnscache-IN"}));
        for (const FirewallRule& r : added) {
            QCOMPARE(r.applicationName, host);
            QCOMPARE(r.serviceName, QStringLiteral("Dnscache"));
            QCOMPARE(r.grouping, grouping);
            QCOMPARE(r.action, platform::FirewallAction::Block);
            QVERIFY(r.enabled);
            QCOMPARE(r.description, QStringLiteral("Lorvanta WSF rule for Dnscache"));
        }
        QCOMPARE(added.at(0).direction, platform::FirewallDirection::Out);
        QCOMPARE(added.at(1).direction, platform::FirewallDirection::In);
        // One log line for each rule added.
        QCOMPARE(log.matching("WF rule added").size(), 2);

        // The rules exist now: a second block adds and logs nothing.
        log.clear();
        rules.addServiceRules(host, QStringLiteral("Dnscache"));
        QCOMPARE(m_firewall->serviceRestrictionRules().size(), 2);
        QVERIFY(log.lines().isEmpty());

        // Names keep the letter case they are given.
        rules.addServiceRules(host, QStringLiteral("DNSCACHE"));
        // The upper-case name counts as a different service, so a second pair is added beside the
        // first.
        QCOMPARE(m_firewall->serviceRestrictionRules().size(), 4);
        QVERIFY(names(m_firewall->serviceRestrictionRules()).contains("Lorvanta WSF-DNSCACHE-IN"));

        // Removal matches the exact name, so only the Dnscache pair goes, logging one line per
        // rule, and the DNSCACHE pair stays.
        rules.removeServiceRules(QStringLiteral("Dnscache"));
        QCOMPARE(names(m_firewall->serviceRestrictionRules()),
                 QStringList({"Lorvanta WSF-DNSCACHE-OUT", "Lorvanta WSF-DNSCACHE-IN"}));
        QCOMPARE(log.matching("Removed rule").size(), 2);

        log.clear();
        // Removing a service that has no rules neither changes nor logs anything.
        rules.removeServiceRules(QStringLiteral("Dhcp"));
        QCOMPARE(m_firewall->serviceRestrictionRules().size(), 2);
        QVERIFY(log.lines().isEmpty());
    }

    // A rule of another grouping with the same outbound name stops that add, yet the inbound rule
    // is still added. Neither removal by service nor destruction touches the foreign rule.
    void rulesOfAnotherGroupingAreNeverTouched()
    {
        m_firewall->insertServiceRestrictionRule(foreignRule("Lorvanta WSF-wuauserv-OUT", "Someone else"));
        {
            ServiceRestrictionRules rules;
            // The foreign rule of the same name prevents the outbound add.
            rules.addServiceRules(host, QStringLiteral("wuauserv"));
            QCOMPARE(names(m_firewall->serviceRestrictionRules()),
                     QStringList({"Lorvanta WSF-wuauserv-OUT", "Lorvanta WSF-wuauserv-IN"}));
            rules.removeServiceRules(QStringLiteral("wuauserv"));
            QCOMPARE(names(m_firewall->serviceRestrictionRules()), QStringList({"Lorvanta WSF-wuauserv-OUT"}));
            QCOMPARE(m_firewall->serviceRestrictionRules().first().grouping, QStringLiteral("Someone else"));
        }
        // The destructor has run here, and only the foreign rule remains.
        QCOMPARE(m_firewall->serviceRestrictionRules().size(), 1);
    }

    void destructionRemovesEveryRuleOfTheGrouping()
    {
        // Left behind by an earlier run, whatever its name.
        m_firewall->insertServiceRestrictionRule(foreignRule("Lorvanta WSF-Old-OUT", grouping));
        m_firewall->insertServiceRestrictionRule(foreignRule("renamed by hand", grouping));
        m_firewall->insertServiceRestrictionRule(foreignRule("Keep me", "Other"));
        {
            ServiceRestrictionRules rules;
            rules.addServiceRules(host, QStringLiteral("BITS"));
            // Two seeded rules of the grouping, one of another grouping and the new pair make
            // five; the live object holds one apartment.
            QCOMPARE(m_firewall->serviceRestrictionRules().size(), 5);
            QCOMPARE(m_firewall->apartmentCount(), 1);
        }
        // Destruction matches on grouping alone, so leftovers of any name go and only the rule of
        // another grouping stays.
        QCOMPARE(names(m_firewall->serviceRestrictionRules()), QStringList({"Keep me"}));
        QCOMPARE(m_firewall->apartmentCount(), 0);
    }

    // before sets the thread's apartment state ahead of construction, and comResult is what the
    // object must report. line is the log line expected on failure, apartmentsAfter the count left
    // once the object is gone, and rulesAdded the rules present after one add.
    void apartmentSetUp_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<quint32>("comResult");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("apartmentsAfter");
        QTest::addColumn<int>("rulesAdded");

        QTest::newRow("a fresh thread initialises and undoes it")
            << "none" << quint32(platform::FirewallOk) << QString() << 0 << 2;
        // An already initialised thread reports FirewallFalse. The one count still left after
        // destruction is the test's own, released at the end.
        QTest::newRow("an initialised thread is counted once more and undone once")
            << "multithreaded" << quint32(platform::FirewallFalse) << QString() << 1 << 2;
        // A single-threaded apartment yields FirewallChangedMode and no log line, and rules can
        // still be added.
        QTest::newRow("another apartment model is used as it is, silently")
            << "single-threaded" << quint32(platform::FirewallChangedMode) << QString() << 1 << 2;
        // An injected initialisation fault leaves no apartment, so creating the policy fails too
        // and no rules are added.
        QTest::newRow("a failed initialisation is logged and creation then fails")
            << "fault" << 0x8000FFFFu << "CoInitializeEx failed: 8000ffff" << 0 << 0;
    }
    void apartmentSetUp()
    {
        QFETCH(QString, before);
        QFETCH(quint32, comResult);
        QFETCH(QString, line);
        QFETCH(int, apartmentsAfter);
        QFETCH(int, rulesAdded);

        // The apartment state is arranged before the object is built, so its constructor meets it.
        // The fault is armed under the operation name FirewallRules.initializeApartment.
        if (before == "multithreaded")
            QCOMPARE(m_firewall->initializeApartment(), quint32(platform::FirewallOk));
        else if (before == "single-threaded")
            m_firewall->enterSingleThreadedApartment();
        else if (before == "fault")
            m_fixture->machine->injectFault(QStringLiteral("FirewallRules.initializeApartment"), comResult);

        LogCollector log;
        {
            ServiceRestrictionRules rules;
            QCOMPARE(rules.comResult(), comResult);
            rules.addServiceRules(host, QStringLiteral("Dnscache"));
            QCOMPARE(m_firewall->serviceRestrictionRules().size(), rulesAdded);
        }
        // Counted after destruction, so it shows whether the destructor gave back what the
        // constructor took.
        QCOMPARE(m_firewall->apartmentCount(), apartmentsAfter);
        if (line.isEmpty()) {
            // Rows that succeed must log nothing about the initialisation call.
            QVERIFY(log.matching("CoInitializeEx").isEmpty());
        } else {
            QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
            QVERIFY(log.contains("CoCreateInstance for INetFwPolicy2 failed: 800401f0"));
        }
        // Balances the initializeApartment call this test made itself.
        if (before == "multithreaded")
            m_firewall->uninitializeApartment();
    }

    // Each row fails one named firewall operation with a code. It lists the log lines expected and
    // the rule names left, in order, after adding Dnscache next to a seeded rule of another
    // grouping.
    void failuresAreLoggedWithTheirCodes_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<quint32>("code");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("rulesAfter");

        const QString out = QStringLiteral("Lorvanta WSF-Dnscache-OUT");
        const QString in = QStringLiteral("Lorvanta WSF-Dnscache-IN");
        // Failures before the rules can be listed stop the add entirely, leaving only the seeded
        // rule.
        QTest::newRow("policy cannot be created")
            << "createPolicy" << 0x80070005u << QStringList{"CoCreateInstance for INetFwPolicy2 failed: 80070005"}
            << QStringList{"Keep me"};
        QTest::newRow("no service restriction")
            << "serviceRestriction" << 0x80004005u << QStringList{"get_ServiceRestriction failed: 80004005"}
            << QStringList{"Keep me"};
        QTest::newRow("rules cannot be listed")
            << "rules" << 0x80004005u << QStringList{"Unable to get rules for service restriction, error 80004005"}
            << QStringList{"Keep me"};
        // An item that is not a rule is skipped with a log line, and both new rules are still
        // added.
        QTest::newRow("an item that is not a rule is skipped")
            << "nextRule" << 0x80004002u << QStringList{"WFNetFwRule : cannot query instance of INetFwRule 80004002"}
            << QStringList{"Keep me", out, in};
        // A failed step of the enumeration ends the listing without a log line, and the add still
        // goes ahead.
        QTest::newRow("a failed enumeration ends the listing quietly")
            << "nextRule" << 0x80004005u << QStringList{} << QStringList{"Keep me", out, in};
        // The fault hits only the outbound rule. The add then reports a code other than the
        // injected one and logs the rule's name, while the inbound rule is still added.
        QTest::newRow("a rule that cannot be created fails at the add")
            << "createRule" << 0x80004005u
            << QStringList{"Unable to add rule to existing rule set, error 80004003", "Unable to add rule \"" + out}
            << QStringList{"Keep me", in};
        // A refused add loses only the outbound rule and logs both the error code and the rule's
        // name.
        QTest::newRow("a refused add is logged with the rule")
            << "add" << 0x80070005u
            << QStringList{"Unable to add rule to existing rule set, error 80070005", "Unable to add rule \"" + out}
            << QStringList{"Keep me", in};
    }
    void failuresAreLoggedWithTheirCodes()
    {
        QFETCH(QString, operation);
        QFETCH(quint32, code);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, rulesAfter);

        m_firewall->insertServiceRestrictionRule(foreignRule("Keep me", "Other"));
        // Built before the fault is armed, so construction succeeds and the fault hits a call made
        // by addServiceRules.
        ServiceRestrictionRules rules;
        LogCollector log;
        m_fixture->machine->injectFault("FirewallRules." + operation, code);
        rules.addServiceRules(host, QStringLiteral("Dnscache"));
        for (const QString& line : lines)
            QVERIFY2(log.contains(line), qPrintable(log.lines().join('\n')));
        QCOMPARE(names(m_firewall->serviceRestrictionRules()), rulesAfter);
    }

    // One of the two removals is refused. The refusal is logged with its code, the other removal
    // logs as usual, and one rule remains.
    void aRefusedRemovalIsLogged()
    {
        ServiceRestrictionRules rules;
        rules.addServiceRules(host, QStringLiteral("Dnscache"));
        LogCollector log;
        m_fixture->machine->injectFault(QStringLiteral("FirewallRules.remove"), 0x80070005u);
        rules.removeServiceRules(QStringLiteral("Dnscache"));
        QVERIFY(log.contains("Unable to remove rule from existing rule set, error 80070005"));
        QCOMPARE(log.matching("Removed rule").size(), 1);
        QCOMPARE(m_firewall->serviceRestrictionRules().size(), 1);
    }

private:
    // Replaced by init and released by cleanup, so each test function runs on its own simulated
    // machine.
    std::unique_ptr<testsupport::SimMachineFixture> m_fixture;
    platform::sim::SimFirewallRules* m_firewall = nullptr;
};

QTEST_GUILESS_MAIN(TestServiceRestrictionRules)
#include "tst_servicerestrictionrules.moc"
