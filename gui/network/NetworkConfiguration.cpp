/*
 * Follows the machine's network adapters and emits configurationChanged with an identity hash, a
 * cost flag and the service list whenever their combined state changes. Qt's configuration manager
 * events and platform adapter notifications all funnel into updateConfigurations. That method
 * reopens missing platform handles, lists adapters through services(), and picks the first active
 * one as primary. It then decides whether that connection is expensive and compares a state hash
 * with the last one. The Wi-Fi handle, cost manager and change registration are member state,
 * opened lazily and released in the destructor.
 */
#include "gui/network/NetworkConfiguration.h"

#include <QCryptographicHash>
#include <QUuid>

#include "logging/Logging.h"
#include "platform/NetworkAdapters.h"
#include "platform/NetworkCost.h"
#include "platform/Platform.h"
#include "platform/Wlan.h"

namespace {
constexpr quint32 initialBufferSize = 32000;
constexpr int maxAdapterQueries = 3;
} // namespace

NetworkConfiguration::NetworkConfiguration(QObject* parent)
    : QObject(parent), m_manager(new QNetworkConfigurationManager(this))
{
    // Named registrations let these types travel through queued connections by their string names.
    qRegisterMetaType<QNetworkConfiguration>("QNetworkConfiguration");
    qRegisterMetaType<QSharedPointer<NetworkService>>("QSharedPointer<NetworkService>");
    qRegisterMetaType<QList<QSharedPointer<NetworkService>>>("QList<QSharedPointer<NetworkService> >");

    // Opened before the connections below, so the first update can already use them.
    openFacilities();

    connect(m_manager, &QNetworkConfigurationManager::updateCompleted, this,
            &NetworkConfiguration::managerUpdateCompleted);
    connect(m_manager, &QNetworkConfigurationManager::onlineStateChanged, this,
            &NetworkConfiguration::managerOnlineStateChanged);
    connect(m_manager, &QNetworkConfigurationManager::configurationChanged, this,
            &NetworkConfiguration::managerConfigurationChanged);
    connect(m_manager, &QNetworkConfigurationManager::configurationAdded, this,
            &NetworkConfiguration::managerConfigurationAdded);
    connect(m_manager, &QNetworkConfigurationManager::configurationRemoved, this,
            &NetworkConfiguration::managerConfigurationRemoved);
}

NetworkConfiguration::~NetworkConfiguration()
{
    platform::Platform& system = platform::current();
    // Returns only after a notification in progress has finished, so none reaches this object afterwards.
    if (m_changeRegistration)
        system.networkAdapters().unregisterForChanges(m_changeRegistration);
    if (m_wlanHandle)
        system.wlan().closeHandle(m_wlanHandle);
    if (m_costManager)
        system.networkCost().closeManager(m_costManager);
}

void NetworkConfiguration::openFacilities()
{
    platform::Platform& system = platform::current();
    // Each facility is opened only if it is still missing and the platform supports it. On failure
    // the handle is reset to 0, so the next update retries.
    if (!m_wlanHandle && system.hasCapability(platform::Capability::Wlan)) {
        const quint32 code = system.wlan().openHandle(2, &m_wlanHandle);
        if (code != platform::WlanSuccess) {
            qCDebug(lcNetwork) << "WlanOpenHandle failed" << code;
            m_wlanHandle = 0;
        }
    }
    if (!m_costManager && system.hasCapability(platform::Capability::NetworkCost)) {
        const quint32 code = system.networkCost().openManager(&m_costManager);
        if (code != 0) {
            qCDebug(lcNetwork).noquote() << "CoCreateInstance for INetworkCostManager failed:"
                                         << QString::number(code, 16);
            m_costManager = 0;
        }
    }

    // Qt's manager knows only the interfaces of its own bearer plugins; the platform tells of the others.
    if (!m_changeRegistration && system.hasCapability(platform::Capability::NetworkAdapters)) {
        const quint32 code = system.networkAdapters().registerForChanges(
            [](void* context) {
                auto* self = static_cast<NetworkConfiguration*>(context);
                QMetaObject::invokeMethod(
                    self, [self] { self->updateConfigurations(); }, Qt::QueuedConnection);
            },
            this, &m_changeRegistration);
        if (code != platform::AdapterSuccess) {
            qCDebug(lcNetwork) << "Interface change notifications unavailable" << code;
            m_changeRegistration = 0;
        }
    }
}

