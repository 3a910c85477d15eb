/*
 * Builds byte payloads for simulated kernel trace events (network, process, thread) and describes
 * them with property schemas, so a consumer can find a field by name. Each builder appends fields
 * in exactly the order its schema lists them: integers little-endian, addresses and ports in
 * network order, strings null-terminated. schema() picks the property list from provider, opcode
 * and version. locate() walks that list over the payload, sizing each property from its type and
 * the bytes present, to find where a named property lies.
 */
#include "platform/sim/KernelEvents.h"

#include <QtEndian>

#include <cstring>

#include "platform/sim/SimSecurityIdentifiers.h"

namespace platform {
namespace sim {
namespace KernelEvents {

namespace {
// Results of locate(): the first when there is no schema or no property of that name, the second
// when the payload ends inside a property before the search finishes.
constexpr quint32 errorNotFound = 1168;
constexpr quint32 errorInvalidEventData = 15005;

void append32(QByteArray& data, quint32 value)
{
    char bytes[4];
    qToLittleEndian<quint32>(value, bytes);
    data.append(bytes, 4);
}

void append64(QByteArray& data, quint64 value)
{
    char bytes[8];
    qToLittleEndian<quint64>(value, bytes);
    data.append(bytes, 8);
}

void appendAddress(QByteArray& data, const QHostAddress& address)
{
    // IPv6 addresses go in as their 16 raw bytes and any other address as a 4-byte value in
    // network order, matching the 16-byte binary and 32-bit address properties of the two network
    // schemas.
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        data.append(reinterpret_cast<const char*>(bytes.c), 16);
    } else {
        char bytes[4];
        qToBigEndian<quint32>(address.toIPv4Address(), bytes);
        data.append(bytes, 4);
    }
}

void appendPort(QByteArray& data, quint16 port)
{
    char bytes[2];
    qToBigEndian<quint16>(port, bytes);
    data.append(bytes, 2);
}

void appendWide(QByteArray& data, const QString& text)
{
    // Writes UTF-16 little-endian units then a two-byte terminator: "ab" becomes 61 00 62 00 00
    // 00, which is what the Unicode-string case of propertySize scans for.
    for (const QChar c : text) {
        const quint16 u = c.unicode();
        data.append(char(u & 0xff)).append(char(u >> 8));
    }
    data.append(2, '\0');
}

EventPropertyInfo prop(const char* name, quint16 inType, quint16 outType = OutTypeNull, quint16 length = 0)
{
    return EventPropertyInfo{QLatin1String(name), inType, outType, length};
}

const QVector<EventPropertyInfo>& processSchema(bool withPackage)
{
    static const QVector<EventPropertyInfo> v3 = {
        prop("UniqueProcessKey", InTypePointer), prop("ProcessId", InTypeUInt32),
        prop("ParentId", InTypeUInt32),          prop("SessionId", InTypeUInt32),
        prop("ExitStatus", InTypeUInt32),        prop("DirectoryTableBase", InTypePointer),
        prop("UserSID", InTypeWbemSid),          prop("ImageFileName", InTypeAnsiString),
        prop("CommandLine", InTypeUnicodeString)};
    // Version 4 is version 3 with Flags inserted before UserSID and the two package strings
    // appended, twelve properties against nine; process() writes the extra fields at those same
    // places when withPackage is set.
    static const QVector<EventPropertyInfo> v4 = [] {
        QVector<EventPropertyInfo> p = v3;
        p.insert(6, prop("Flags", InTypeUInt32));
        p.append(prop("PackageFullName", InTypeUnicodeString));
        p.append(prop("ApplicationId", InTypeUnicodeString));
        return p;
    }();
    return withPackage ? v4 : v3;
}

const QVector<EventPropertyInfo>& threadSchema()
{
    // Two 32-bit ids, seven pointers, a 32-bit tag and four single bytes: with 8-byte pointers,
    // the 72 bytes thread() writes.
    static const QVector<EventPropertyInfo> v = {
        prop("ProcessId", InTypeUInt32),      prop("TThreadId", InTypeUInt32),
        prop("StackBase", InTypePointer),     prop("StackLimit", InTypePointer),
        prop("UserStackBase", InTypePointer), prop("UserStackLimit", InTypePointer),
        prop("Affinity", InTypePointer),      prop("Win32StartAddr", InTypePointer),
        prop("TebBase", InTypePointer),       prop("SubProcessTag", InTypeUInt32),
        prop("BasePriority", InTypeUInt8),    prop("PagePriority", InTypeUInt8),
        prop("IoPriority", InTypeUInt8),      prop("ThreadFlags", InTypeUInt8)};
    return v;
}

const QVector<EventPropertyInfo>& networkSchema(bool ipv6)
{
    // The two layouts differ only in the addresses, a 32-bit value or a 16-byte binary, giving
    // 32-byte and 56-byte payloads with 8-byte pointers.
    static const QVector<EventPropertyInfo> v4 = {prop("PID", InTypeUInt32),
                                                  prop("size", InTypeUInt32),
                                                  prop("daddr", InTypeUInt32, OutTypeIpv4),
                                                  prop("saddr", InTypeUInt32, OutTypeIpv4),
                                                  prop("dport", InTypeUInt16, OutTypePort),
                                                  prop("sport", InTypeUInt16, OutTypePort),
                                                  prop("seqnum", InTypeUInt32),
                                                  prop("connid", InTypePointer)};
    static const QVector<EventPropertyInfo> v6 = {prop("PID", InTypeUInt32),
                                                  prop("size", InTypeUInt32),
                                                  prop("daddr", InTypeBinary, OutTypeIpv6, 16),
                                                  prop("saddr", InTypeBinary, OutTypeIpv6, 16),
                                                  prop("dport", InTypeUInt16, OutTypePort),
                                                  prop("sport", InTypeUInt16, OutTypePort),
                                                  prop("seqnum", InTypeUInt32),
                                                  prop("connid", InTypePointer)};
    return ipv6 ? v6 : v4;
}

int pointerSize(const EventRecord& record)
{
    return (record.flags & EventHeader32BitHeader) ? 4 : 8;
}

// Size of the property at offset, or -1 when the payload ends inside it.
int propertySize(const EventRecord& record, const EventPropertyInfo& p, int offset)
{
    const QByteArray& data = record.userData;
    // Every size found is checked against the bytes left, so a property running past the payload
    // yields -1, as do types the switch does not know.
    const int left = data.size() - offset;
    int size = -1;
    switch (p.inType) {
    case InTypeUInt8:
        size = 1;
        break;
    case InTypeUInt16:
        size = 2;
        break;
    case InTypeUInt32:
    case InTypeHexInt32:
        size = 4;
        break;
    case InTypeUInt64:
        size = 8;
        break;
    case InTypePointer:
        size = pointerSize(record);
        break;
    case InTypeBinary:
        size = p.length;
        break;
    case InTypeAnsiString: {
        // The size includes the terminating zero; with no zero after offset it stays -1.
        const int end = data.indexOf('\0', offset);
        size = end < 0 ? -1 : end - offset + 1;
        break;
    }
    case InTypeUnicodeString:
        // Scans aligned two-byte units from offset for a zero pair, so zero bytes straddling two
        // units do not end the string; the size includes the terminator.
        for (int i = offset; i + 1 < data.size(); i += 2) {
            if (data.at(i) == 0 && data.at(i + 1) == 0) {
                size = i - offset + 2;
                break;
            }
        }
        break;
    case InTypeWbemSid: {
        // A zero first pointer means no SID and the property is that pointer alone. Otherwise two
        // pointer-sized fields precede the binary SID, whose second byte, the sub-authority count,
        // sets its length: with 8-byte pointers and two sub-authorities it is 8 + 8 + 8 + 4 * 2 =
        // 32 bytes.
        const int ptr = pointerSize(record);
        if (left < ptr)
            return -1;
        quint64 first = 0;
        std::memcpy(&first, data.constData() + offset, size_t(ptr));
        if (first == 0) {
            size = ptr;
        } else if (left >= 2 * ptr + 8) {
            size = 2 * ptr + 8 + 4 * quint8(data.at(offset + 2 * ptr + 1));
        }
        break;
    }
    default:
        break;
    }
    return size < 0 || size > left ? -1 : size;
}
} // namespace

EventRecord network(const QUuid& provider, quint8 opcode, quint32 pid, quint32 size, const QHostAddress& daddr,
                    const QHostAddress& saddr, quint16 dport, quint16 sport)
{
    // The header's processId is not the pid argument; the pid travels in the payload's PID field.
    EventRecord r;
    r.providerId = provider;
    r.opcode = opcode;
    r.version = 2;
    r.flags = EventHeader64BitHeader;
    r.processId = 0xffffffff;
    QByteArray& d = r.userData;
    d.reserve(64);
    append32(d, pid);
    append32(d, size);
    appendAddress(d, daddr);
    appendAddress(d, saddr);
    appendPort(d, dport);
    appendPort(d, sport);
    append32(d, 0);
    append64(d, 0);
    return r;
}

EventRecord tcp(NetOperation operation, quint32 pid, quint32 size, const QHostAddress& local, quint16 localPort,
                const QHostAddress& remote, quint16 remotePort)
{
    // IPv6 opcodes are the IPv4 ones plus 16, chosen from the local address: NetSend (10) on IPv6
    // gives 26, which schema() maps to the IPv6 layout. TCP always puts the remote end in the
    // destination fields.
    const quint8 opcode = quint8(operation + (local.protocol() == QAbstractSocket::IPv6Protocol ? 16 : 0));
    return network(KernelProviders::TcpIp, opcode, pid, size, remote, local, remotePort, localPort);
}

EventRecord udp(NetOperation operation, quint32 pid, quint32 size, const QHostAddress& local, quint16 localPort,
                const QHostAddress& remote, quint16 remotePort)
{
    const quint8 opcode = quint8(operation + (local.protocol() == QAbstractSocket::IPv6Protocol ? 16 : 0));
    // Only a UDP receive puts the local end in the destination fields.
    if (operation == NetReceive)
        return network(KernelProviders::UdpIp, opcode, pid, size, local, remote, localPort, remotePort);
    return network(KernelProviders::UdpIp, opcode, pid, size, remote, local, remotePort, localPort);
}

EventRecord process(quint8 opcode, const SimProcess& p, bool withPackage)
{
    EventRecord r;
    r.providerId = KernelProviders::Process;
    r.opcode = opcode;
    r.version = withPackage ? 4 : 3;
    r.flags = EventHeader64BitHeader;
    r.processId = p.pid;
    QByteArray& d = r.userData;
    // UniqueProcessKey and DirectoryTableBase are offset by the pid so each process gets distinct
    // values; ExitStatus is zero only on an end record.
    append64(d, 0xffffe00000000000ULL + p.pid);
    append32(d, p.pid);
    append32(d, p.parentPid);
    append32(d, 1);
    append32(d, opcode == OpEnd ? 0 : 259);
    append64(d, 0x1aa000ULL + p.pid * 0x1000ULL);
    if (withPackage)
        append32(d, 0);
    // The token user: pointer to the SID and attributes, then the SID.
    const QByteArray sid = sidToBinary(p.userSid);
    // A SID that gives no binary form is written as a single zero pointer, which propertySize
    // sizes as one pointer.
    if (sid.isEmpty()) {
        append64(d, 0);
    } else {
        // A non-zero pointer, a zero field filling the second pointer slot, then the SID: the two
        // pointer-sized fields propertySize expects.
        append64(d, 0xffffc00000001000ULL);
        append64(d, 0);
        d.append(sid);
    }
    d.append(p.imageFileName.toLatin1()).append('\0');
    appendWide(d, p.commandLine);
    if (withPackage) {
        appendWide(d, p.packageFullName);
        appendWide(d, p.applicationId);
    }
    return r;
}

EventRecord thread(quint8 opcode, quint32 pid, const SimThread& t)
{
    EventRecord r;
    r.providerId = KernelProviders::Thread;
    r.opcode = opcode;
    r.version = 3;
    r.flags = EventHeader64BitHeader;
    r.processId = pid;
    r.threadId = t.tid;
    QByteArray& d = r.userData;
    append32(d, pid);
    append32(d, t.tid);
    for (int i = 0; i < 6; ++i)
        append64(d, 0x7ff000000000ULL + quint64(t.tid) * 0x10000ULL + quint64(i) * 0x100ULL);
    append64(d, t.tebBase);
    append32(d, t.serviceTag);
    d.append(char(8)).append(char(5)).append(char(2)).append(char(0));
    return r;
}

bool schema(const EventRecord& record, TraceEventInformation* info)
{
    const QVector<EventPropertyInfo>* properties = nullptr;
    // Process and thread records have schemas only for opcodes 1 to 4; network records only for 10
    // to 13 (IPv4) and 26 to 29 (IPv6). Anything else has none.
    if (record.providerId == KernelProviders::Process && record.opcode >= OpStart && record.opcode <= OpDcEnd)
        properties = &processSchema(record.version >= 4);
    else if (record.providerId == KernelProviders::Thread && record.opcode >= OpStart && record.opcode <= OpDcEnd)
        properties = &threadSchema();
    else if ((record.providerId == KernelProviders::TcpIp || record.providerId == KernelProviders::UdpIp) &&
             ((record.opcode >= 10 && record.opcode <= 13) || (record.opcode >= 26 && record.opcode <= 29)))
        properties = &networkSchema(record.opcode >= 26);
    if (!properties)
        return false;
    info->providerId = record.providerId;
    info->decodingSource = DecodingSourceWbem;
    info->properties = *properties;
    return true;
}

quint32 locate(const EventRecord& record, const QString& name, int* offset, int* size)
{
    TraceEventInformation info;
    if (!schema(record, &info))
        return errorNotFound;
    int at = 0;
    // Properties lie back to back, so each offset is the sum of the sizes before it: in an IPv4
    // network record saddr follows PID, size and daddr at offset 12, size 4. If any property up to
    // and including the one sought cannot be sized, the invalid-data code is returned instead of
    // not-found.
    for (const EventPropertyInfo& p : info.properties) {
        const int length = propertySize(record, p, at);
        if (length < 0)
            return errorInvalidEventData;
        if (p.name == name) {
            *offset = at;
            *size = length;
            return 0;
        }
        at += length;
    }
    return errorNotFound;
}

} // namespace KernelEvents
} // namespace sim
} // namespace platform
