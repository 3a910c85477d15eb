/*
 * Turns the enforcer's decisions into filters of the platform filtering engine. The constructor
 * opens one session with net-event collection and a sublayer of its own, and the destructor closes
 * them. installAction sends service-host applications to the service restriction rules and the
 * rest to addApplicationFilterRule, which calls addFilter once per application layer;
 * addDynamicFilterRule adds per-connection block filters. The ids the engine returns are kept on
 * the shared AppInfo, in filterIds and dynamicFilterIds, so that the remove methods can later
 * delete exactly those filters. Each platform call goes through the current platform's engine, and
 * failures are only logged.
 */
#include "service/Firewall/BaseFilterEngine.h"

#include <QDebug>

#include "logging/Logging.h"
#include "common/SidConversion.h"
#include "platform/Platform.h"

using platform::FilterAction;
using platform::FilterCondition;
using platform::FilterField;
using platform::FilterLayer;
using platform::FilterMatch;
using platform::FilterValue;

namespace {

// Looked up on each call rather than cached, so every operation uses the engine that the current
// platform holds at that moment.
platform::FilterEngine& engine()
{
    return platform::current().filterEngine();
}

// The engine's value for an address: IPv4 as a 32-bit number in host order, IPv6 as its 16 bytes.
FilterValue addressValue(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        return FilterValue::array16(QByteArray(reinterpret_cast<const char*>(bytes.c), 16));
    }
    return FilterValue::uint32(address.toIPv4Address());
}

QString netEventTypeName(quint32 type)
{
    // Indexed by the record's event type: types 0 to 9 have a name here, and any higher type is
    // logged as UNDEF.
    static const char* const names[] = {
        "IKEEXT_MM_FAILURE", "IKEEXT_QM_FAILURE", "IKEEXT_EM_FAILURE", "CLASSIFY_DROP",    "IPSEC_KERNEL_DROP",
        "IPSEC_DOSP_DROP",   "CLASSIFY_ALLOW",    "CAPABILITY_DROP",   "CAPABILITY_ALLOW", "CLASSIFY_DROP_MAC"};
    return type < 10 ? QString::fromLatin1(names[type]) : QStringLiteral("UNDEF");
}

// Source location of a log line, for the lines that name the operation that could not run.
#define SOURCE_LOCATION (QStringLiteral(__FILE__ ":") + QString::number(__LINE__))

} // namespace

// The service rules object is created before any application is installed; installAction
// dereferences it without a check for service hosts. If openEngine fails, the handle stays 0.
BaseFilterEngine::BaseFilterEngine()
    : m_sessionName(QStringLiteral("com.vorka-networks.lorvanta.filterSession")),
      m_sublayerName(QStringLiteral("com.vorka-networks.lorvanta.filterSublayer")),
      m_serviceRules(QSharedPointer<ServiceRestrictionRules>::create())
{
    openEngine();
}

BaseFilterEngine::~BaseFilterEngine()
{
    closeEngine();
    m_globalBlockRequests.clear();
    m_serviceRules.reset();
}

const QList<FilterLayer>& BaseFilterEngine::applicationLayers()
{
    static const QList<FilterLayer> layers{FilterLayer::AleAuthConnectV4,    FilterLayer::AleAuthConnectV6,
                                           FilterLayer::AleAuthListenV4,     FilterLayer::AleAuthListenV6,
                                           FilterLayer::AleAuthRecvAcceptV4, FilterLayer::AleAuthRecvAcceptV6};
    return layers;
}

// Example: "c:\bin\host.EXE -k group" is cut before ".EXE" and gives "c:\bin\host.exe", so the
// suffix comes back lowercase; "c:\bin\tool" has no ".exe" and is returned unchanged.
QString BaseFilterEngine::executablePath(const QString& applicationId)
{
    const int at = applicationId.indexOf(QLatin1String(".exe"), 0, Qt::CaseInsensitive);
    if (at < 0)
        return applicationId;
    return applicationId.left(at) + QStringLiteral(".exe");
}

