#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The two forms of a security identifier: text ("S-1-5-18") and binary (revision, count, 6-byte authority,
// 32-bit little-endian sub-authorities). Each returns an empty result for input that is not a SID.
QByteArray sidTextToBinary(const QString& text);
QString sidBinaryToText(const QByteArray& sid);

} // namespace platform