bool NetworkConfiguration::isOnline() const
{
    return m_manager->isOnline();
}

void NetworkConfiguration::refresh()
{
    // Whoever asks gets an answer, changed or not.
    m_announceNext = true;
    // The manager's later update signals reach updateConfigurations, which sees m_announceNext.
    m_manager->updateConfigurations();
}

void NetworkConfiguration::managerUpdateCompleted()
{
    updateConfigurations();
}

void NetworkConfiguration::managerOnlineStateChanged(bool)
{
    updateConfigurations();
}

void NetworkConfiguration::managerConfigurationAdded(QNetworkConfiguration)
{
    updateConfigurations();
}

void NetworkConfiguration::managerConfigurationChanged(QNetworkConfiguration)
{
    updateConfigurations();
}

void NetworkConfiguration::managerConfigurationRemoved(QNetworkConfiguration)
{
    updateConfigurations();
}

QList<QSharedPointer<NetworkService>> NetworkConfiguration::services()
{
    QList<QSharedPointer<NetworkService>> result;
    platform::Platform& system = platform::current();
    if (!system.hasCapability(platform::Capability::NetworkAdapters))
        return result;

    // The adapter list may grow between the size query and the next call: a few tries, then give up.
    QList<platform::AdapterAddress> adapters;
    quint32 bufferSize = initialBufferSize;
    quint32 code = platform::AdapterBufferOverflow;
    // bufferSize is passed by address, so a call reporting overflow can give the next try a larger
    // size. After three overflows the code stays at overflow and the list is returned empty.
    for (int call = 0; call < maxAdapterQueries && code == platform::AdapterBufferOverflow; ++call)
        code = system.networkAdapters().adapterAddresses(platform::AdapterFamilyUnspecified,
                                                         platform::AdapterIncludePrefix, &bufferSize, &adapters);
    if (code != platform::AdapterSuccess) {
        qCDebug(lcNetwork) << "GetAdaptersAddresses failed" << code;
        return result;
    }

    bool primaryFound = false;
    for (const platform::AdapterAddress& adapter : adapters) {
        // Loopback and tunnel adapters never become services and cannot be primary.
        if (adapter.interfaceType == platform::InterfaceTypeSoftwareLoopback ||
            adapter.interfaceType == platform::InterfaceTypeTunnel)
            continue;
        auto service = QSharedPointer<NetworkService>::create();
        service->adapterName = adapter.adapterName;
        service->friendlyName = adapter.friendlyName;
        service->active = adapter.operStatus == platform::OperationalStatusUp;
        if (!adapter.physicalAddress.isEmpty())
            service->mac = NetworkService::formatAddress(adapter.physicalAddress);
        switch (adapter.interfaceType) {
        case platform::InterfaceTypeEthernet:
            service->type = NetworkService::Ethernet;
            break;
        case platform::InterfaceTypeWireless:
            service->type = NetworkService::Wlan;
            break;
        case platform::InterfaceTypePpp:
            service->type = NetworkService::Dialup;
            break;
        default:
            service->type = NetworkService::Unknown;
            break;
        }
        // The primary is the first active adapter in the platform's order after filtering. Only
        // its cost is queried, and a dial-up primary is always expensive.
        if (service->active && !primaryFound) {
            primaryFound = true;
            service->primary = true;
            service->expensive = costIsExpensive();
            if (service->type == NetworkService::Dialup)
                service->expensive = true;
        }
        // Queried after the primary is chosen, so a locally administered or ad hoc Wi-Fi primary
        // can be marked expensive here.
        if (service->type == NetworkService::Wlan)
            queryWlan(*service);
        result.append(service);
    }
    return result;
}

void NetworkConfiguration::queryWlan(NetworkService& service)
{
    const QUuid guid(service.adapterName);
    // Adapter names that do not parse as a UUID give a null value and are skipped.
    if (!m_wlanHandle || guid.isNull())
        return;
    platform::WlanConnection connection;
    const quint32 code = platform::current().wlan().currentConnection(m_wlanHandle, guid, &connection);
    if (code != platform::WlanSuccess) {
        qCDebug(lcNetwork) << "WlanQueryCurrentConnection failed" << code;
        return;
    }
    if (connection.state != platform::WlanConnected) {
        qCDebug(lcNetwork) << "Interface not connected";
        return;
    }
    service.ssid = QString::fromLatin1(connection.ssid);
    service.bssid = NetworkService::formatAddress(connection.bssid);
    // Tests the locally administered bit of the first BSSID octet. A BSSID starting 0x02 sets it,
    // while one starting 0x00 does not.
    const bool locallyAdministered = !connection.bssid.isEmpty() && (quint8(connection.bssid.at(0)) & 0x02);
    if (connection.bssType == platform::BssIndependent || locallyAdministered) {
        service.locallyAdministered = true;
        if (service.primary)
            service.expensive = true;
    }
}