void BaseFilterEngine::openEngine()
{
    // A second call while the engine is open does nothing, so the session and sublayer are created
    // only once.
    if (m_engineHandle) {
        qCDebug(lcFirewall) << "Filter engine already open";
        return;
    }
    // Not a dynamic session: the filters outlive it until they are deleted.
    m_session = platform::SessionDescription{m_sessionName, m_sessionName, 0};
    // On failure the handle is forced back to 0. The remove methods then skip their deletes, and
    // closeEngine skips closing the engine.
    quint32 result = engine().openEngine(m_session, &m_engineHandle);
    qCDebug(lcFirewall) << "FwpmEngineOpen result" << Qt::hex << result;
    if (result != platform::FilterEngineSuccess) {
        m_engineHandle = 0;
        return;
    }

    // Kept in a member and set to 1 to turn collection on; closeEngine sets it to 0 before
    // closing.
    m_optionValue = FilterValue::uint32(1);
    result = engine().setEngineOption(m_engineHandle, platform::EngineOption::CollectNetEvents, m_optionValue);
    qCDebug(lcFirewall) << "FwpmEngineSetOption result" << Qt::hex << result;

    // A failed subscription is recorded as 0 so that closeEngine does not try to unsubscribe;
    // filtering goes on without the event log.
    result = engine().subscribeNetEvents(m_engineHandle, &BaseFilterEngine::netEventCallback, &m_netEventSubscription);
    qCDebug(lcFirewall) << "FwpmNetEventSubscribe result" << Qt::hex << result;
    if (result != platform::FilterEngineSuccess)
        m_netEventSubscription = 0;

    // Without a fresh key no sublayer is added, and m_sublayerKey keeps its previous, null value.
    QUuid key;
    result = engine().createKey(&key);
    if (result != platform::FilterEngineSuccess) {
        qCDebug(lcFirewall) << "Error binding" << Qt::hex << result;
        return;
    }
    m_sublayerKey = key;
    const platform::SubLayerDescription subLayer{m_sublayerKey, m_sublayerName,
                                                 QStringLiteral("Lorvanta filter sublayer"), 0, 0x100};
    result = engine().addSubLayer(m_engineHandle, subLayer);
    if (result != platform::FilterEngineSuccess)
        qCDebug(lcFirewall) << "FwpmSubLayerAdd error" << Qt::hex << result;
}

void BaseFilterEngine::closeEngine()
{
    // Unsubscribing comes first because it passes the engine handle that is closed at the end.
    if (m_netEventSubscription) {
        const quint32 result = engine().unsubscribeNetEvents(m_engineHandle, m_netEventSubscription);
        if (result != platform::FilterEngineSuccess)
            qCDebug(lcFirewall) << "FwpmNetEventUnsubscribe error" << Qt::hex << result;
        m_netEventSubscription = 0;
    }

    // The key is forgotten even when the delete fails; the failure is only logged.
    quint32 result = engine().deleteSubLayerByKey(m_engineHandle, m_sublayerKey);
    m_sublayerKey = QUuid();
    if (result != platform::FilterEngineSuccess)
        qCDebug(lcFirewall) << "FwpmSubLayerDeleteByKey error" << Qt::hex << result;

    // Collection is turned off before the handle is closed. The handle is then reset to 0, so a
    // later openEngine opens a new session.
    if (m_engineHandle) {
        m_optionValue = FilterValue::uint32(0);
        result = engine().setEngineOption(m_engineHandle, platform::EngineOption::CollectNetEvents, m_optionValue);
        if (result != platform::FilterEngineSuccess)
            qCDebug(lcFirewall) << "FwpmEngineSetOption error" << Qt::hex << result;
        result = engine().closeEngine(m_engineHandle);
        if (result != platform::FilterEngineSuccess)
            qCDebug(lcFirewall) << "FwpmEngineClose error" << Qt::hex << result;
        m_engineHandle = 0;
    }
}

void BaseFilterEngine::removeAllServiceRules()
{
    if (m_serviceRules)
        m_serviceRules->removeAllServiceRules();
}

void BaseFilterEngine::installAction(const QSharedPointer<AppInfo>& app, qint32 action)
{
    // ServiceApplication records are handled by module. A block adds restriction rules for the
    // executable part of the application id and the module; any other action removes that module's
    // rules. Dynamic rules are removed either way.
    if (app->appContainerType == ServiceApplication) {
        qCDebug(lcFirewall) << "WSH" << app->applicationName << app->module << "===" << actionName(action);
        removeDynamicFilterRules(app);
        if (action == 1)
            m_serviceRules->addServiceRules(executablePath(app->applicationId), app->module);
        else
            m_serviceRules->removeServiceRules(app->module);
    } else {
        // Everything else is reinstalled from scratch: the old application filters and dynamic
        // rules are deleted, then the new filters are added. Example: action 2 after action 1
        // deletes the six block filters and adds six allow filters, while action 0 deletes them
        // and adds none.
        qCDebug(lcFirewall) << "BFE" << app->applicationName << app->module << "===" << actionName(action);
        removeApplicationFilterRule(app);
        removeDynamicFilterRules(app);
        addApplicationFilterRule(app, action);
    }
}

