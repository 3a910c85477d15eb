#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QString>

namespace ServiceControl {

// Reads a text or byte string as QDataStream writes it, but first checks its declared length against the bytes
// left in the frame: a forged length ends the read (ReadPastEnd, a null value) before anything is allocated for
// it, where QDataStream itself would allocate up to megabytes and only then find the bytes missing.
template <typename T> struct BoundedRead
{
    T& value;
};

inline BoundedRead<QString> bounded(QString& value)
{
    return {value};
}

inline BoundedRead<QByteArray> bounded(QByteArray& value)
{
    return {value};
}

QDataStream& operator>>(QDataStream& in, BoundedRead<QString> read);
QDataStream& operator>>(QDataStream& in, BoundedRead<QByteArray> read);

} // namespace ServiceControl
