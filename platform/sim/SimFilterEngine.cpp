/*
 * Simulates a packet-filtering engine on the machine's FilterEngineState. Sessions opened with
 * openEngine own sublayers and filters, and classify decides a request from the installed filters.
 * Every change publishes a JSON snapshot when publishing is on. Blocked classifications, when net
 * events are collected, and pushNetEvent records go to a queue. A delivery thread, started by the
 * first subscription, drains the queue and calls each subscribed callback in turn. The machine
 * mutex guards engine state; separate mutexes guard the queue, the callbacks and publishing.
 */
#include "platform/sim/SimFilterEngine.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutexLocker>
#include <QRegularExpression>

#include "platform/sim/SimSecurityIdentifiers.h"

namespace platform {
namespace sim {

namespace {

bool isV6(FilterLayer layer)
{
    // The three V6 layers; any other layer is treated as IPv4.
    return layer == FilterLayer::AleAuthConnectV6 || layer == FilterLayer::AleAuthListenV6 ||
           layer == FilterLayer::AleAuthRecvAcceptV6;
}

bool isListen(FilterLayer layer)
{
    return layer == FilterLayer::AleAuthListenV4 || layer == FilterLayer::AleAuthListenV6;
}

bool isKnownLayer(FilterLayer layer)
{
    // Known layers form a numeric range of the enum, so this relies on the enum's order.
    const quint16 v = quint16(layer);
    return v >= quint16(FilterLayer::AleAuthConnectV4) && v <= quint16(FilterLayer::AleAuthRecvAcceptV6);
}

// 0 when the condition suits the layer, else the error an engine gives for it.
quint32 checkCondition(FilterLayer layer, const FilterCondition& c)
{
    const quint32 mismatch = FilterEngineTypeMismatch;
    const FilterValue::Type t = c.value.type;
    const bool flagsMatch = c.match != FilterMatch::Equal;
    // Each field accepts one value type. Only Flags may use a flags match; the other fields need
    // Equal.
    switch (c.field) {
    case FilterField::AleAppId:
        return t == FilterValue::ByteBlob && !flagsMatch ? 0u : mismatch;
    case FilterField::Flags:
        return t == FilterValue::UInt32 ? 0u : mismatch;
    case FilterField::AlePackageId:
        return t == FilterValue::Sid && !flagsMatch ? 0u : mismatch;
    case FilterField::IpRemoteAddress:
    case FilterField::IpRemotePort:
        // Listen layers have no remote side, so remote fields are refused there. On other layers
        // they fall through to the local checks.
        if (isListen(layer))
            return FilterEngineConditionNotFound;
        Q_FALLTHROUGH();
    case FilterField::IpLocalAddress:
    case FilterField::IpLocalPort:
        if (flagsMatch)
            return FilterEngineTypeMismatch;
        if (c.field == FilterField::IpLocalPort || c.field == FilterField::IpRemotePort)
            return t == FilterValue::UInt16 ? 0u : mismatch;
        // On a V6 layer an address must be exactly 16 bytes; on a V4 layer it is a UInt32.
        if (isV6(layer))
            return t == FilterValue::ByteArray16 && c.value.bytes.size() == 16 ? 0u : mismatch;
        return t == FilterValue::UInt32 ? 0u : mismatch;
    }
    // A field outside the switch is refused as a type mismatch.
    return FilterEngineTypeMismatch;
}

// Effective weight: a UInt8 weight names one of sixteen ranges, the top four bits of the 64-bit weight.
quint64 effectiveWeight(const FilterValue& weight)
{
    // A UInt8 weight of 3 becomes 0x3000000000000000, so any UInt8 weight of 1 or more outranks
    // every UInt64 below 2^60. Empty weighs 0.
    if (weight.type == FilterValue::UInt8)
        return weight.number << 60;
    if (weight.type == FilterValue::UInt64)
        return weight.number;
    return 0;
}

bool addressMatches(const QHostAddress& address, const FilterValue& value)
{
    // A UInt32 value matches only an IPv4 address. Any other value type is compared as 16 raw IPv6
    // bytes.
    if (value.type == FilterValue::UInt32)
        return address.protocol() == QAbstractSocket::IPv4Protocol && address.toIPv4Address() == value.number;
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR a = address.toIPv6Address();
    return QByteArray(reinterpret_cast<const char*>(a.c), 16) == value.bytes;
}

bool conditionMatches(const FilterCondition& c, const ClassifyRequest& r, const QByteArray& appId)
{
    switch (c.field) {
    case FilterField::AleAppId:
        // An empty appId or package id never matches, even against an empty value.
        return !appId.isEmpty() && appId == c.value.bytes;
    case FilterField::AlePackageId:
        return !r.packageId.isEmpty() && r.packageId == c.value.bytes;
    case FilterField::Flags: {
        // Loopback is the only flag the simulation reports. For example, a FlagsNoneSet condition
        // with the loopback mask matches only non-loopback requests.
        const quint32 flags = r.loopback ? quint32(FilterFlagIsLoopback) : 0u;
        const quint32 mask = quint32(c.value.number);
        switch (c.match) {
        case FilterMatch::Equal:
            return flags == mask;
        case FilterMatch::FlagsAllSet:
            return (flags & mask) == mask;
        case FilterMatch::FlagsAnySet:
            return (flags & mask) != 0;
        case FilterMatch::FlagsNoneSet:
            return (flags & mask) == 0;
        }
        return false;
    }
    case FilterField::IpLocalAddress:
        return addressMatches(r.localAddress, c.value);
    case FilterField::IpRemoteAddress:
        return addressMatches(r.remoteAddress, c.value);
    case FilterField::IpLocalPort:
        return r.localPort == c.value.number;
    case FilterField::IpRemotePort:
        return r.remotePort == c.value.number;
    }
    return false;
}

// Conditions on one field are alternatives; different fields must all match.
bool filterMatches(const FilterDescription& f, const ClassifyRequest& r, const QByteArray& appId)
{
    // Keyed by field. A filter with no conditions leaves this empty and matches every request on
    // its layer.
    QHash<int, bool> fields;
    for (const FilterCondition& c : f.conditions) {
        bool& matched = fields[int(c.field)];
        // Once a field has matched, its later conditions are not evaluated.
        matched = matched || conditionMatches(c, r, appId);
    }
    for (bool matched : qAsConst(fields)) {
        if (!matched)
            return false;
    }
    return true;
}

const char stateFileName[] = "filterengine.json";

const char* fieldName(FilterField field)
{
    switch (field) {
    case FilterField::AleAppId:
        return "appId";
    case FilterField::Flags:
        return "flags";
    case FilterField::AlePackageId:
        return "packageId";
    case FilterField::IpLocalAddress:
        return "localAddress";
    case FilterField::IpLocalPort:
        return "localPort";
    case FilterField::IpRemoteAddress:
        return "remoteAddress";
    case FilterField::IpRemotePort:
        return "remotePort";
    }
    return "";
}

const char* matchName(FilterMatch match)
{
    switch (match) {
    case FilterMatch::Equal:
        return "equal";
    case FilterMatch::FlagsAllSet:
        return "allSet";
    case FilterMatch::FlagsAnySet:
        return "anySet";
    case FilterMatch::FlagsNoneSet:
        return "noneSet";
    }
    return "";
}

// A condition value in readable form: identifiers and addresses as text, numbers as numbers.
QJsonValue describeValue(const FilterCondition& c)
{
    const FilterValue& v = c.value;
    switch (v.type) {
    case FilterValue::ByteBlob: {
        // Application ids are UTF-16 text ending in a zero character, as appIdOf builds them, so
        // the text stops at the first zero.
        QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(v.bytes.constData()), v.bytes.size() / 2);
        const int end = text.indexOf(QChar(0));
        return end >= 0 ? text.left(end) : text;
    }
    case FilterValue::Sid:
        return sidFromBinary(v.bytes);
    case FilterValue::ByteArray16:
        // checkCondition allows ByteArray16 only on address fields, where it is exactly 16 bytes.
        return QHostAddress(reinterpret_cast<const quint8*>(v.bytes.constData())).toString();
    case FilterValue::UInt32:
        // A UInt32 address is shown as dotted IPv4 text; other UInt32 values stay numbers.
        if (c.field == FilterField::IpLocalAddress || c.field == FilterField::IpRemoteAddress)
            return QHostAddress(quint32(v.number)).toString();
        return double(v.number);
    case FilterValue::Empty:
        return QJsonValue();
    default:
        return double(v.number);
    }
}

// The snapshot omits handles and subscription ids, keeping only counts, names, keys and
// conditions.
QJsonObject describeState(const FilterEngineState& state)
{
    QJsonArray sessions;
    for (auto it = state.sessions.cbegin(); it != state.sessions.cend(); ++it) {
        // Sessions appear without their handles; only the subscription count is kept.
        sessions.append(QJsonObject{{QStringLiteral("name"), it->description.displayName},
                                    {QStringLiteral("dynamic"), bool(it->description.flags & SessionDescription::Dynamic)},
                                    {QStringLiteral("subscriptions"), it->subscriptions.size()}});
    }
    QJsonArray subLayers;
    for (const InstalledSubLayer& l : state.subLayers) {
        subLayers.append(QJsonObject{{QStringLiteral("key"), l.description.key.toString()},
                                     {QStringLiteral("name"), l.description.displayName},
                                     {QStringLiteral("weight"), l.description.weight}});
    }
    QJsonArray filters;
    for (const InstalledFilter& f : state.filters) {
        QJsonArray conditions;
        for (const FilterCondition& c : f.description.conditions) {
            conditions.append(QJsonObject{{QStringLiteral("field"), QLatin1String(fieldName(c.field))},
                                          {QStringLiteral("match"), QLatin1String(matchName(c.match))},
                                          {QStringLiteral("value"), describeValue(c)}});
        }
        filters.append(QJsonObject{
            {QStringLiteral("id"), double(f.id)},
            {QStringLiteral("name"), f.description.displayName},
            {QStringLiteral("layer"), int(f.description.layer)},
            {QStringLiteral("subLayer"), f.description.subLayerKey.toString()},
            {QStringLiteral("action"),
             f.description.action == FilterAction::Block ? QStringLiteral("block") : QStringLiteral("permit")},
            {QStringLiteral("weight"), double(f.description.weight.number)},
            {QStringLiteral("conditions"), conditions}});
    }
    // This is the object that publish writes to the state file.
    return QJsonObject{{QStringLiteral("sessions"), sessions},
                       {QStringLiteral("collectNetEvents"), state.collectNetEvents},
                       {QStringLiteral("subLayers"), subLayers},
                       {QStringLiteral("filters"), filters}};
}

} // namespace

SimFilterEngine::SimFilterEngine(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

SimFilterEngine::~SimFilterEngine()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stopping = true;
    }
    m_queueReady.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

quint32 SimFilterEngine::openEngine(const SessionDescription& session, FilterEngineHandle* handle)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.openEngine")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    FilterEngineState& state = m_machine->filterEngine();
    // Handles come from an increasing counter in the machine's state.
    const FilterEngineHandle h = state.nextHandle++;
    state.sessions.insert(h, EngineSession{session, {}});
    *handle = h;
    // publish takes m_publishMutex and then the machine mutex, so it is called only after the
    // machine lock is released.
    lock.unlock();
    publish();
    return FilterEngineSuccess;
}

