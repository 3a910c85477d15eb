#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "gui/history/SampleRecord.h"

// The texts of the usage report: names of the sample kinds, the date format and one sample as a JSON object.
class StatisticsFormat
{
public:
    // "timedActive" (0 and any unknown value), "inactive" (1), "active" (2), "timedInactive" (3).
    static QString kindName(int kind);
    // Local time as "2026-12-12 15:04:05 +0200".
    static QString dateText(const QDateTime& date);
    static QJsonObject sampleObject(const SampleRecord& sample);
};
