/*
 * Fetches the schema of one trace event record through the platform kernel-trace API and reads
 * named properties from that record. The constructor asks for the schema in two calls; when either
 * fails, m_info stays null and every reader returns 0 or an empty string. Property names map to
 * schema indices through one cache keyed by provider id, shared by all instances. Readers go
 * through sizeOf, which resolves the index and asks for the size, and then readProperty, which
 * checks the caller's capacity before copying.
 */
#include "service/Trace/TraceEventInfo.h"

#include <QHash>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <map>
#include <new>

#include "logging/Logging.h"
#include "platform/Platform.h"

namespace {
// Provider identifiers ordered by Data1, Data2, Data3, then the eight bytes of Data4.
struct GuidLess
{
    // std::map needs a strict weak ordering: equal identifiers compare false both ways, so each
    // provider gets exactly one cache entry.
    bool operator()(const QUuid& a, const QUuid& b) const
    {
        if (a.data1 != b.data1)
            return a.data1 < b.data1;
        if (a.data2 != b.data2)
            return a.data2 < b.data2;
        if (a.data3 != b.data3)
            return a.data3 < b.data3;
        for (int i = 0; i < 8; ++i) {
            if (a.data4[i] != b.data4[i])
                return a.data4[i] < b.data4[i];
        }
        return false;
    }
};

using PropertyIndexCache = std::map<QUuid, QHash<QString, quint16>, GuidLess>;

// A function-local static, built on first use and shared by every instance. The shown code only
// adds to it.
PropertyIndexCache& propertyIndexCache()
{
    static PropertyIndexCache cache;
    return cache;
}

// sizeOf rejects this value by comparing it with the schema's property count.
constexpr quint16 notFound = 0xFFFF;
} // namespace

TraceEventInfo::TraceEventInfo(const platform::EventRecord& record) : m_record(&record)
{
    platform::KernelTrace& trace = platform::current().kernelTrace();
    quint32 size = 0;
    // With no buffer the call only reports the size needed, so an insufficient-buffer status is
    // the expected answer before the allocation and the second call.
    quint32 status = trace.getEventInformation(record, nullptr, &size);
    if (status == platform::TraceInsufficientBuffer) {
        // nothrow turns an allocation failure into the out-of-memory status instead of an
        // exception.
        m_info.reset(new (std::nothrow) platform::TraceEventInformation);
        if (!m_info) {
            std::printf("Failed to allocate memory for event info (size=%lu).\n", static_cast<unsigned long>(size));
            status = platform::TraceOutOfMemory;
        } else {
            status = trace.getEventInformation(record, m_info.get(), &size);
        }
    }
    // Any nonzero status discards the structure, and a null m_info is what decodingSource and
    // every reader test.
    if (status != 0) {
        std::printf("TdhGetEventInformation failed with 0x%x.\n", status);
        std::fflush(stdout);
        m_info.reset();
        qCDebug(lcTrace) << "Error in GetEventInformation";
    }
}

TraceEventInfo::~TraceEventInfo() = default;

quint32 TraceEventInfo::decodingSource() const
{
    return m_info ? m_info->decodingSource : quint32(platform::DecodingSourceMax);
}

quint16 TraceEventInfo::propertyIndex(const QString& name)
{
    // operator[] creates an empty name table on a provider's first lookup.
    QHash<QString, quint16>& names = propertyIndexCache()[m_record->providerId];
    auto it = names.constFind(name);
    // A cached index is used only while it names the same property in this event's schema: events of one
    // provider with another schema version place their properties elsewhere.
    if (it != names.constEnd() &&
        (!m_info || (*it < m_info->properties.size() && m_info->properties.at(*it).name == name)))
        return *it;
    // On a miss every name of this schema is inserted again, refreshing stale indices. Names known
    // only from other schema versions remain.
    if (m_info) {
        for (int i = 0; i < m_info->properties.size(); ++i)
            names.insert(m_info->properties.at(i).name, quint16(i));
    }
    it = names.constFind(name);
    if (it == names.constEnd())
        qCWarning(lcTrace) << "Property not found" << name;
    qCDebug(lcTrace).noquote() << m_record->providerId.toString() << "Available properties"
                               << QLatin1Char('(') + QStringList(names.keys()).join(QStringLiteral(", ")) +
                                      QLatin1Char(')');
    return it == names.constEnd() ? notFound : *it;
}

bool TraceEventInfo::sizeOf(const QString& name, quint32* size)
{
    if (!m_info)
        return false;
    const quint16 index = propertyIndex(name);
    const int count = m_info->properties.size();
    // This also catches notFound and an index cached from another schema version when m_info is
    // present.
    if (index >= count) {
        qCWarning(lcTrace) << "Trying to read a non-existent propety (index =" << index << ", max =" << count << ")";
        return false;
    }
    const platform::EventPropertyInfo& property = m_info->properties.at(index);
    if (property.inType == platform::InTypeBinary && property.outType == platform::OutTypeIpv6) {
        std::printf("The event contains an IPv6 address. Skipping event.\n");
        std::fflush(stdout);
        return false;
    }
    const quint32 status = platform::current().kernelTrace().getPropertySize(*m_record, property.name, size);
    if (status != 0) {
        qCWarning(lcTrace).noquote() << "TdhGetPropertySize failed with " << status;
        return false;
    }
    return true;
}

quint32 TraceEventInfo::propertySize(const QString& name)
{
    quint32 size = 0;
    return sizeOf(name, &size) ? size : 0;
}

quint32 TraceEventInfo::readProperty(const QString& name, void* buffer, quint32 capacity)
{
    quint32 size = 0;
    if (!sizeOf(name, &size))
        return 0;
    // A property larger than capacity is not partly read. It returns 0, the same value as a failed
    // read.
    if (size > capacity) {
        qCDebug(lcTrace) << "Not enough memory to store property," << name.left(10) << size << "bytes needed, "
                         << capacity << "available";
        return 0;
    }
    const QString& propertyName = m_info->properties.at(propertyIndex(name)).name;
    const quint32 status = platform::current().kernelTrace().getProperty(*m_record, propertyName, size, buffer);
    if (status != 0) {
        qCWarning(lcTrace) << "TdhGetProperty failed" << status;
        return 0;
    }
    return size;
}

QString TraceEventInfo::readWideString(const QString& name)
{
    const quint32 size = propertySize(name);
    if (size == 0)
        return QString();
    // size is in bytes, so size/2 UTF-16 units plus a zero unit are allocated: 10 bytes give 6
    // units, 5 for the data and one that ends the text even without a terminator in the property.
    QVector<char16_t> buffer(int(size / 2) + 1, 0);
    if (readProperty(name, buffer.data(), size) == 0)
        return QString();
    return QString::fromUtf16(buffer.constData());
}

QString TraceEventInfo::readAnsiString(const QString& name)
{
    const quint32 size = propertySize(name);
    if (size == 0)
        return QString();
    // Only size bytes are read, so the extra zero byte stays and ends the text, which is then
    // taken as Latin-1.
    QByteArray buffer(int(size) + 1, '\0');
    if (readProperty(name, buffer.data(), size) == 0)
        return QString();
    return QString::fromLatin1(buffer.constData());
}