quint32 SimFilterEngine::setEngineOption(FilterEngineHandle handle, EngineOption option, const FilterValue& value)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.setEngineOption")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    FilterEngineState& state = m_machine->filterEngine();
    if (!state.sessions.contains(handle))
        return FilterEngineInvalidHandle;
    // CollectNetEvents is the only option. Any nonzero UInt32 turns it on, and 0 turns it off.
    if (option != EngineOption::CollectNetEvents)
        return FilterEngineInvalidParameter;
    if (value.type != FilterValue::UInt32)
        return FilterEngineTypeMismatch;
    state.collectNetEvents = value.number != 0;
    lock.unlock();
    publish();
    return FilterEngineSuccess;
}

quint32 SimFilterEngine::closeEngine(FilterEngineHandle handle)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.closeEngine")))
        return code;
    QList<NetEventSubscriptionHandle> ended;
    {
        QMutexLocker lock(&m_machine->mutex());
        FilterEngineState& state = m_machine->filterEngine();
        auto it = state.sessions.find(handle);
        if (it == state.sessions.end())
            return FilterEngineInvalidHandle;
        // The subscription ids are taken now so their callbacks can be dropped after the machine
        // lock is released.
        ended = it->subscriptions.values();
        // A dynamic session takes what it added with it.
        if (it->description.flags & SessionDescription::Dynamic) {
            for (auto f = state.filters.begin(); f != state.filters.end();)
                f = f->session == handle ? state.filters.erase(f) : std::next(f);
            for (auto s = state.subLayers.begin(); s != state.subLayers.end();)
                s = s->session == handle ? state.subLayers.erase(s) : std::next(s);
        }
        state.sessions.erase(it);
    }
    // dropCallbacks may wait for a callback that is running, so it runs outside the machine lock.
    dropCallbacks(ended);
    publish();
    return FilterEngineSuccess;
}

