#include "common/AppStats.h"
#include "common/WireText.h"

#include <limits>

namespace {

// Bounds of a date a record may carry: years 1 to 9999. Wider values would overflow the date-time's
// millisecond arithmetic.
const qint64 firstJulianDay = QDate(1, 1, 1).toJulianDay();
const qint64 lastJulianDay = QDate(9999, 12, 31).toJulianDay();
const qint64 nullJulianDay = std::numeric_limits<qint64>::min();
// Largest offset from UTC accepted, in seconds.
const qint32 maxUtcOffset = 18 * 3600;

} // namespace

bool AppStats::operator==(const AppStats& o) const
{
    return appliedAction == o.appliedAction && allowed == o.allowed && applicationName == o.applicationName &&
           module == o.module && container == o.container && appContainerType == o.appContainerType &&
           processFlags == o.processFlags && applicationId == o.applicationId && imagePath == o.imagePath &&
           containerName == o.containerName && user == o.user && dataIn == o.dataIn &&
           dataInFiltered == o.dataInFiltered && dataOut == o.dataOut && dataOutFiltered == o.dataOutFiltered &&
           lastActivity == o.lastActivity;
}

void writeWireDateTime(QDataStream& out, const QDateTime& dateTime)
{
    // A time zone never goes on the wire: its receiver would have to look the zone up by name.
    const QDateTime value = dateTime.timeSpec() == Qt::TimeZone ? dateTime.toUTC() : dateTime;
    // A value its receiver would refuse goes as none: one bad record must not cost the receiver the whole frame.
    const qint64 day = value.date().toJulianDay();
    const int offset = value.offsetFromUtc();
    const bool inRange = value.isValid() && day >= firstJulianDay && day <= lastJulianDay && offset >= -maxUtcOffset &&
                         offset <= maxUtcOffset;
    out << (inRange ? value : QDateTime());
}

bool readWireDateTime(QDataStream& in, QDateTime* dateTime)
{
    // Qt's form at stream version 16: Julian day (qint64), milliseconds of the day (quint32, all ones for
    // none), kind of time (qint8: Qt::TimeSpec), and for an offset from UTC its seconds (qint32). The fields are read
    // here rather than by QDataStream, which would construct a QTimeZone (and open a file named by the peer) for a time
    // zone (3).
    qint64 julianDay = 0;
    quint32 msecs = 0;
    qint8 timeSpec = 0;
    in >> julianDay >> msecs >> timeSpec;
    if (in.status() != QDataStream::Ok)
        return false;
    const bool dateOk = julianDay == nullJulianDay || (julianDay >= firstJulianDay && julianDay <= lastJulianDay);
    const bool timeOk = msecs == 0xffffffffu || msecs < 24u * 3600u * 1000u;
    if (!dateOk || !timeOk || timeSpec < Qt::LocalTime || timeSpec > Qt::OffsetFromUTC) {
        in.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    qint32 offset = 0;
    if (timeSpec == Qt::OffsetFromUTC) {
        in >> offset;
        if (in.status() != QDataStream::Ok)
            return false;
        if (offset < -maxUtcOffset || offset > maxUtcOffset) {
            in.setStatus(QDataStream::ReadCorruptData);
            return false;
        }
    }
    const QDate date = julianDay == nullJulianDay ? QDate() : QDate::fromJulianDay(julianDay);
    const QTime time = msecs == 0xffffffffu ? QTime() : QTime::fromMSecsSinceStartOfDay(int(msecs));
    // Half a date-time (a date without a time or the other way round) is none: the receiver gets a valid value or
    // a null one, never something in between that its sender could not have meant.
    const QDateTime value(date, time, Qt::TimeSpec(timeSpec), offset);
    *dateTime = value.isValid() ? value : QDateTime();
    return true;
}

QDataStream& operator<<(QDataStream& out, const AppStats& s)
{
    out << s.appliedAction << s.allowed << s.applicationName << s.module << s.user << s.container << s.applicationId
        << s.imagePath << s.containerName << s.processFlags << s.appContainerType << s.dataIn << s.dataInFiltered
        << s.dataOut << s.dataOutFiltered;
    writeWireDateTime(out, s.lastActivity);
    return out;
}

QDataStream& operator>>(QDataStream& in, AppStats& s)
{
    using ServiceControl::bounded;
    in >> s.appliedAction >> s.allowed >> bounded(s.applicationName) >> bounded(s.module) >> s.user >> s.container >>
        bounded(s.applicationId) >> bounded(s.imagePath) >> bounded(s.containerName) >> s.processFlags >>
        s.appContainerType >> s.dataIn >> s.dataInFiltered >> s.dataOut >> s.dataOutFiltered;
    s.lastActivity = QDateTime();
    if (in.status() == QDataStream::Ok)
        readWireDateTime(in, &s.lastActivity);
    return in;
}

void writeAppStatsList(QDataStream& out, const QList<AppStats>& list)
{
    out << quint32(list.size());
    for (const AppStats& stats : list)
        out << stats;
}

void readAppStatsList(QDataStream& in, QList<AppStats>& list)
{
    list.clear();
    quint32 count = 0;
    in >> count;
    // Reserve only what the remaining bytes could hold, so a forged count cannot make us allocate gigabytes.
    // A record is at least 4+1+4*7+4+4+8*4+QDateTime bytes; 8 bytes per record is a safe lower bound.
    const QIODevice* device = in.device();
    qint64 plausible = device ? device->bytesAvailable() / 8 : 0;
    if (qint64(count) < plausible)
        plausible = count;
    if (plausible > list.size())
        list.reserve(int(plausible));
    for (quint32 i = 0; i < count; ++i) {
        AppStats stats;
        in >> stats;
        if (in.status() != QDataStream::Ok)
            break;
        list.append(stats);
        if (in.atEnd())
            break;
    }
}
