#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {
namespace sim {

// The simulated update checker: its settings and every call made to it, in order.
struct UpdateCheckerState
{
    QString companyName;
    QString appName;
    QString appVersion;
    QString buildVersion;
    QByteArray appcastUrl;
    int checkInterval = 86400;
    bool automaticCheck = true;
    bool initialized = false;
    int checksWithoutUi = 0;
    int checksWithUi = 0;
    // One entry per call: the operation's name followed by its arguments.
    QStringList calls;
};

} // namespace sim
} // namespace platform
