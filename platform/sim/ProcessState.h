#pragma once

#include <QHash>
#include <QMap>
#include <QString>

namespace platform {
namespace sim {

// One thread of a simulated process: its environment block address and the service tag stored there.
struct SimThread
{
    quint32 tid = 0;
    quint64 tebBase = 0;
    quint32 serviceTag = 0;
};

// One process of the simulated machine.
struct SimProcess
{
    quint32 pid = 0;
    quint32 parentPid = 0;
    QString imagePath;     // full path, as the image-name query returns it
    QString imageFileName; // short name the kernel trace reports
    QString commandLine;
    QString userSid;
    bool is64Bit = true;
    QString packageFullName;
    QString applicationId;
    quint32 openError = 0;            // code that opening the process fails with (5: protected)
    quint32 imageNameError = 0;       // code that the image-name query fails with
    QMap<quint32, SimThread> threads; // by thread id
    QMap<quint32, QString> services;  // service tags of this host process: tag -> service name
    bool running = true;
};

// A handle given out by the process facility.
struct SimProcessHandle
{
    enum Kind { Process, Token } kind = Process;
    quint32 pid = 0;
};

// Processes of the simulated machine and the handles open on them.
struct ProcessState
{
    QMap<quint32, SimProcess> processes;
    QHash<quintptr, SimProcessHandle> handles;
    quintptr nextHandle = 0x100;
    quint32 currentPid = 0x1000;
    bool wow64Query = true;
    bool tagQuery = true;
};

} // namespace sim
} // namespace platform
