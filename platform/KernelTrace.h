#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <QVector>

namespace platform {

using TraceHandle = quint64;
// What openTrace returns when no consumer could be opened.
constexpr TraceHandle InvalidProcessTraceHandle = ~TraceHandle(0);

enum TraceError : quint32 {
    TraceSuccess = 0,
    TraceAccessDenied = 5,
    TraceNotEnoughMemory = 8,
    TraceOutOfMemory = 14,
    TraceInvalidParameter = 87,
    TraceInsufficientBuffer = 122,
    TraceAlreadyExists = 183,
    TraceNotFound = 1168,
    TraceCancelled = 1223,
    TraceInstanceNotFound = 4201,
};

enum TraceControlCode : quint32 {
    TraceControlQuery = 0,
    TraceControlStop = 1,
    TraceControlUpdate = 2,
    TraceControlFlush = 3,
};

// Published identifiers of the kernel's event classes.
namespace KernelProviders {
const QUuid TcpIp(0x9a280ac0, 0xc8e0, 0x11d1, 0x84, 0xe2, 0x00, 0xc0, 0x4f, 0xb9, 0x98, 0xa2);
const QUuid UdpIp(0xbf3a50c5, 0xa9c9, 0x4988, 0xa0, 0x05, 0x2d, 0xf0, 0xb7, 0xc8, 0x0f, 0x80);
const QUuid Thread(0x3d6fa8d1, 0xfe05, 0x11d0, 0x9d, 0xda, 0x00, 0xc0, 0x4f, 0xd7, 0xba, 0x7c);
const QUuid Process(0x3d6fa8d0, 0xfe05, 0x11d0, 0x9d, 0xda, 0x00, 0xc0, 0x4f, 0xd7, 0xba, 0x7c);
const QUuid SystemTraceControl(0x9e814aad, 0x3204, 0x11d2, 0x9a, 0x82, 0x00, 0x60, 0x08, 0xa8, 0x69, 0x39);
} // namespace KernelProviders

// Session flags and modes.
enum TraceFlags : quint32 {
    WnodeFlagTracedGuid = 0x00020000,
    TraceRealTimeMode = 0x00000100,
    TraceSystemLoggerMode = 0x02000000,
    TraceFlagProcess = 0x00000001,
    TraceFlagThread = 0x00000002,
    TraceFlagNetworkTcpip = 0x00010000,
    ProcessTraceModeRealTime = 0x00000100,
    ProcessTraceModeEventRecord = 0x10000000,
};

// Size of the fixed part of a session properties block; the logger name follows it.
constexpr quint32 TracePropertiesFixedSize = 120;

// The properties of a trace session, as given to start, update and stop.
struct TraceProperties
{
    quint32 bufferSize = 0; // size of the whole block: fixed part and the logger name
    QUuid guid;
    quint32 clientContext = 0;
    quint32 wnodeFlags = 0;
    quint32 bufferSizeKb = 0;
    quint32 minimumBuffers = 0;
    quint32 maximumBuffers = 0;
    quint32 logFileMode = 0;
    quint32 flushTimer = 0; // seconds
    quint32 enableFlags = 0;
    quint32 logFileNameOffset = 0;
    quint32 loggerNameOffset = 0;
    QString loggerName; // written by the system behind the fixed part
};

// Event header flags.
enum EventHeaderFlags : quint16 {
    EventHeader32BitHeader = 0x0020,
    EventHeader64BitHeader = 0x0040,
};

// One event delivered to a consumer: header fields and the raw payload.
struct EventRecord
{
    QUuid providerId;
    quint8 opcode = 0;
    quint8 version = 0;
    quint16 flags = 0;
    quint32 processId = 0;
    quint32 threadId = 0;
    qint64 timeStamp = 0;
    QByteArray userData;
    void* userContext = nullptr; // the consumer's context
};

struct TraceLogFile;
// Called for every event, on the thread that runs processTrace.
using EventRecordCallback = void (*)(const EventRecord& record);
// Called once per delivered buffer; true lets processTrace go on after that buffer, false makes it return
// 0 once the buffer's events are delivered. May be called on a thread of the platform.
using BufferCallback = bool (*)(const TraceLogFile& logFile);

// What a consumer asks for.
struct TraceLogFile
{
    QString loggerName;
    quint32 processTraceMode = 0;
    EventRecordCallback eventRecordCallback = nullptr;
    BufferCallback bufferCallback = nullptr;
    void* context = nullptr;
};

// How an event's schema is known.
enum DecodingSource : quint32 {
    DecodingSourceXmlFile = 0,
    DecodingSourceWbem = 1,
    DecodingSourceWpp = 2,
    DecodingSourceTlg = 3,
    DecodingSourceMax = 4,
};

// Property in-types and out-types the decoding uses.
enum PropertyInType : quint16 {
    InTypeUnicodeString = 1,
    InTypeAnsiString = 2,
    InTypeUInt8 = 4,
    InTypeUInt16 = 6,
    InTypeUInt32 = 8,
    InTypeUInt64 = 10,
    InTypeBinary = 14,
    InTypePointer = 16,
    InTypeHexInt32 = 20,
    InTypeWbemSid = 310,
};
enum PropertyOutType : quint16 {
    OutTypeNull = 0,
    OutTypeString = 1,
    OutTypeIpv4 = 12,
    OutTypeIpv6 = 24,
    OutTypePort = 25,
};

struct EventPropertyInfo
{
    QString name;
    quint16 inType = 0;
    quint16 outType = 0;
    quint16 length = 0; // fixed length of binary properties
};

// The schema of one event.
struct TraceEventInformation
{
    QUuid providerId;
    quint32 decodingSource = DecodingSourceMax;
    QVector<EventPropertyInfo> properties;
};

// Real-time tracing of the kernel's process, thread and network events, with the schema decoding of
// events. Codes: 0 or an error code. Callbacks as documented at their types; the consumer's buffers are
// flushed at least every properties.flushTimer seconds while events are pending.
class KernelTrace
{
public:
    virtual ~KernelTrace();

    // Starts a session; 183 when a session of that name runs already (*handle untouched).
    virtual quint32 startTrace(TraceHandle* handle, const QString& name, TraceProperties* properties) = 0;
    // Queries, updates, flushes or stops a session, by handle or (handle 0) by name.
    virtual quint32 controlTrace(TraceHandle handle, const QString& name, TraceProperties* properties,
                                 quint32 control) = 0;
    // Opens a consumer of the named real-time session; InvalidProcessTraceHandle on failure.
    virtual TraceHandle openTrace(TraceLogFile* logFile) = 0;
    // Delivers the consumers' events on the calling thread until a buffer callback says stop (returns 0),
    // the consumer is closed (1223) or its session ends (4201). May be called again on the same handle.
    virtual quint32 processTrace(const TraceHandle* handles, quint32 count) = 0;
    // Closes a consumer; a processTrace running on it returns. Any thread.
    virtual quint32 closeTrace(TraceHandle handle) = 0;

    // Schema of the event. With info == nullptr or *size too small: 122 and *size set.
    virtual quint32 getEventInformation(const EventRecord& record, TraceEventInformation* info, quint32* size) = 0;
    // Size in bytes of a named top-level property of the event.
    virtual quint32 getPropertySize(const EventRecord& record, const QString& name, quint32* size) = 0;
    // Copies the property into buffer; 122 when it does not fit.
    virtual quint32 getProperty(const EventRecord& record, const QString& name, quint32 bufferSize, void* buffer) = 0;
};

} // namespace platform
