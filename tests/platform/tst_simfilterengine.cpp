/*
 * Drives the simulated filter engine directly. It covers sessions, filters and sublayers,
 * application identifiers made from file names, the classification of connection attempts, net
 * event delivery to subscribers, and faults injected through the simulated machine. Each test
 * function gets a new SimMachineFixture in init, takes the current platform's filter engine as a
 * SimFilterEngine, and opens one session whose handle most calls use. cleanup clears the engine
 * pointer before destroying the fixture it came from. classification turns FilterRow values into
 * filter descriptions keyed by application identifier, then checks both the verdict and the filter
 * that gave it. Every engine call returns 0 on success.
 */
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <memory>

#include "platform/sim/SimFilterEngine.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using platform::sim::ClassifyRequest;
using platform::sim::SimFilterEngine;

namespace {

// appA and appB are two distinct absolute paths, so their application identifiers differ.
const QString appA = QStringLiteral("C:\\Program Files\\A\\a.exe");
const QString appB = QStringLiteral("C:\\Program Files\\B\\b.exe");

// A filter of a classification row: which application, action, weight, sublayer (0 default, 1 or 2 own).
struct FilterRow
{
    QString application;
    FilterAction action;
    // Passed to addFilter as an 8-bit weight, which is refused above 15.
    quint8 weight;
    // Index into the keys array in classification: 0 is the null key of the default sublayer, 1
    // the sublayer of weight 256 and 2 the one of weight 100.
    int subLayer = 1;
    FilterLayer layer = FilterLayer::AleAuthConnectV4;
    // These conditions are appended after the application-id condition that every row gets.
    QList<FilterCondition> extra = {};
};

// Matches only attempts whose flags do not carry FilterFlagIsLoopback, so a loopback attempt
// escapes any filter that includes it.
FilterCondition notLoopback()
{
    return {FilterField::Flags, FilterMatch::FlagsNoneSet, FilterValue::uint32(FilterFlagIsLoopback)};
}

// A connect attempt from local port 50000 to remote port 443 on the given layer. Rows change
// single fields of the result.
ClassifyRequest request(const QString& app, FilterLayer layer = FilterLayer::AleAuthConnectV4)
{
    ClassifyRequest r;
    r.layer = layer;
    r.applicationPath = app;
    r.localAddress = QHostAddress(QStringLiteral("192.168.1.10"));
    r.localPort = 50000;
    r.remoteAddress = QHostAddress(QStringLiteral("93.184.216.34"));
    r.remotePort = 443;
    return r;
}

// Net events received by a subscriber, with the thread they arrived on.
struct Received
{
    // Guards both lists, because the callback runs on the engine's delivery thread while the test
    // thread polls.
    QMutex mutex;
    QList<NetEventRecord> records;
    QList<QThread*> threads;

    NetEventCallback callback()
    {
        // Captures this, so the Received object must outlive every delivery to this callback.
        return [this](const NetEventRecord& r) {
            QMutexLocker lock(&mutex);
            records.append(r);
            // The delivering thread is recorded so that the test can prove delivery happens off
            // the test thread.
            threads.append(QThread::currentThread());
        };
    }
    // Takes the lock because QTRY_COMPARE_WITH_TIMEOUT calls this repeatedly while deliveries may
    // still arrive.
    int count()
    {
        QMutexLocker lock(&mutex);
        return records.size();
    }
};

} // namespace

// Registered so that QFETCH can carry these types through test data columns.
Q_DECLARE_METATYPE(QList<FilterRow>)
Q_DECLARE_METATYPE(ClassifyRequest)
Q_DECLARE_METATYPE(FilterAction)
Q_DECLARE_METATYPE(FilterDescription)