quint32 SimFilterEngine::subscribeNetEvents(FilterEngineHandle handle, const NetEventCallback& callback,
                                            NetEventSubscriptionHandle* subscription)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.subscribeNetEvents")))
        return code;
    // A null callback is refused before the session is checked.
    if (!callback)
        return FilterEngineInvalidParameter;
    NetEventSubscriptionHandle h = 0;
    {
        QMutexLocker lock(&m_machine->mutex());
        FilterEngineState& state = m_machine->filterEngine();
        auto it = state.sessions.find(handle);
        if (it == state.sessions.end())
            return FilterEngineInvalidHandle;
        // Subscription ids come from an engine-wide counter, not a per-session one.
        h = state.nextSubscription++;
        it->subscriptions.insert(h);
    }
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        m_callbacks.insert(h, callback);
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // The delivery thread starts with the first subscription and runs until destruction, even
        // after every unsubscribe. enqueue checks the same condition under this mutex.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { deliveryLoop(); });
    }
    *subscription = h;
    publish();
    return FilterEngineSuccess;
}

quint32 SimFilterEngine::unsubscribeNetEvents(FilterEngineHandle handle, NetEventSubscriptionHandle subscription)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.unsubscribeNetEvents")))
        return code;
    {
        QMutexLocker lock(&m_machine->mutex());
        FilterEngineState& state = m_machine->filterEngine();
        auto it = state.sessions.find(handle);
        if (it == state.sessions.end())
            return FilterEngineInvalidHandle;
        // A subscription that belongs to another session, or is already gone, is NotFound.
        if (!it->subscriptions.remove(subscription))
            return FilterEngineNotFound;
    }
    dropCallbacks({subscription});
    publish();
    return FilterEngineSuccess;
}

