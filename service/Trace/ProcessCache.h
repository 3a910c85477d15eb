#pragma once

#include <QMap>
#include <QQueue>
#include <QWeakPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "service/Trace/AppContainerEntry.h"
#include "service/Trace/TracedApplication.h"
#include "service/Trace/TracedProcess.h"

// The service's picture of what runs on the machine, built from the kernel trace: applications, their
// processes, the modules (services) inside each process and their threads. Used only on the trace thread.
class ProcessCache
{
public:
    // Ended processes stay so that their late events are still attributed, until their pid comes back or, when
    // pids keep coming fresh (a long run of short processes), until this many more recent ones ended.
    static constexpr int maximumEndedProcesses = 1024;

    ProcessCache();

    QSharedPointer<TracedApplication> addProcess(qint32 pid, const QSharedPointer<AppContainerEntry>& container,
                                                 const QString& packageApplicationId, const QString& imageFileName,
                                                 const QString& imagePath, const QString& user,
                                                 const QString& commandLine, bool is64Bit);
    // True when the thread's module was not yet known in the process; serviceName receives the module name.
    bool addThread(qint32 pid, qint32 tid, quint64 environmentBlockAddress, QString* serviceName);
    // Name of the module that held the thread (empty when none).
    QString removeThread(qint32 pid, qint32 tid);
    QSharedPointer<TracedProcess> endProcess(qint32 pid);
    QSharedPointer<TracedProcess> findProcess(qint32 pid) const { return m_processes.value(pid); }
    // Forgets an ended process (a source that learns every end drops records it will not need again).
    void removeProcess(qint32 pid);
    static QStringList moduleNames(const QSharedPointer<TracedProcess>& process);
    QString normalizedPath(const QString& commandLine) const;
    void dump() const;

    const QMap<QString, QSharedPointer<TracedApplication>>& applications() const { return m_applications; }

private:
    // The new process record; it replaces any earlier record of the pid.
    QSharedPointer<TracedProcess> createProcess(qint32 pid, const QString& imageFileName, const QString& path,
                                                const QString& user, const QString& commandLine, bool is64Bit,
                                                const QSharedPointer<TracedApplication>& app);

    QMap<QString, QSharedPointer<TracedApplication>> m_applications;
    QMap<qint32, QSharedPointer<TracedProcess>> m_processes;
    QQueue<QWeakPointer<TracedProcess>> m_ended; // in the order they ended
    QString m_systemRoot;
    QString m_windir;
    QString m_systemDrive;
};
