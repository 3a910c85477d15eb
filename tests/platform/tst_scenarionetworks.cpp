/*
 * Tests how a scenario's networks, active network, session and timeline network changes are parsed
 * and, when accepted, what the simulated machine then reports. Each row's extra keys are merged
 * into a base document by document(), and Scenario::parse gets that object under the name
 * "s.json". Its message must equal the row's error exactly, and is empty when the row is accepted.
 * Accepted rows then install the scenario on a SimMachineFixture's machine. They query the current
 * platform's adapters, network cost and Wi-Fi connection, and the process handle of the program
 * itself.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "common/ProcessHandle.h"
#include "platform/NetworkAdapters.h"
#include "platform/NetworkCost.h"
#include "platform/Platform.h"
#include "platform/Wlan.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/Scenario.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using namespace platform::sim;

namespace {
// Networks, the active one, the session and a network change; a case's keys (", \"key\": value, ...")
// replace the base's. Merged as objects: Qt's reader leaks a container whose key comes twice.
QJsonObject document(const QString& extra)
{
    // The base has two networks but no activeNetwork, session or timeline, so the machine is
    // offline unless a row adds one of them.
    QJsonObject base = QJsonDocument::fromJson(R"({
        "users": {"alice": "S-1-5-21-1-2-3-1013"},
        "processes": [{"pid": 4096, "image": "C:\\App\\app.exe", "user": "alice"}],
        "networks": {
            "office": {"type": "ethernet", "name": "Ethernet", "mac": "00:11:22:33:44:55"},
            "phone": {"type": "wifi", "name": "Wi-Fi", "ssid": "Pocket", "bssid": "9a:bb:cc:dd:ee:01",
                      "cost": ["variable", "roaming"]}
        }
    })")
                           .object();
    // Each extra starts with a comma, so mid(1) drops it and braces wrap the rest: `,
    // "activeNetwork": "office"` becomes `{ "activeNetwork": "office"}`. An empty extra becomes
    // "{}".
    const QJsonObject replaced = QJsonDocument::fromJson(QStringLiteral("{%1}").arg(extra.mid(1)).toUtf8()).object();
    // A top-level key replaces the base's value whole; a row's "networks" drops both base networks
    // instead of adding to them.
    for (auto it = replaced.constBegin(); it != replaced.constEnd(); ++it)
        base.insert(it.key(), it.value());
    return base;
}
} // namespace

// The networks, the session and the network changes of a scenario: what is accepted, what the machine then
// holds, and the message that names the key of a bad value.
class tst_ScenarioNetworks : public QObject
{
    Q_OBJECT
private slots:
    void keys_data();
    void keys();
};

void tst_ScenarioNetworks::keys_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("error");      // empty: accepted
    QTest::addColumn<QString>("upName");     // the adapter that is up after install; empty: none
    // Cost is a set of flags, so an active network with cost words is their bitwise OR.
    QTest::addColumn<quint32>("cost");       // the machine's cost after install
    QTest::addColumn<QString>("sessionSid"); // the program's own token; empty: no session
    QTest::addColumn<int>("changes");

    const QString alice = QStringLiteral("S-1-5-21-1-2-3-1013");
    const QString costWords =
        QStringLiteral("must be \"unrestricted\", \"fixed\", \"variable\" or \"unknown\", or a list of one of them "
                       "with any of \"roaming\", \"overDataLimit\", \"approachingDataLimit\", \"congested\"");
    // With no active network, no adapter is up and the cost is CostUnknown.
    QTest::newRow("offline without activeNetwork") << ""
                                                   << ""
                                                   << "" << quint32(CostUnknown) << "" << 0;
    // An ethernet network without "cost" reports CostUnrestricted when active.
    QTest::newRow("ethernet active, unrestricted by default") << R"(, "activeNetwork": "office")"
                                                              << ""
                                                              << "Ethernet" << quint32(CostUnrestricted) << "" << 0;
    // ["variable", "roaming"] becomes CostVariable | CostRoaming.
    QTest::newRow("hotspot active with its cost words") << R"(, "activeNetwork": "phone")"
                                                        << ""
                                                        << "Wi-Fi" << quint32(CostVariable | CostRoaming) << "" << 0;
    // A user name is looked up in "users" and gives that user's SID.
    QTest::newRow("session by name gives the token") << R"(, "session": {"user": "alice"})"
                                                     << ""
                                                     << "" << quint32(CostUnknown) << alice << 0;
    // A SID not listed in "users" is accepted as given.
    QTest::newRow("session by SID") << R"(, "session": {"user": "S-1-5-21-9-9-9-1100"})"
                                    << ""
                                    << "" << quint32(CostUnknown) << "S-1-5-21-9-9-9-1100" << 0;
    // Only the two entries with "network" count as changes, and null (going offline) counts as
    // one. The connection entry at 0.5 does not count, and the entries need not be in time order.
    QTest::newRow("network changes in the timeline")
        << R"(, "timeline": [{"at": 1, "network": "phone"}, {"at": 2, "network": null},
                             {"at": 0.5, "pid": 4096, "local": "10.0.0.5:1", "remote": "10.0.0.6:2"}])"
        << ""
        << "" << quint32(CostUnknown) << "" << 2;

    // Refused rows return before the machine is checked, so their 0u, empty strings and 0 are
    // never compared.
    QTest::newRow("networks not an object") << R"(, "networks": [])"
                                            << "s.json: networks: must be an object of network names"
                                            << "" << 0u << "" << 0;
    QTest::newRow("unknown type") << R"(, "networks": {"x": {"type": "modem"}})"
                                  << R"(s.json: networks.x.type: must be "ethernet", "wifi", "ppp" or "tunnel")"
                                  << "" << 0u << "" << 0;
    QTest::newRow("unknown key in a network") << R"(, "networks": {"x": {"type": "ppp", "speed": 5}})"
                                              << "s.json: networks.x.speed: unknown key"
                                              << "" << 0u << "" << 0;
    QTest::newRow("bad mac") << R"(, "networks": {"x": {"type": "ethernet", "mac": "00:11:22:33:44"}})"
                             << R"(s.json: networks.x.mac: must be a hardware address, as "00:11:22:33:44:55")"
                             << "" << 0u << "" << 0;
    // Separators are checked as well as the number of octets: a mix of ':' and '-' is refused.
    QTest::newRow("mixed separators") << R"(, "networks": {"x": {"type": "ethernet", "mac": "00:11-22:33:44:55"}})"
                                      << R"(s.json: networks.x.mac: must be a hardware address, as "00:11:22:33:44:55")"
                                      << "" << 0u << "" << 0;
    QTest::newRow("wifi without ssid") << R"(, "networks": {"x": {"type": "wifi"}})"
                                       << "s.json: networks.x.ssid: must be the network's name (1 to 32 Latin-1 "
                                          "characters)"
                                       << "" << 0u << "" << 0;
    QTest::newRow("ssid on ethernet") << R"(, "networks": {"x": {"type": "ethernet", "ssid": "Home"}})"
                                      << R"(s.json: networks.x.ssid: only a "wifi" network has one)"
                                      << "" << 0u << "" << 0;
    QTest::newRow("unknown cost word") << R"(, "networks": {"x": {"type": "ppp", "cost": "cheap"}})"
                                       << "s.json: networks.x.cost: " + costWords << "" << 0u << "" << 0;
    // A cost list needs exactly one level word; ["roaming"] has none and ["fixed", "variable"] has
    // two.
    QTest::newRow("cost list without a level") << R"(, "networks": {"x": {"type": "ppp", "cost": ["roaming"]}})"
                                               << "s.json: networks.x.cost: " + costWords << "" << 0u << "" << 0;
    QTest::newRow("cost list with two levels")
        << R"(, "networks": {"x": {"type": "ppp", "cost": ["fixed", "variable"]}})"
        << "s.json: networks.x.cost: " + costWords << "" << 0u << "" << 0;
    QTest::newRow("activeNetwork unknown") << R"(, "activeNetwork": "cafe")"
                                           << R"(s.json: activeNetwork: "cafe" is not a network of "networks")"
                                           << "" << 0u << "" << 0;
    // null is refused here as an activeNetwork, but in the timeline null means going offline.
    QTest::newRow("activeNetwork null") << R"(, "activeNetwork": null)"
                                        << R"(s.json: activeNetwork: must name a network of "networks")"
                                        << "" << 0u << "" << 0;
    QTest::newRow("timeline network unknown")
        << R"(, "timeline": [{"at": 1, "network": "cafe"}])"
        << R"(s.json: timeline[0].network: "cafe" is not a network of "networks" (null: offline))"
        << "" << 0u << "" << 0;
    // A network change takes no other keys, and the message names the first extra key and the keys
    // that are allowed.
    QTest::newRow("timeline network with a pid")
        << R"(, "timeline": [{"at": 1, "network": "phone", "pid": 4096}])"
        << R"(s.json: timeline[0].pid: unknown key (a network change has "at" and "network"))"
        << "" << 0u << "" << 0;
    // A network change without "at" gets the same time-range message as any timeline entry.
    QTest::newRow("timeline network without at")
        << R"(, "timeline": [{"network": "phone"}])"
        << "s.json: timeline[0].at: must be a number of seconds from 0 to 315360000 (10 years)"
        << "" << 0u << "" << 0;
    QTest::newRow("session user unknown") << R"(, "session": {"user": "bob"})"
                                          << R"(s.json: session.user: unknown user "bob")"
                                          << "" << 0u << "" << 0;
    QTest::newRow("session without user") << R"(, "session": {})"
                                          << "s.json: session.user: missing (a user name or a SID)"
                                          << "" << 0u << "" << 0;
    QTest::newRow("session with another key") << R"(, "session": {"user": "alice", "uid": 1000})"
                                              << "s.json: session.uid: unknown key"
                                              << "" << 0u << "" << 0;
}

void tst_ScenarioNetworks::keys()
{
    QFETCH(QString, extra);
    QFETCH(QString, error);
    QFETCH(QString, upName);
    QFETCH(quint32, cost);
    QFETCH(QString, sessionSid);
    QFETCH(int, changes);

    testsupport::SimMachineFixture fixture;
    Scenario scenario;
    QString problem;
    // parse succeeds exactly when error is empty. problem must equal error in both cases, so an
    // accepted row must leave problem empty.
    QCOMPARE(scenario.parse(document(extra), QStringLiteral("s.json"), &problem), error.isEmpty());
    QCOMPARE(problem, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(scenario.networkChanges().size(), changes);
    MachineActivity activity(fixture.machine);
    scenario.install(activity);

    Platform& system = current();
    // 1 << 20 = 1048576 bytes is the buffer size passed to adapterAddresses, so the buffer size is
    // not what limits the result.
    quint32 size = 1 << 20;
    QList<AdapterAddress> adapters;
    QCOMPARE(system.networkAdapters().adapterAddresses(AdapterFamilyUnspecified, 0, &size, &adapters),
             quint32(AdapterSuccess));
    // Both networks appear as adapters whether or not they are active; only their operational
    // status differs.
    QCOMPARE(adapters.size(), 2);
    QString up;
    for (const AdapterAddress& a : adapters) {
        if (a.operStatus == OperationalStatusUp)
            up = a.friendlyName;
        // "00:11:22:33:44:55" becomes the 6 bytes 00 11 22 33 44 55.
        if (a.friendlyName == QLatin1String("Ethernet"))
            QCOMPARE(a.physicalAddress, QByteArray::fromHex("001122334455"));
    }
    QCOMPARE(up, upName);

    quintptr manager = 0;
    // Starting from 0xFFFFFFFF means a cost call that left the value unchanged would not match any
    // expected cost.
    quint32 machineCost = 0xFFFFFFFF;
    QCOMPARE(system.networkCost().openManager(&manager), 0u);
    QCOMPARE(system.networkCost().cost(manager, &machineCost), 0u);
    QCOMPARE(machineCost, cost);

    // The hotspot's connection is there while it is up.
    quintptr wlan = 0;
    QCOMPARE(system.wlan().openHandle(2, &wlan), quint32(WlanSuccess));
    for (const AdapterAddress& a : adapters) {
        // Only the wireless adapter is queried, and its adapterName is read as a QUuid to name the
        // interface.
        if (a.interfaceType != InterfaceTypeWireless)
            continue;
        WlanConnection connection;
        QCOMPARE(system.wlan().currentConnection(wlan, QUuid(a.adapterName), &connection), quint32(WlanSuccess));
        // The Wi-Fi connection is in the connected state exactly when the "phone" network, named
        // "Wi-Fi", is the adapter that is up.
        QCOMPARE(connection.state == WlanConnected, upName == QLatin1String("Wi-Fi"));
        if (connection.state == WlanConnected) {
            // The SSID and the BSSID come from the "phone" network's "ssid" and "bssid".
            QCOMPARE(connection.ssid, QByteArray("Pocket"));
            QCOMPARE(connection.bssid, QByteArray::fromHex("9abbccddee01"));
        }
    }

    // The program's own process runs as the session's user, under an id no scenario process has (the default
    // id of the program's process, 4096, is taken by the scenario's).
    if (!sessionSid.isEmpty()) {
        ProcessHandle self = ProcessHandle::current();
        QCOMPARE(self.userSid(), sessionSid);
        QVERIFY(self.pid() != 4096);
        // The program's own process reports this fixed image path.
        QCOMPARE(self.imagePath(), QStringLiteral("C:\\Program Files\\Lorvanta\\Lorvanta.exe"));
    }
}

QTEST_GUILESS_MAIN(tst_ScenarioNetworks)
#include "tst_scenarionetworks.moc"