quint32 SimFilterEngine::createKey(QUuid* key)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.createKey")))
        return code;
    *key = QUuid::createUuid();
    return FilterEngineSuccess;
}

quint32 SimFilterEngine::addSubLayer(FilterEngineHandle handle, const SubLayerDescription& subLayer)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.addSubLayer")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    FilterEngineState& state = m_machine->filterEngine();
    if (!state.sessions.contains(handle))
        return FilterEngineInvalidHandle;
    // Filters use a null key to mean the default sublayer, so it cannot name an added one.
    if (subLayer.key.isNull())
        return FilterEngineInvalidParameter;
    if (state.subLayers.contains(subLayer.key))
        return FilterEngineAlreadyExists;
    // The sublayer records the session that added it, so closing a dynamic session removes it.
    state.subLayers.insert(subLayer.key, InstalledSubLayer{handle, subLayer});
    lock.unlock();
    publish();
    return FilterEngineSuccess;
}

quint32 SimFilterEngine::deleteSubLayerByKey(FilterEngineHandle handle, const QUuid& key)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.deleteSubLayerByKey")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    FilterEngineState& state = m_machine->filterEngine();
    if (!state.sessions.contains(handle))
        return FilterEngineInvalidHandle;
    if (!state.subLayers.contains(key))
        return FilterEngineSubLayerNotFound;
    // A sublayer cannot be deleted while any filter, from any session, still names it.
    for (const InstalledFilter& f : qAsConst(state.filters)) {
        if (f.description.subLayerKey == key)
            return FilterEngineInUse;
    }
    state.subLayers.remove(key);
    lock.unlock();
    publish();
    return FilterEngineSuccess;
}

