#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace platform {

// Result codes of the filtering engine. 0 is success; the others are platform codes, logged in hexadecimal.
enum FilterEngineError : quint32 {
    FilterEngineSuccess = 0,
    FilterEngineFileNotFound = 2,            // the application file does not exist
    FilterEngineInvalidHandle = 6,           // no open session with this handle
    FilterEngineFilterNotFound = 0x80320003, // no filter with this id
    FilterEngineLayerNotFound = 0x80320004,  // unknown layer
    FilterEngineSubLayerNotFound = 0x80320007,
    FilterEngineNotFound = 0x80320008,          // no such subscription or object
    FilterEngineAlreadyExists = 0x80320009,     // a sublayer with this key exists
    FilterEngineInUse = 0x8032000A,             // the sublayer still holds filters
    FilterEngineTypeMismatch = 0x80320025,      // a condition value of the wrong type for its field or match
    FilterEngineConditionNotFound = 0x80320026, // the layer has no such field
    FilterEngineInvalidParameter = 0x80070057,
};

// Connection-authorisation layers where application filters apply.
enum class FilterLayer : quint16 {
    AleAuthConnectV4 = 1,
    AleAuthConnectV6 = 2,
    AleAuthListenV4 = 3,
    AleAuthListenV6 = 4,
    AleAuthRecvAcceptV4 = 5,
    AleAuthRecvAcceptV6 = 6,
};

// What a condition looks at in a classified connection attempt.
enum class FilterField {
    AleAppId,       // application identifier (byte blob, see appIdFromFileName)
    Flags,          // classification flags (32-bit, FilterFlag values)
    AlePackageId,   // app container of the application (binary security identifier)
    IpLocalAddress, // IPv4: 32-bit value in host order; IPv6: 16 bytes
    IpLocalPort,    // 16-bit
    IpRemoteAddress,
    IpRemotePort,
};

enum class FilterMatch {
    Equal,
    FlagsAllSet,
    FlagsAnySet,
    FlagsNoneSet,
};

// Classification flags of a connection attempt.
enum FilterFlag : quint32 {
    FilterFlagIsLoopback = 0x00000001,
};

// A typed value of a condition or a weight.
struct FilterValue
{
    enum Type { Empty, UInt8, UInt16, UInt32, UInt64, ByteBlob, Sid, ByteArray16 };

    Type type = Empty;
    quint64 number = 0; // UInt8 to UInt64
    QByteArray bytes;   // ByteBlob, Sid, ByteArray16

    static FilterValue uint8(quint8 v) { return FilterValue{UInt8, v, {}}; }
    static FilterValue uint16(quint16 v) { return FilterValue{UInt16, v, {}}; }
    static FilterValue uint32(quint32 v) { return FilterValue{UInt32, v, {}}; }
    static FilterValue uint64(quint64 v) { return FilterValue{UInt64, v, {}}; }
    static FilterValue blob(const QByteArray& b) { return FilterValue{ByteBlob, 0, b}; }
    static FilterValue sid(const QByteArray& b) { return FilterValue{Sid, 0, b}; }
    static FilterValue array16(const QByteArray& b) { return FilterValue{ByteArray16, 0, b}; }

    bool operator==(const FilterValue& o) const { return type == o.type && number == o.number && bytes == o.bytes; }
};

struct FilterCondition
{
    FilterField field = FilterField::AleAppId;
    FilterMatch match = FilterMatch::Equal;
    FilterValue value;

    bool operator==(const FilterCondition& o) const { return field == o.field && match == o.match && value == o.value; }
};

enum class FilterAction { Block, Permit };

// One filter as added. Conditions on different fields must all match; conditions on the same field match
// when any of them does. A null subLayerKey places the filter in the engine's default sublayer. The weight
// is a UInt8 weight range (0 to 15, higher ranks first), a UInt64 exact weight, or Empty (lowest).
struct FilterDescription
{
    QString displayName;
    QString description;
    quint32 flags = 0;
    FilterLayer layer = FilterLayer::AleAuthConnectV4;
    QUuid subLayerKey;
    FilterValue weight;
    QList<FilterCondition> conditions;
    FilterAction action = FilterAction::Block;
};

