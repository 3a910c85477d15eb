// The date-time encoder on values built from arbitrary fields, as a record's last activity may hold them: writing
// never crashes, and what is written always reads back (a value outside the wire's range goes as none).
#include <QBuffer>
#include <QDataStream>
#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/AppStats.h"
#include "common/ServiceControl.h"

namespace {

// Prints the reason and traps, so the fuzzer keeps the input.
[[noreturn]] void fail(const char* why)
{
    fprintf(stderr, "check failed: %s\n", why);
    __builtin_trap();
}

// Copies up to sizeof(T) bytes from the front and advances. On short input the remaining bytes of
// value stay zero, so any input, even an empty one, yields all four fields. Example: with 3 bytes
// left, a qint64 gets its first 3 bytes in memory order and size becomes 0.
template <typename T> T take(const uint8_t*& data, size_t& size)
{
    T value{};
    const size_t n = size < sizeof(T) ? size : sizeof(T);
    memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

// Invalid values are out of range. The year must be 1..9999, and the offset is bounded to ±64800
// seconds only for OffsetFromUTC.
bool inWireRange(const QDateTime& value)
{
    if (!value.isValid())
        return false;
    const int year = value.date().year();
    return year >= 1 && year <= 9999 &&
           (value.timeSpec() != Qt::OffsetFromUTC ||
            (value.offsetFromUtc() >= -18 * 3600 && value.offsetFromUtc() <= 18 * 3600));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t how = take<uint8_t>(data, size);
    const qint64 number = take<qint64>(data, size);
    const qint32 msecs = take<qint32>(data, size);
    const qint32 offset = take<qint32>(data, size);
    // how % 3 gives 0, 1 or 2, that is LocalTime, UTC or OffsetFromUTC.
    const Qt::TimeSpec timeSpec = Qt::TimeSpec(how % 3); // local, UTC, offset: never a zone looked up by name

    QDateTime value;
    // Bits from 2 up choose the constructor. Example: how = 9 gives spec 9 % 3 = 0 (local) and (9
    // >> 2) % 3 = 2, so fromSecsSinceEpoch.
    switch ((how >> 2) % 3) {
    case 0:
        value = QDateTime(QDate::fromJulianDay(number), QTime::fromMSecsSinceStartOfDay(msecs), timeSpec, offset);
        break;
    case 1:
        value = QDateTime::fromMSecsSinceEpoch(number, timeSpec, offset);
        break;
    default:
        value = QDateTime::fromSecsSinceEpoch(number, timeSpec, offset);
        break;
    }

    QByteArray bytes;
    {
        QBuffer device(&bytes);
        device.open(QIODevice::WriteOnly);
        QDataStream out(&device);
        ServiceControl::prepareStream(out);
        // The stream is written inside a scope, so the buffer is closed before bytes is read back.
        writeWireDateTime(out, value);
    }
    QDataStream in(bytes);
    ServiceControl::prepareStream(in);
    QDateTime decoded;
    // Whatever was written, null included, must read back with the stream still Ok.
    if (!readWireDateTime(in, &decoded) || in.status() != QDataStream::Ok)
        fail("the encoder wrote a date-time its receiver refuses");
    if (!in.atEnd())
        fail("the encoder wrote more than one date-time");
    if (!decoded.isNull() && !inWireRange(decoded))
        fail("a date-time out of range went on the wire");
    // Only in-range inputs must keep their instant; out-of-range ones need only read back as
    // something in range or null.
    if (inWireRange(value) && decoded.toMSecsSinceEpoch() != value.toMSecsSinceEpoch())
        fail("a date-time in range did not arrive as the same instant");
    return 0;
}