quint32 SimFilterEngine::addFilter(FilterEngineHandle handle, const FilterDescription& filter, quint64* id)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.addFilter")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    FilterEngineState& state = m_machine->filterEngine();
    if (!state.sessions.contains(handle))
        return FilterEngineInvalidHandle;
    // Checks run in this order: session, layer, sublayer, weight type, weight range, then each
    // condition. The first failure is returned and nothing is added.
    if (!isKnownLayer(filter.layer))
        return FilterEngineLayerNotFound;
    // A null sublayer key puts the filter in the default sublayer, which needs no adding.
    if (!filter.subLayerKey.isNull() && !state.subLayers.contains(filter.subLayerKey))
        return FilterEngineSubLayerNotFound;
    const FilterValue::Type w = filter.weight.type;
    if (w != FilterValue::Empty && w != FilterValue::UInt8 && w != FilterValue::UInt64)
        return FilterEngineTypeMismatch;
    // A UInt8 weight must be 0 to 15 so it fits the top four bits in effectiveWeight.
    if (w == FilterValue::UInt8 && filter.weight.number > 15)
        return FilterEngineInvalidParameter;
    for (const FilterCondition& c : filter.conditions) {
        if (const quint32 code = checkCondition(filter.layer, c))
            return code;
    }
    // Filter ids come from an increasing counter, so a deleted id is not reused.
    const quint64 filterId = state.nextFilterId++;
    state.filters.insert(filterId, InstalledFilter{filterId, handle, filter});
    *id = filterId;
    lock.unlock();
    publish();
    return FilterEngineSuccess;
}

quint32 SimFilterEngine::deleteFilterById(FilterEngineHandle handle, quint64 id)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.deleteFilterById")))
        return code;
    QMutexLocker lock(&m_machine->mutex());
    FilterEngineState& state = m_machine->filterEngine();
    if (!state.sessions.contains(handle))
        return FilterEngineInvalidHandle;
    // Any open session may delete any filter; the handle only has to be valid.
    if (state.filters.remove(id) == 0)
        return FilterEngineFilterNotFound;
    lock.unlock();
    publish();
    return FilterEngineSuccess;
}

