#pragma once

#include <QHostAddress>
#include <QScopedPointer>

#include "platform/sim/MachineActivity.h"
#include "tests/support/TestSupport.h"

// A fresh simulated machine per test with helpers that build its processes.
struct TraceFixture
{
    TraceFixture() : fixture(new testsupport::SimMachineFixture), activity(fixture->machine) {}

    static platform::sim::SimProcess process(quint32 pid, const QString& path,
                                             const QString& user = QStringLiteral("S-1-5-21-1-2-3-1001"))
    {
        platform::sim::SimProcess p;
        p.pid = pid;
        p.imagePath = path;
        p.imageFileName = path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1);
        p.commandLine = QLatin1Char('"') + path + QLatin1Char('"');
        p.userSid = user;
        return p;
    }

    // An ordinary program with one thread.
    void addProgram(quint32 pid, const QString& path)
    {
        activity.addProcess(process(pid, path));
        activity.addThread(pid, pid + 1, 0x10000 * pid);
    }

    // A shared service host with one thread per service (thread ids from pid + 1, environment blocks at
    // 0x10000 times the thread id).
    void addHost(quint32 pid, const QStringList& services)
    {
        activity.addProcess(
            process(pid, QStringLiteral("C:\\Windows\\System32\\svchost.exe"), QStringLiteral("S-1-5-18")));
        quint32 tid = pid + 1;
        for (const QString& service : services) {
            activity.addThread(pid, tid, 0x10000 * quint64(tid), service);
            ++tid;
        }
    }

    platform::sim::Machine* machine() const { return fixture->machine.data(); }

    QScopedPointer<testsupport::SimMachineFixture> fixture;
    platform::sim::MachineActivity activity;
};
