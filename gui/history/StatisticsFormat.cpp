#include "gui/history/StatisticsFormat.h"

#include <cmath>

namespace {
// JSON numbers are read as doubles, which hold whole numbers exactly only up to 2^53 - 1 (9 PB): a count beyond it
// (possible only in a file written by something else) is reported at that bound, never as a number that reads
// back different from what was written.
constexpr quint64 largestExactJsonInteger = (quint64(1) << 53) - 1;

qint64 counter(quint64 value)
{
    return qint64(value > largestExactJsonInteger ? largestExactJsonInteger : value);
}

// JSON has no infinity: a stored infinite duration would be written as null. A whole number of seconds beyond the
// exact integers is written as digits that read back as another number: such durations are held at the bound.
double duration(double seconds)
{
    if (!std::isfinite(seconds))
        return 0.0;
    const double bound = double(largestExactJsonInteger);
    return seconds > bound ? bound : seconds < -bound ? -bound : seconds;
}
} // namespace

QString StatisticsFormat::kindName(int kind)
{
    switch (kind) {
    case 1:
        return QStringLiteral("inactive");
    case 2:
        return QStringLiteral("active");
    case 3:
        return QStringLiteral("timedInactive");
    default:
        return QStringLiteral("timedActive");
    }
}

QString StatisticsFormat::dateText(const QDateTime& date)
{
    const QDateTime local = date.toLocalTime();
    const int offset = local.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + QLatin1Char(offset < 0 ? '-' : '+') +
           QStringLiteral("%1%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QJsonObject StatisticsFormat::sampleObject(const SampleRecord& s)
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), kindName(s.type));
    o.insert(QStringLiteral("date"), dateText(s.dateTime));
    o.insert(QStringLiteral("bundle"), s.bundleName);
    o.insert(QStringLiteral("enabled"), s.enabled ? 1 : 0);
    o.insert(QStringLiteral("userSpace"), s.userSpace ? 1 : 0);
    o.insert(QStringLiteral("in"), counter(s.dataIn));
    o.insert(QStringLiteral("out"), counter(s.dataOut));
    o.insert(QStringLiteral("inputFiltered"), counter(s.dataInFiltered));
    o.insert(QStringLiteral("outputFiltered"), counter(s.dataOutFiltered));
    o.insert(QStringLiteral("inD"), counter(s.dataInDelta));
    o.insert(QStringLiteral("outD"), counter(s.dataOutDelta));
    o.insert(QStringLiteral("inputFilteredD"), counter(s.dataInFilteredDelta));
    o.insert(QStringLiteral("outputFilteredD"), counter(s.dataOutFilteredDelta));
    if (s.type == 2)
        o.insert(QStringLiteral("sessionDuration"), duration(s.sessionDuration));
    return o;
}