QByteArray SimFilterEngine::appIdOf(const QString& fileName)
{
    // Drive paths become the volume's device path in lower case, as the system matches them without
    // regard to case; absolute POSIX paths stand as they are; anything else names no file.
    static const QRegularExpression drivePath(QStringLiteral("^([A-Za-z]):[\\\\/](.*)$"));
    QString text;
    const QRegularExpressionMatch m = drivePath.match(fileName);
    if (m.hasMatch()) {
        // The drive letter is numbered from 1, so C or c becomes volume 3.
        const int volume = m.captured(1).toLower().at(0).unicode() - 'a' + 1;
        // For example, "C:\Program Files\App.exe" becomes "\device\harddiskvolume3\program
        // files\app.exe". A POSIX path keeps its case.
        text = QStringLiteral("\\device\\harddiskvolume%1\\%2")
                   .arg(volume)
                   .arg(m.captured(2).replace(QLatin1Char('/'), QLatin1Char('\\')))
                   .toLower();
    } else if (fileName.startsWith(QLatin1Char('/'))) {
        text = fileName;
    } else {
        return {};
    }
    QByteArray bytes;
    // Each character is written as two bytes, low byte first, and two zero bytes close the id.
    for (const QChar c : qAsConst(text)) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

quint32 SimFilterEngine::appIdFromFileName(const QString& fileName, QByteArray* appId)
{
    if (const quint32 code = m_machine->takeFault(QStringLiteral("FilterEngine.appIdFromFileName")))
        return code;
    if (fileName.isEmpty())
        return FilterEngineInvalidParameter;
    // The file need not exist on the machine; only the path's form is checked.
    const QByteArray id = appIdOf(fileName);
    if (id.isEmpty())
        return FilterEngineFileNotFound;
    *appId = id;
    return FilterEngineSuccess;
}

ClassifyResult SimFilterEngine::classify(const ClassifyRequest& request)
{
    // The id is derived outside the machine lock. A path that appIdOf cannot map gives an empty
    // id, which no AppId condition matches.
    const QByteArray appId = appIdOf(request.applicationPath);
    ClassifyResult result;
    bool collect = false;
    {
        QMutexLocker lock(&m_machine->mutex());
        const FilterEngineState& state = m_machine->filterEngine();
        // The collect flag is read under the same lock as the decision, so both reflect one moment
        // of the state.
        collect = state.collectNetEvents;
        // The deciding filter of every sublayer.
        QHash<QUuid, const InstalledFilter*> deciding;
        for (const InstalledFilter& f : state.filters) {
            if (f.description.layer != request.layer || !filterMatches(f.description, request, appId))
                continue;
            // Filters with a null sublayer key share the default sublayer's slot.
            const InstalledFilter*& best = deciding[f.description.subLayerKey];
            if (!best) {
                best = &f;
                continue;
            }
            const quint64 w = effectiveWeight(f.description.weight);
            const quint64 bw = effectiveWeight(best->description.weight);
            // The heavier filter wins. At equal weight a block replaces a permit; otherwise the
            // filter met first is kept. For example, UInt8 weight 2 beats UInt64 weight 1000.
            if (w > bw || (w == bw && f.description.action == FilterAction::Block &&
                           best->description.action == FilterAction::Permit))
                best = &f;
        }
        // Sublayers are consulted by descending weight; the first block drops, else the top permit stands.
        quint16 blockSubLayerWeight = 0, permitSubLayerWeight = 0;
        bool blocked = false;
        for (auto it = deciding.cbegin(); it != deciding.cend(); ++it) {
            // The default sublayer weighs 0.
            const quint16 sw = it.key().isNull() ? 0 : state.subLayers.value(it.key()).description.weight;
            const InstalledFilter* f = it.value();
            // Any block in any sublayer makes the result Block; the sublayer weight only chooses
            // which block's id is reported. With a permit in a sublayer of weight 10 and a block
            // in one of weight 5, the result is the block.
            if (f->description.action == FilterAction::Block) {
                if (!blocked || sw > blockSubLayerWeight) {
                    blocked = true;
                    blockSubLayerWeight = sw;
                    result = ClassifyResult{FilterAction::Block, f->id};
                }
            } else if (!blocked && (result.filterId == 0 || sw > permitSubLayerWeight)) {
                permitSubLayerWeight = sw;
                result = ClassifyResult{FilterAction::Permit, f->id};
            }
        }
    }
    // Only drops are reported, and only while CollectNetEvents is on. The record is delivered
    // later on the delivery thread.
    if (result.action == FilterAction::Block && collect) {
        NetEventRecord record;
        record.type = NetEventRecord::ClassifyDrop;
        const bool v6 = isV6(request.layer);
        record.ipVersion = v6 ? 6 : 4;
        record.localAddress = request.localAddress;
        record.remoteAddress = request.remoteAddress;
        record.localPort = request.localPort;
        record.remotePort = request.remotePort;
        record.appId = appId;
        record.userId = request.userId;
        record.layerId = quint16(request.layer);
        record.filterId = result.filterId;
        enqueue(record);
    }
    return result;
}

void SimFilterEngine::pushNetEvent(const NetEventRecord& record)
{
    // Scripted records use the same queue and are likewise dropped if nobody has ever subscribed.
    enqueue(record);
}

QList<InstalledFilter> SimFilterEngine::filters() const
{
    QMutexLocker lock(&m_machine->mutex());
    // These getters return copies taken under the machine lock.
    return m_machine->filterEngine().filters.values();
}

QList<InstalledSubLayer> SimFilterEngine::subLayers() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->filterEngine().subLayers.values();
}