bool NetworkConfiguration::costIsExpensive()
{
    if (!m_costManager)
        return false;
    quint32 cost = platform::CostUnknown;
    const quint32 code = platform::current().networkCost().cost(m_costManager, &cost);
    // A failure is recorded for updateConfigurations and treated as not expensive for now.
    if (code != 0) {
        qCDebug(lcNetwork).noquote() << "NetworkCostManager GetCost failed" << QString::number(code, 16);
        m_costQueryFailed = true;
        return false;
    }
    if (cost == platform::CostUnknown)
        return false;
    // An unknown cost counts as cheap. Any known cost without the unrestricted bit counts as
    // expensive.
    return !(cost & platform::CostUnrestricted);
}

void NetworkConfiguration::updateConfigurations()
{
    // What could not be opened before is tried again, so that one failure does not leave the cost, the Wi-Fi names
    // or the change notifications out for the client's life.
    openFacilities();
    // Cleared before services() runs, so only a failure in this round triggers the fallback below.
    m_costQueryFailed = false;
    const QList<QSharedPointer<NetworkService>> list = services();
    m_networkName.clear();
    // Both stay empty when no service is primary.
    m_hardwareId.clear();

    // Recomputed on each call, so it reflects any expensive flag changed just before.
    const auto identityOf = [&list] {
        QCryptographicHash hash(QCryptographicHash::Md5);
        for (const QSharedPointer<NetworkService>& service : list)
            hash.addData(service->identityDigest());
        return hash.result();
    };
    // A cost query that failed says nothing about the network: the same network last seen as expensive stays so,
    // and a passing fault does not switch the filter off on a costly connection.
    if (m_costQueryFailed && m_lastExpensive) {
        for (const QSharedPointer<NetworkService>& service : list) {
            if (!service->primary || service->expensive)
                continue;
            // The expensive flag is set before the identity is compared. It is kept only when the
            // result matches the identity of the previous round and reverted otherwise.
            service->expensive = true;
            if (identityOf() == m_lastIdentity)
                qCWarning(lcNetwork) << "Network cost not known for now; the network stays expensive as last seen";
            else
                service->expensive = false;
        }
    }

    bool defaultIsExpensive = false;
    for (const QSharedPointer<NetworkService>& service : list) {
        if (!service->primary)
            continue;
        defaultIsExpensive = service->expensive;
        m_networkName = service->friendlyName;
        if (!service->ssid.isEmpty())
            m_networkName += QStringLiteral(" - ") + service->ssid;
        m_hardwareId = service->type == NetworkService::Wlan ? service->bssid : service->mac;
    }

    // An empty list leaves the last identity, state and m_announceNext untouched, so a pending
    // refresh is answered on the next non-empty round.
    if (list.isEmpty()) {
        qCDebug(lcNetwork) << "No network services";
        return;
    }
    // Qt's manager reports an update every few seconds whether or not anything changed: only a different
    // state (identity, cost or any service's details) is announced.
    const QByteArray identity = identityOf();
    m_lastIdentity = identity;
    m_lastExpensive = defaultIsExpensive;
    QCryptographicHash stateHash(QCryptographicHash::Sha1);
    stateHash.addData(identity);
    // The cost flag is hashed separately, so a change in cost alone is announced even when the
    // identity is unchanged.
    stateHash.addData(defaultIsExpensive ? "1" : "0", 1);
    for (const QSharedPointer<NetworkService>& service : list)
        stateHash.addData(service->description().toUtf8());
    const QByteArray state = stateHash.result();
    // refresh() forces one announcement even when the state hash is unchanged.
    if (state == m_lastState && !m_announceNext)
        return;
    m_lastState = state;
    m_announceNext = false;
    emit configurationChanged(identity, defaultIsExpensive, list);
}
