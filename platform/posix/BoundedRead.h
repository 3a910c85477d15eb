#pragma once

#include <QByteArray>
#include <QIODevice>

namespace boundedread {

// Reads the device to its end, but never more than limit + 1 bytes, so that a caller sees a file that is (or grew)
// too large by the size of what came back. Memory follows what was read, not the limit: a small file held under a
// large limit takes a small buffer.
QByteArray readAtMost(QIODevice& device, qint64 limit);

} // namespace boundedread