int SimFilterEngine::sessionCount() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->filterEngine().sessions.size();
}

bool SimFilterEngine::collectsNetEvents() const
{
    QMutexLocker lock(&m_machine->mutex());
    return m_machine->filterEngine().collectNetEvents;
}

QString SimFilterEngine::statePath(const Machine& machine)
{
    return machine.stateDirectory() + QLatin1Char('/') + QLatin1String(stateFileName);
}

void SimFilterEngine::publishState(bool on)
{
    {
        std::lock_guard<std::mutex> lock(m_publishMutex);
        // Turning publishing on writes the current state at once; turning it off makes this
        // publish return without writing.
        m_publish = on;
    }
    publish();
}

void SimFilterEngine::publish()
{
    // One writer at a time, each with the state of its moment, so the file never goes back in time.
    std::lock_guard<std::mutex> lock(m_publishMutex);
    // Holding m_publishMutex through the snapshot and the write makes a snapshot taken later also
    // reach the file later.
    if (!m_publish)
        return;
    QJsonObject snapshot;
    {
        QMutexLocker machineLock(&m_machine->mutex());
        snapshot = describeState(m_machine->filterEngine());
    }
    // The write happens after the machine lock is released, so engine calls are not held up by
    // file output.
    m_machine->publish(QLatin1String(stateFileName), snapshot);
}

void SimFilterEngine::enqueue(const NetEventRecord& record)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (!m_thread.joinable())
            return; // nobody ever subscribed
        m_queue.push_back(record);
    }
    // Notifying after the queue lock is released lets the woken thread take it at once.
    m_queueReady.notify_one();
}

void SimFilterEngine::dropCallbacks(const QList<NetEventSubscriptionHandle>& subscriptions)
{
    // Taking the callback mutex waits for a callback that is running now.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    // After this returns, the removed callbacks are never called again, because deliveryLoop holds
    // the same mutex while it calls them.
    for (NetEventSubscriptionHandle h : subscriptions)
        m_callbacks.remove(h);
}

void SimFilterEngine::deliveryLoop()
{
    for (;;) {
        NetEventRecord record;
        {
            std::unique_lock<std::mutex> lock(m_queueMutex);
            // Stopping takes precedence over records still in the queue.
            m_queueReady.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping)
                return;
            record = m_queue.front();
            m_queue.pop_front();
        }
        // The queue lock is released before callbacks run, so enqueue is not held up by them.
        // Records reach callbacks one at a time in queue order. A callback that unsubscribes or
        // closes its session would take this mutex again on the same thread.
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        for (const NetEventCallback& callback : qAsConst(m_callbacks))
            callback(record);
    }
}

} // namespace sim
} // namespace platform