quint64 BaseFilterEngine::addFilter(const AppInfo& app, FilterLayer layer, FilterAction action, quint8 weight,
                                    QList<FilterCondition> conditions)
{
    QByteArray appId;
    // The engine matches applications by the id derived from the file name. When that fails, no
    // filter is added and 0 is returned, which the callers skip when storing ids.
    const quint32 idResult = engine().appIdFromFileName(app.applicationId, &appId);
    if (idResult != platform::FilterEngineSuccess) {
        qCDebug(lcFirewall) << "FwpmGetAppIdFromFileName failed, error" << Qt::hex << idResult << app.applicationId;
        return 0;
    }
    // Prepended to the by-value copy of the caller's conditions, so the application match comes
    // first and the caller's list is left unchanged.
    conditions.prepend(FilterCondition{FilterField::AleAppId, FilterMatch::Equal, FilterValue::blob(appId)});

    platform::FilterDescription filter;
    filter.displayName = m_sublayerName;
    filter.flags = 0;
    filter.layer = layer;
    // Every filter goes into the sublayer that openEngine created and is named after it.
    filter.subLayerKey = m_sublayerKey;
    filter.weight = FilterValue::uint8(weight);
    filter.conditions = conditions;
    filter.action = action;
    quint64 id = 0;
    const quint32 result = engine().addFilter(m_engineHandle, filter, &id);
    if (result != platform::FilterEngineSuccess) {
        qCDebug(lcFirewall) << "FwpmFilterAdd Result" << Qt::hex << result;
        return 0;
    }
    return id;
}

void BaseFilterEngine::addApplicationFilterRule(const QSharedPointer<AppInfo>& app, qint32 action)
{
    // Action 0, or any other value, installs nothing; this is how installAction leaves an
    // application with no filters.
    if (action != 1 && action != 2)
        return;
    const bool block = action == 1;
    QList<quint64> ids;
    // One filter per layer, in the order of applicationLayers. A layer whose add fails is left
    // out, so filterIds can hold fewer than six new ids.
    for (FilterLayer layer : applicationLayers()) {
        QList<FilterCondition> conditions;
        // Loopback traffic is never blocked.
        if (block)
            conditions.append(FilterCondition{FilterField::Flags, FilterMatch::FlagsNoneSet,
                                              FilterValue::uint32(platform::FilterFlagIsLoopback)});
        // App containers are also matched by package SID. When the container SID cannot be
        // converted, that layer is skipped with a warning, and since the conversion is the same on
        // every pass, every layer is skipped.
        if (app->appContainerType == ContainerApplication) {
            const QByteArray sid = stringToSid(app->container.text());
            if (sid.isEmpty()) {
                qCWarning(lcFirewall) << "No container SID for container" << app->applicationName;
                continue;
            }
            conditions.append(FilterCondition{FilterField::AlePackageId, FilterMatch::Equal, FilterValue::sid(sid)});
        }
        // An allow filter of an application outranks its block filter within the sublayer.
        if (const quint64 id =
                addFilter(*app, layer, block ? FilterAction::Block : FilterAction::Permit, block ? 14 : 15, conditions))
            ids.append(id);
    }
    // Appended rather than replaced, so callers that replace filters must remove the old ids
    // first, as installAction does.
    app->filterIds.append(ids);
}

