/*
 * Converts security identifiers between the "S-1-..." text form and the binary layout, each
 * direction accepting only revision 1 with at most 15 sub-authorities and returning an empty
 * result for anything else. For valid input the two functions undo each other, except that a hex
 * authority below 2^32 comes back in decimal.
 */
#include "platform/SidFormat.h"

#include <QStringList>
#include <QtEndian>

namespace platform {

namespace {
constexpr int maxSubAuthorities = 15;
}

QByteArray sidTextToBinary(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() < 3 || parts.size() - 3 > maxSubAuthorities ||
        parts.at(0).compare(QLatin1String("S"), Qt::CaseInsensitive) != 0)
        return {};
    bool ok = false;
    const uint revision = parts.at(1).toUInt(&ok, 10);
    if (!ok || revision != 1)
        return {};
    const QString& authorityText = parts.at(2);
    const quint64 authority = authorityText.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                  ? authorityText.mid(2).toULongLong(&ok, 16)
                                  : authorityText.toULongLong(&ok, 10);
    if (!ok || authority >= (quint64(1) << 48))
        return {};
    // For "S-1-5-18" the buffer is 12 bytes, in hex 01 01 00 00 00 00 00 05 12 00 00 00: the
    // revision, one sub-authority, the authority big-endian, then 18 little-endian.
    QByteArray sid(8 + 4 * (parts.size() - 3), 0);
    sid[0] = char(1);
    sid[1] = char(parts.size() - 3);
    for (int i = 0; i < 6; ++i)
        sid[2 + i] = char((authority >> (8 * (5 - i))) & 0xff);
    for (int i = 3; i < parts.size(); ++i) {
        const uint sub = parts.at(i).toUInt(&ok, 10);
        // Requiring a leading digit refuses a sign or a space that toUInt might accept.
        if (!ok || parts.at(i).isEmpty() || !parts.at(i).at(0).isDigit())
            return {};
        qToLittleEndian<quint32>(sub, sid.data() + 8 + 4 * (i - 3));
    }
    return sid;
}

QString sidBinaryToText(const QByteArray& sid)
{
    if (sid.size() < 8 || quint8(sid.at(0)) != 1)
        return {};
    const int count = quint8(sid.at(1));
    if (count > maxSubAuthorities || sid.size() < 8 + 4 * count)
        return {};
    quint64 authority = 0;
    for (int i = 0; i < 6; ++i)
        authority = (authority << 8) | quint8(sid.at(2 + i));
    QString text = QStringLiteral("S-1-");
    // Authorities of 2^32 and above are written as 0x with twelve upper-case hex digits.
    if (authority < (quint64(1) << 32))
        text += QString::number(authority);
    else
        text += QStringLiteral("0x") + QStringLiteral("%1").arg(authority, 12, 16, QLatin1Char('0')).toUpper();
    for (int i = 0; i < count; ++i)
        text += QLatin1Char('-') + QString::number(qFromLittleEndian<quint32>(sid.constData() + 8 + 4 * i));
    return text;
}

} // namespace platform
