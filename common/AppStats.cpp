#include "common/AppStats.h"

bool AppStats::operator==(const AppStats& o) const
{
    return appliedAction == o.appliedAction && allowed == o.allowed && applicationName == o.applicationName &&
           module == o.module && container == o.container && appContainerType == o.appContainerType &&
           processFlags == o.processFlags && applicationId == o.applicationId && imagePath == o.imagePath &&
           containerName == o.containerName && user == o.user && dataIn == o.dataIn &&
           dataInFiltered == o.dataInFiltered && dataOut == o.dataOut && dataOutFiltered == o.dataOutFiltered &&
           lastActivity == o.lastActivity;
}

QDataStream& operator<<(QDataStream& out, const AppStats& s)
{
    out << s.appliedAction << s.allowed << s.applicationName << s.module << s.user << s.container << s.applicationId
        << s.imagePath << s.containerName << s.processFlags << s.appContainerType << s.dataIn << s.dataInFiltered
        << s.dataOut << s.dataOutFiltered << s.lastActivity;
    return out;
}

QDataStream& operator>>(QDataStream& in, AppStats& s)
{
    in >> s.appliedAction >> s.allowed >> s.applicationName >> s.module >> s.user >> s.container >> s.applicationId >>
        s.imagePath >> s.containerName >> s.processFlags >> s.appContainerType >> s.dataIn >> s.dataInFiltered >>
        s.dataOut >> s.dataOutFiltered >> s.lastActivity;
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
