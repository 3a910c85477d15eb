#include "platform/posix/BoundedRead.h"

#include <QtGlobal>

namespace boundedread {

QByteArray readAtMost(QIODevice& device, qint64 limit)
{
    const qint64 wanted = qMax<qint64>(limit, 0) + 1;
    QByteArray content;
    // The size a regular file announces is only a hint: it may grow or shrink while being read.
    if (!device.isSequential() && device.size() > 0)
        content.reserve(int(qMin<qint64>(device.size() + 1, wanted)));
    char chunk[65536];
    while (content.size() < wanted) {
        const qint64 n = device.read(chunk, qMin<qint64>(qint64(sizeof chunk), wanted - content.size()));
        if (n <= 0)
            break;
        content.append(chunk, int(n));
    }
    return content;
}

} // namespace boundedread