void BaseFilterEngine::addDynamicFilterRule(const QSharedPointer<AppInfo>& app, qint32 kind,
                                            const Connection& connection)
{
    // Kind 2 is logged and ignored. Kinds other than 1, and a connection that already has dynamic
    // rules, are ignored silently.
    if (kind == 2) {
        qCDebug(lcFirewall) << "addDynamicFilterRule Early return";
        return;
    }
    if (kind != 1 || app->dynamicFilterIds.contains(connection))
        return;
    // Filters are added only for the address family of the remote address, on its connect, listen
    // and receive-accept layers.
    const bool v6 = connection.remoteAddress.protocol() == QAbstractSocket::IPv6Protocol;
    const QList<FilterLayer> layers =
        v6 ? QList<FilterLayer>{FilterLayer::AleAuthConnectV6, FilterLayer::AleAuthListenV6,
                                FilterLayer::AleAuthRecvAcceptV6}
           : QList<FilterLayer>{FilterLayer::AleAuthConnectV4, FilterLayer::AleAuthListenV4,
                                FilterLayer::AleAuthRecvAcceptV4};
    QList<quint64> ids;
    for (FilterLayer layer : layers) {
        const bool listen = layer == FilterLayer::AleAuthListenV4 || layer == FilterLayer::AleAuthListenV6;
        QList<FilterCondition> conditions{FilterCondition{FilterField::Flags, FilterMatch::FlagsNoneSet,
                                                          FilterValue::uint32(platform::FilterFlagIsLoopback)}};
        if (listen) {
            conditions.append(FilterCondition{FilterField::IpLocalAddress, FilterMatch::Equal,
                                              addressValue(connection.localAddress)});
            conditions.append(FilterCondition{FilterField::IpLocalPort, FilterMatch::Equal,
                                              FilterValue::uint16(connection.localPort)});
        } else {
            conditions.append(FilterCondition{FilterField::IpRemoteAddress, FilterMatch::Equal,
                                              addressValue(connection.remoteAddress)});
            conditions.append(FilterCondition{FilterField::IpRemotePort, FilterMatch::Equal,
                                              FilterValue::uint16(connection.remotePort)});
        }
        if (const quint64 id = addFilter(*app, layer, FilterAction::Block, 15, conditions))
            ids.append(id);
    }
    qCDebug(lcFirewall) << "Added dynamic rules" << ids << "to" << app->applicationId << app->module
                        << connection.key();
    // Stored even when no filter was added, so the same connection is not tried again until
    // removeDynamicFilterRules clears the table.
    app->dynamicFilterIds.insert(connection, ids);
}

void BaseFilterEngine::deleteFilters(const AppInfo& app, const QList<quint64>& ids)
{
    // Each id is deleted on its own; a failure is logged and the remaining ids are still deleted.
    for (quint64 id : ids) {
        const quint32 result = engine().deleteFilterById(m_engineHandle, id);
        if (result != platform::FilterEngineSuccess)
            qCDebug(lcFirewall) << "FwpmFilterDeleteById" << app.applicationId << "result" << Qt::hex << result;
    }
}

void BaseFilterEngine::removeApplicationFilterRule(const QSharedPointer<AppInfo>& app)
{
    // Without an engine handle the ids are kept, so a later call made with an open engine still
    // has them to delete.
    if (!m_engineHandle) {
        qCDebug(lcFirewall) << SOURCE_LOCATION << "BaseFilterEngine::removeApplicationFilterRule"
                            << "Filter engine handle is NULL";
        return;
    }
    deleteFilters(*app, app->filterIds);
    app->filterIds.clear();
}

void BaseFilterEngine::removeDynamicFilterRules(const QSharedPointer<AppInfo>& app)
{
    if (!m_engineHandle) {
        qCDebug(lcFirewall) << SOURCE_LOCATION << "BaseFilterEngine::removeDynamicFilterRules"
                            << "Filter engine handle is NULL";
        return;
    }
    // Every connection's filters are deleted and then the whole table is cleared, so
    // addDynamicFilterRule will add filters again for any of these connections.
    for (auto it = app->dynamicFilterIds.cbegin(); it != app->dynamicFilterIds.cend(); ++it) {
        qCDebug(lcFirewall) << "Removing dynamic rules" << it.value();
        deleteFilters(*app, it.value());
    }
    app->dynamicFilterIds.clear();
}

void BaseFilterEngine::netEventCallback(const platform::NetEventRecord& record)
{
    // Runs on a platform thread: reads the event, writes the log, touches nothing else.
    const SecurityIdentifier user = sidToString(record.userId);
    const QString userText = user.isEmpty() ? QStringLiteral("UNDEF") : user.text();
    // The application id arrives as UTF-16 bytes and is cut at the first NUL. Example: 10 bytes
    // holding 'a', 'b' and three NUL code units give five units, truncated to "ab".
    QString appId =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(record.appId.constData()), record.appId.size() / 2);
    appId.truncate(appId.indexOf(QChar(0)) >= 0 ? appId.indexOf(QChar(0)) : appId.size());
    // Addresses are printed only for IP version 4 or 6; other records log empty strings.
    const bool addressed = record.ipVersion == 4 || record.ipVersion == 6;
    const QString local = addressed ? record.localAddress.toString() : QString();
    const QString remote = addressed ? record.remoteAddress.toString() : QString();
    qCDebug(lcFirewall).noquote() << netEventTypeName(record.type) << userText << "App" << appId << local
                                  << record.localPort << remote << record.remotePort;
    // Only classify drops also log the layer and filter that caused them.
    if (record.type == platform::NetEventRecord::ClassifyDrop)
        qCDebug(lcFirewall).noquote().nospace() << "  LayerId=" << record.layerId << " FilterId=" << record.filterId;
}