struct SubLayerDescription
{
    QUuid key;
    QString displayName;
    QString description;
    quint32 flags = 0;
    quint16 weight = 0;
};

// A management session. Without the dynamic flag, objects it adds outlive it until they are deleted.
struct SessionDescription
{
    enum Flag : quint32 { Dynamic = 0x1 };

    QString displayName;
    QString description;
    quint32 flags = 0;
};

enum class EngineOption {
    CollectNetEvents, // UInt32 0 or 1: record dropped and allowed connections for net-event subscribers
};

// A network event reported to subscribers.
struct NetEventRecord
{
    enum Type : quint32 {
        IkeExtMmFailure = 0,
        IkeExtQmFailure = 1,
        IkeExtEmFailure = 2,
        ClassifyDrop = 3,
        IpsecKernelDrop = 4,
        IpsecDospDrop = 5,
        ClassifyAllow = 6,
        CapabilityDrop = 7,
        CapabilityAllow = 8,
        ClassifyDropMac = 9,
    };

    quint32 type = ClassifyDrop;
    quint32 ipVersion = 0; // 4, 6, or 0 when the event carries no addresses
    QHostAddress localAddress;
    QHostAddress remoteAddress;
    quint16 localPort = 0;
    quint16 remotePort = 0;
    QByteArray appId;  // the application identifier: UTF-16 text ending with a 0 character
    QByteArray userId; // binary security identifier of the user, empty when unknown
    // ClassifyDrop only: the layer (FilterLayer value) and the filter that decided.
    quint16 layerId = 0;
    quint64 filterId = 0;
};

using FilterEngineHandle = quint64;         // 0: no session
using NetEventSubscriptionHandle = quint64; // 0: no subscription
using NetEventCallback = std::function<void(const NetEventRecord&)>;

// The system's filtering engine: sessions, sublayers and filters that permit or block connection attempts
// per application. Every operation returns 0 or a platform error code (FilterEngineError and others).
// Handles and filter ids are owned by the caller until closed or deleted. Net-event callbacks arrive on a
// thread of the platform, never on the caller's; unsubscribe returns once no callback of that
// subscription runs any more, so it must not be called from inside the callback.
class FilterEngine
{
public:
    virtual ~FilterEngine();

    virtual quint32 openEngine(const SessionDescription& session, FilterEngineHandle* handle) = 0;
    virtual quint32 setEngineOption(FilterEngineHandle handle, EngineOption option, const FilterValue& value) = 0;
    // Closes the session; its subscriptions end with it.
    virtual quint32 closeEngine(FilterEngineHandle handle) = 0;

    virtual quint32 subscribeNetEvents(FilterEngineHandle handle, const NetEventCallback& callback,
                                       NetEventSubscriptionHandle* subscription) = 0;
    virtual quint32 unsubscribeNetEvents(FilterEngineHandle handle, NetEventSubscriptionHandle subscription) = 0;

    // A new unique key for a sublayer.
    virtual quint32 createKey(QUuid* key) = 0;
    virtual quint32 addSubLayer(FilterEngineHandle handle, const SubLayerDescription& subLayer) = 0;
    // Fails with FilterEngineInUse while filters of the sublayer remain.
    virtual quint32 deleteSubLayerByKey(FilterEngineHandle handle, const QUuid& key) = 0;

    // Adds a filter; on success *id is its id (never 0).
    virtual quint32 addFilter(FilterEngineHandle handle, const FilterDescription& filter, quint64* id) = 0;
    virtual quint32 deleteFilterById(FilterEngineHandle handle, quint64 id) = 0;

    // The application identifier that AleAppId conditions compare, for an executable's full path.
    virtual quint32 appIdFromFileName(const QString& fileName, QByteArray* appId) = 0;
};

} // namespace platform
