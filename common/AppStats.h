#pragma once

#include <QDataStream>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

#include "common/SecurityIdentifier.h"

// Kind of application an identity names.
enum appContainerType : qint32 {
    NormalApplication = 0,  // desktop program
    ServiceApplication = 1, // service inside a shared host process
    ContainerApplication = 2 // app-container (store) application
};

// What an ApplicationEvent carries.
enum eventType : qint32 {
    AppConnect = 0,
    AppDisconnect = 1,
    AppStatistics = 2
};

// Per-application record the service reports; counters hold the bytes since the previous report.
struct AppStats
{
    qint32 appliedAction = 0;
    bool allowed = false;
    QString applicationName;
    QString module;
    SecurityIdentifier container;
    qint32 appContainerType = 0;
    qint32 processFlags = 0;
    QString applicationId;
    QString imagePath;
    QString containerName;
    SecurityIdentifier user;
    qint64 dataIn = 0;
    qint64 dataInFiltered = 0;
    qint64 dataOut = 0;
    qint64 dataOutFiltered = 0;
    QDateTime lastActivity;

    bool operator==(const AppStats& other) const;
};

// A date-time in Qt's form at stream version 16, read field by field. Only local time, UTC and an offset from UTC
// are accepted: a time zone, a date outside years 1 to 9999, a time outside the day or an offset beyond 18 hours
// sets the stream's status to ReadCorruptData and returns false. Never opens anything.
bool readWireDateTime(QDataStream& in, QDateTime* dateTime);
// Writes Qt's form; a date-time in a time zone is written in UTC, and one readWireDateTime would refuse is written
// as none.
void writeWireDateTime(QDataStream& out, const QDateTime& dateTime);

// Wire form: the sixteen fields in their protocol order. A record whose date-time is refused leaves the stream
// with ReadCorruptData.
QDataStream& operator<<(QDataStream& out, const AppStats& stats);
QDataStream& operator>>(QDataStream& in, AppStats& stats);

// A list is its 32-bit count followed by the records; a list that ends early keeps the records present.
void writeAppStatsList(QDataStream& out, const QList<AppStats>& list);
void readAppStatsList(QDataStream& in, QList<AppStats>& list);

Q_DECLARE_METATYPE(AppStats)
Q_DECLARE_METATYPE(eventType)
Q_DECLARE_METATYPE(appContainerType)