class TestSimFilterEngine : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_fixture.reset(new testsupport::SimMachineFixture);
        // The cast relies on the fixture making the current platform a simulated one.
        m_engine = static_cast<SimFilterEngine*>(&platform::current().filterEngine());
        // The session has no flags, so it is not dynamic, and a successful open must yield a
        // nonzero handle.
        QCOMPARE(m_engine->openEngine(SessionDescription{QStringLiteral("test"), {}, 0}, &m_handle), 0u);
        QVERIFY(m_handle != 0);
    }
    void cleanup()
    {
        m_engine = nullptr;
        m_fixture.reset();
    }

    void operationsNeedAnOpenSession()
    {
        // Once the session is closed, every operation on the stale handle, or on handle 0, returns
        // FilterEngineInvalidHandle, and so does a second close. sessionCount 0 shows that init's
        // session was the only one.
        QCOMPARE(m_engine->closeEngine(m_handle), 0u);
        quint64 id = 0;
        NetEventSubscriptionHandle sub = 0;
        QCOMPARE(m_engine->addFilter(m_handle, FilterDescription{}, &id), quint32(FilterEngineInvalidHandle));
        QCOMPARE(m_engine->deleteFilterById(0, 65536), quint32(FilterEngineInvalidHandle));
        QCOMPARE(m_engine->addSubLayer(m_handle, SubLayerDescription{QUuid::createUuid(), {}, {}, 0, 1}),
                 quint32(FilterEngineInvalidHandle));
        QCOMPARE(m_engine->subscribeNetEvents(
                     m_handle, [](const NetEventRecord&) {}, &sub),
                 quint32(FilterEngineInvalidHandle));
        QCOMPARE(m_engine->setEngineOption(m_handle, EngineOption::CollectNetEvents, FilterValue::uint32(1)),
                 quint32(FilterEngineInvalidHandle));
        QCOMPARE(m_engine->closeEngine(m_handle), quint32(FilterEngineInvalidHandle));
        QCOMPARE(m_engine->sessionCount(), 0);
    }

    void addFilterChecksItsDescription_data()
    {
        QTest::addColumn<FilterDescription>("filter");
        QTest::addColumn<quint32>("result");
        // Weight defaults to 3 and the sublayer key to null, which is the default sublayer.
        auto make = [](FilterLayer layer, QList<FilterCondition> conditions, FilterValue weight = FilterValue::uint8(3),
                       QUuid sub = QUuid()) {
            FilterDescription f;
            f.layer = layer;
            f.subLayerKey = sub;
            f.weight = weight;
            f.conditions = conditions;
            return f;
        };
        // Remote port 53 is a valid condition on a connect layer but is not known on a listen
        // layer.
        const FilterCondition remotePort{FilterField::IpRemotePort, FilterMatch::Equal, FilterValue::uint16(53)};
        QTest::newRow("a valid filter is added")
            << make(FilterLayer::AleAuthConnectV4, {remotePort, notLoopback()}) << 0u;
        QTest::newRow("an unknown sublayer is refused")
            << make(FilterLayer::AleAuthConnectV4, {}, FilterValue::uint8(1), QUuid::createUuid())

            << quint32(FilterEngineSubLayerNotFound);
        QTest::newRow("a remote port on a listen layer is refused")
            << make(FilterLayer::AleAuthListenV4, {remotePort}) << quint32(FilterEngineConditionNotFound);
        // The application-id field takes a blob, so a uint32 value is a type mismatch.
        QTest::newRow("an application id that is not a blob is refused")
            << make(FilterLayer::AleAuthConnectV4,
                    {FilterCondition{FilterField::AleAppId, FilterMatch::Equal, FilterValue::uint32(1)}})

            << quint32(FilterEngineTypeMismatch);
        // On an IPv6 layer the remote address cannot be a uint32.
        QTest::newRow("an IPv4 address on an IPv6 layer is refused")
            << make(FilterLayer::AleAuthConnectV6,
                    {FilterCondition{FilterField::IpRemoteAddress, FilterMatch::Equal, FilterValue::uint32(1)}})

            << quint32(FilterEngineTypeMismatch);
        // 16 is the smallest refused weight, so 15 is the largest accepted.
        QTest::newRow("a weight range above 15 is refused")
            << make(FilterLayer::AleAuthConnectV4, {}, FilterValue::uint8(16)) << quint32(FilterEngineInvalidParameter);
    }
    void addFilterChecksItsDescription()
    {
        QFETCH(FilterDescription, filter);
        QFETCH(quint32, result);
        quint64 id = 0;
        // Each row starts from a fresh engine, so a successful add leaves exactly one filter. A
        // refused add leaves none and keeps id at 0.
        QCOMPARE(m_engine->addFilter(m_handle, filter, &id), result);
        QCOMPARE(m_engine->filters().size(), result == 0 ? 1 : 0);
        QCOMPARE(id != 0, result == 0);
    }

    void subLayerIsInUseWhileItHoldsFilters()
    {
        const QUuid key = QUuid::createUuid();
        // A sublayer weight may exceed 255. Adding the same key again is refused with
        // FilterEngineAlreadyExists.
        QCOMPARE(m_engine->addSubLayer(m_handle, SubLayerDescription{key, QStringLiteral("s"), {}, 0, 256}), 0u);
        QCOMPARE(m_engine->addSubLayer(m_handle, SubLayerDescription{key, QStringLiteral("s"), {}, 0, 256}),
                 quint32(FilterEngineAlreadyExists));
        // A description with only a sublayer key set is accepted.
        FilterDescription f;
        f.subLayerKey = key;
        quint64 id = 0;
        QCOMPARE(m_engine->addFilter(m_handle, f, &id), 0u);
        // The sublayer cannot be deleted while a filter points at it. The order must be: delete
        // the filter, then the sublayer. Each repeated delete reports its own not-found code.
        QCOMPARE(m_engine->deleteSubLayerByKey(m_handle, key), quint32(FilterEngineInUse));
        QCOMPARE(m_engine->deleteFilterById(m_handle, id), 0u);
        QCOMPARE(m_engine->deleteFilterById(m_handle, id), quint32(FilterEngineFilterNotFound));
        QCOMPARE(m_engine->deleteSubLayerByKey(m_handle, key), 0u);
        QCOMPARE(m_engine->deleteSubLayerByKey(m_handle, key), quint32(FilterEngineSubLayerNotFound));
    }

    void onlyDynamicSessionsTakeTheirFiltersAlong()
    {
        FilterEngineHandle dynamicHandle = 0;
        // Only this session carries the Dynamic flag.
        QCOMPARE(m_engine->openEngine(SessionDescription{{}, {}, SessionDescription::Dynamic}, &dynamicHandle), 0u);
        quint64 kept = 0, dropped = 0;
        QCOMPARE(m_engine->addFilter(m_handle, FilterDescription{}, &kept), 0u);
        QCOMPARE(m_engine->addFilter(dynamicHandle, FilterDescription{}, &dropped), 0u);
        // Closing the dynamic session removes its filter. Closing the plain session leaves its
        // filter in the engine.
        QCOMPARE(m_engine->closeEngine(dynamicHandle), 0u);
        QCOMPARE(m_engine->closeEngine(m_handle), 0u);
        const auto filters = m_engine->filters();
        QCOMPARE(filters.size(), 1);
        QCOMPARE(filters.first().id, kept);
    }

    void applicationIdentifiers_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<quint32>("result");
        QTest::addColumn<QString>("sameAs");
        // Case and slash direction do not change the identifier, and absolute POSIX paths are also
        // accepted.
        QTest::newRow("drive path in other case and slashes names the same file")
            << QStringLiteral("c:/program files/a/A.EXE") << 0u << appA;
        QTest::newRow("absolute POSIX path")
            << QStringLiteral("/usr/bin/curl") << 0u << QStringLiteral("/usr/bin/curl");
        // A path without a drive or root names no file and gives FilterEngineFileNotFound, while
        // an empty name gives FilterEngineInvalidParameter.
        QTest::newRow("relative path names no file")
            << QStringLiteral("a.exe") << quint32(FilterEngineFileNotFound) << QString();
        QTest::newRow("empty name") << QString() << quint32(FilterEngineInvalidParameter) << QString();
    }
    void applicationIdentifiers()
    {
        QFETCH(QString, fileName);
        QFETCH(quint32, result);
        QFETCH(QString, sameAs);
        QByteArray id, other;
        QCOMPARE(m_engine->appIdFromFileName(fileName, &id), result);
        if (result != 0)
            return;
        QCOMPARE(m_engine->appIdFromFileName(sameAs, &other), 0u);
        QCOMPARE(id, other);
        // Every identifier ends in two zero bytes.
        QVERIFY(id.endsWith(QByteArray(2, '\0')));
        QByteArray b;
        // A different file must give a different identifier.
        QCOMPARE(m_engine->appIdFromFileName(appB, &b), 0u);
        QVERIFY(id != b);
    }

    void classification_data()
    {
        QTest::addColumn<QList<FilterRow>>("filters");
        QTest::addColumn<ClassifyRequest>("attempt");
        QTest::addColumn<FilterAction>("action");
        QTest::addColumn<int>("decidingFilter"); // index in filters, -1 none

        // blockA, weight 14, and allowA, weight 15, share sublayer 1. Only blockA carries the
        // loopback exclusion.
        const FilterRow blockA{appA, FilterAction::Block, 14, 1, FilterLayer::AleAuthConnectV4, {notLoopback()}};
        const FilterRow allowA{appA, FilterAction::Permit, 15};
        ClassifyRequest loopback = request(appA);
        loopback.loopback = true;
        loopback.remoteAddress = QHostAddress::LocalHost;

        // With no matching filter the verdict is Permit and filterId stays 0.
        QTest::newRow("no matching filter permits")
            << QList<FilterRow>{} << request(appA) << FilterAction::Permit << -1;
        QTest::newRow("a block of the application drops")
            << QList<FilterRow>{blockA} << request(appA) << FilterAction::Block << 0;
        QTest::newRow("another application passes")
            << QList<FilterRow>{blockA} << request(appB) << FilterAction::Permit << -1;
        QTest::newRow("another layer passes")
            << QList<FilterRow>{blockA} << request(appA, FilterLayer::AleAuthRecvAcceptV4) << FilterAction::Permit
            << -1;
        QTest::newRow("loopback passes a block that excludes loopback")
            << QList<FilterRow>{blockA} << loopback << FilterAction::Permit << -1;
        // Within one sublayer the highest matching weight decides, so allowA's 15 beats blockA's
        // 14.
        QTest::newRow("the allow of higher weight outranks the block in its sublayer")
            << QList<FilterRow>{blockA, allowA} << request(appA) << FilterAction::Permit << 1;
        QTest::newRow("the block of higher weight outranks the allow")
            << QList<FilterRow>{FilterRow{appA, FilterAction::Block, 15}, FilterRow{appA, FilterAction::Permit, 14}}
            << request(appA) << FilterAction::Block << 0;
        // At equal weights of 7 the block decides, even though it was added second.
        QTest::newRow("a block wins a tie of weights")
            << QList<FilterRow>{FilterRow{appA, FilterAction::Permit, 7}, FilterRow{appA, FilterAction::Block, 7}}
            << request(appA) << FilterAction::Block << 1;
        QTest::newRow("a block in another sublayer drops despite an allow")
            << QList<FilterRow>{allowA, FilterRow{appA, FilterAction::Block, 1, 2}} << request(appA)
            << FilterAction::Block << 1;
        QTest::newRow("a block in the default sublayer drops despite an allow")
            << QList<FilterRow>{allowA, FilterRow{appA, FilterAction::Block, 1, 0}} << request(appA)
            << FilterAction::Block << 1;

        // An opaque SID value used as the package identifier. Only equality with the attempt's
        // packageId matters.
        const QByteArray package = QByteArray::fromHex("01020000000000050f000000");
        const FilterCondition packageCondition{FilterField::AlePackageId, FilterMatch::Equal,
                                               FilterValue::sid(package)};
        ClassifyRequest inPackage = request(appA);
        inPackage.packageId = package;
        // A plain request has no packageId, so the package condition fails and the block does not
        // apply.
        QTest::newRow("a package condition spares the same program outside the package")
            << QList<FilterRow>{FilterRow{
                   appA, FilterAction::Block, 14, 1, FilterLayer::AleAuthConnectV4, {packageCondition}}}
            << request(appA) << FilterAction::Permit << -1;
        QTest::newRow("a package condition drops the program in the package")
            << QList<FilterRow>{FilterRow{
                   appA, FilterAction::Block, 14, 1, FilterLayer::AleAuthConnectV4, {packageCondition}}}
            << inPackage << FilterAction::Block << 0;

        const FilterCondition port80{FilterField::IpRemotePort, FilterMatch::Equal, FilterValue::uint16(80)};
        const FilterCondition port443{FilterField::IpRemotePort, FilterMatch::Equal, FilterValue::uint16(443)};
        const FilterCondition otherHost{FilterField::IpRemoteAddress, FilterMatch::Equal,
                                        FilterValue::uint32(QHostAddress(QStringLiteral("10.0.0.1")).toIPv4Address())};
        // Ports 80 and 443 on the same field are alternatives, so the request to port 443 matches.
        QTest::newRow("conditions on one field are alternatives")
            << QList<FilterRow>{FilterRow{
                   appA, FilterAction::Block, 1, 1, FilterLayer::AleAuthConnectV4, {port80, port443}}}
            << request(appA) << FilterAction::Block << 0;
        // Port 443 matches, but the remote address differs from the required host, so the filter
        // fails as a whole.
        QTest::newRow("conditions on different fields must all match")
            << QList<FilterRow>{FilterRow{
                   appA, FilterAction::Block, 1, 1, FilterLayer::AleAuthConnectV4, {port443, otherHost}}}
            << request(appA) << FilterAction::Permit << -1;
    }
    void classification()
    {
        QFETCH(QList<FilterRow>, filters);
        QFETCH(ClassifyRequest, attempt);
        QFETCH(FilterAction, action);
        QFETCH(int, decidingFilter);

        // The default sublayer is weighted below sublayer 1 at 256 and sublayer 2 at 100.
        const QUuid keys[] = {QUuid(), QUuid::createUuid(), QUuid::createUuid()};
        QCOMPARE(m_engine->addSubLayer(m_handle, SubLayerDescription{keys[1], {}, {}, 0, 256}), 0u);
        QCOMPARE(m_engine->addSubLayer(m_handle, SubLayerDescription{keys[2], {}, {}, 0, 100}), 0u);
        QList<quint64> ids;
        for (const FilterRow& row : filters) {
            FilterDescription f;
            f.layer = row.layer;
            f.subLayerKey = keys[row.subLayer];
            f.weight = FilterValue::uint8(row.weight);
            f.action = row.action;
            QByteArray appId;
            // Every row's filter starts with an application-id condition built from the row's
            // path.
            QCOMPARE(m_engine->appIdFromFileName(row.application, &appId), 0u);
            f.conditions = {FilterCondition{FilterField::AleAppId, FilterMatch::Equal, FilterValue::blob(appId)}};
            f.conditions += row.extra;
            quint64 id = 0;
            QCOMPARE(m_engine->addFilter(m_handle, f, &id), 0u);
            ids.append(id);
        }
        // classify returns the verdict with the id of the deciding filter, or 0 when no filter
        // decided.
        const sim::ClassifyResult result = m_engine->classify(attempt);
        QCOMPARE(result.action, action);
        QCOMPARE(result.filterId, decidingFilter < 0 ? quint64(0) : ids.at(decidingFilter));
    }

    void dropsReachSubscribersOnASimulationThread()
    {
        Received received, marker;
        NetEventSubscriptionHandle sub = 0, markerSub = 0;
        // Subscribing alone reports nothing; collection must also be switched on.
        QCOMPARE(m_engine->subscribeNetEvents(m_handle, received.callback(), &sub), 0u);
        QCOMPARE(m_engine->setEngineOption(m_handle, EngineOption::CollectNetEvents, FilterValue::uint32(1)), 0u);

        FilterDescription f;
        f.layer = FilterLayer::AleAuthConnectV6;
        QByteArray appId;
        QCOMPARE(m_engine->appIdFromFileName(appA, &appId), 0u);
        f.conditions = {FilterCondition{FilterField::AleAppId, FilterMatch::Equal, FilterValue::blob(appId)}};
        quint64 id = 0;
        QCOMPARE(m_engine->addFilter(m_handle, f, &id), 0u);

        ClassifyRequest attempt = request(appA, FilterLayer::AleAuthConnectV6);
        attempt.localAddress = QHostAddress(QStringLiteral("fe80::1"));
        attempt.remoteAddress = QHostAddress(QStringLiteral("2001:db8::5"));
        // Opaque user identifier bytes, checked only for being copied into the event.
        attempt.userId = QByteArray::fromHex("010100000000000512000000");
        QCOMPARE(m_engine->classify(attempt).action, FilterAction::Block);
        // Delivery is asynchronous, so the count is polled for up to 2000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 2000);
        {
            QMutexLocker lock(&received.mutex);
            const NetEventRecord& r = received.records.first();
            QVERIFY(received.threads.first() != QThread::currentThread());
            QCOMPARE(r.type, quint32(NetEventRecord::ClassifyDrop));
            // The IPv6 layer and addresses make the record report version 6.
            QCOMPARE(r.ipVersion, 6u);
            QCOMPARE(r.layerId, quint16(FilterLayer::AleAuthConnectV6));
            QCOMPARE(r.filterId, id);
            QCOMPARE(r.appId, appId);
            QCOMPARE(r.userId, attempt.userId);
            QCOMPARE(r.remoteAddress, attempt.remoteAddress);
            QCOMPARE(r.localPort, quint16(50000));
            QCOMPARE(r.remotePort, quint16(443));
        }

        // Without collection a drop is not reported; after unsubscribing nothing arrives. A marker
        // subscriber shows when the engine has delivered everything queued before it.
        QCOMPARE(m_engine->subscribeNetEvents(m_handle, marker.callback(), &markerSub), 0u);
        QCOMPARE(m_engine->setEngineOption(m_handle, EngineOption::CollectNetEvents, FilterValue::uint32(0)), 0u);
        QCOMPARE(m_engine->classify(attempt).action, FilterAction::Block);
        // A pushed record goes to every subscriber. Received therefore gets this empty record too,
        // which makes its count 2 with the earlier drop.
        m_engine->pushNetEvent(NetEventRecord{});
        QTRY_COMPARE_WITH_TIMEOUT(marker.count(), 1, 2000);
        QCOMPARE(received.count(), 2); // the marker only
        QCOMPARE(m_engine->unsubscribeNetEvents(m_handle, sub), 0u);
        // Repeating an unsubscribe gives FilterEngineNotFound.
        QCOMPARE(m_engine->unsubscribeNetEvents(m_handle, sub), quint32(FilterEngineNotFound));
        m_engine->pushNetEvent(NetEventRecord{});
        // Only the marker sees the second pushed record, proving that the removed subscriber is
        // skipped.
        QTRY_COMPARE_WITH_TIMEOUT(marker.count(), 2, 2000);
        QCOMPARE(received.count(), 2);
    }

    void injectedFaultsFailOnce()
    {
        // With no count or skip given, the fault fails only the next call to that operation with
        // the given code.
        m_fixture->machine->injectFault(QStringLiteral("FilterEngine.addFilter"), 0x80320009);
        quint64 id = 0;
        QCOMPARE(m_engine->addFilter(m_handle, FilterDescription{}, &id), 0x80320009u);
        // A failed add leaves id untouched.
        QCOMPARE(id, quint64(0));
        QCOMPARE(m_engine->addFilter(m_handle, FilterDescription{}, &id), 0u);
    }

    void injectedFaultsAimAtTheNthCall_data()
    {
        // skip calls succeed first, then count calls fail. For example, skip 1 and count 2 give
        // the sequence s f f s s.
        QTest::addColumn<int>("skip");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("outcomes"); // one letter per call: s succeeds, f fails
        QTest::newRow("the next call") << 0 << 1 << "fsss";
        QTest::newRow("the third call") << 2 << 1 << "ssfss";
        QTest::newRow("the second and third calls") << 1 << 2 << "sffss";
        QTest::newRow("a count of 0 fails nothing") << 0 << 0 << "sss";
    }

    void injectedFaultsAimAtTheNthCall()
    {
        QFETCH(int, skip);
        QFETCH(int, count);
        QFETCH(QString, outcomes);
        const QString operation = QStringLiteral("FilterEngine.addFilter");
        // callCount counts every call, failed ones included, so it grows by exactly the number of
        // outcomes.
        const quint64 before = m_fixture->machine->callCount(operation);
        m_fixture->machine->injectFault(operation, 0x80320009, count, skip);
        for (const QChar outcome : outcomes) {
            quint64 id = 0;
            const quint32 code = m_engine->addFilter(m_handle, FilterDescription{}, &id);
            QCOMPARE(code, outcome == QLatin1Char('f') ? 0x80320009u : 0u);
            QCOMPARE(id == 0, outcome == QLatin1Char('f'));
        }
        // By the end every injected fault has been used up, including the case where count 0
        // injects none.
        QCOMPARE(m_fixture->machine->pendingFaults(), 0);
        QCOMPARE(m_fixture->machine->callCount(operation), before + quint64(outcomes.size()));
    }

private:
    std::unique_ptr<testsupport::SimMachineFixture> m_fixture;
    SimFilterEngine* m_engine = nullptr;
    FilterEngineHandle m_handle = 0;
};

QTEST_GUILESS_MAIN(TestSimFilterEngine)
#include "tst_simfilterengine.moc"
