#include "common/WireText.h"

#include <QIODevice>
#include <QtEndian>

namespace ServiceControl {

namespace {

// True when the length field ahead announces no more bytes than the stream still holds (or a null value).
bool declaredLengthFits(QDataStream& in)
{
    QIODevice* device = in.device();
    if (!device)
        return true;
    const QByteArray head = device->peek(4);
    if (head.size() < 4)
        return true; // the length itself is missing: QDataStream reports it
    const quint32 length = in.byteOrder() == QDataStream::BigEndian ? qFromBigEndian<quint32>(head.constData())
                                                                    : qFromLittleEndian<quint32>(head.constData());
    return length == 0xffffffffu || qint64(length) <= device->bytesAvailable() - 4;
}

template <typename T> QDataStream& readBounded(QDataStream& in, T& value)
{
    if (in.status() == QDataStream::Ok && !declaredLengthFits(in)) {
        value = T();
        in.skipRawData(4);
        in.setStatus(QDataStream::ReadPastEnd);
        return in;
    }
    return in >> value;
}

} // namespace

QDataStream& operator>>(QDataStream& in, BoundedRead<QString> read)
{
    return readBounded(in, read.value);
}

QDataStream& operator>>(QDataStream& in, BoundedRead<QByteArray> read)
{
    return readBounded(in, read.value);
}

} // namespace ServiceControl
