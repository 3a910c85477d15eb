#pragma once

#include <QHostAddress>
#include <QSharedPointer>

#include "platform/AppContainerCatalog.h"
#include "platform/ExecutableFiles.h"
#include "platform/sim/KernelEvents.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// Scripting of what happens on a simulated machine: its system, processes with their threads and
// services, owner-table rows, app containers, and the kernel records that report the activity. Tests and
// scenario loaders drive a whole machine through it; production code never uses it.
class MachineActivity
{
public:
    explicit MachineActivity(const QSharedPointer<Machine>& machine) : m_machine(machine) {}

    void setVersion(quint32 major, quint32 minor, quint32 servicePackMajor = 0);
    void setBuildNumber(quint32 build);
    void setArchitecture(quint16 architecture);
    // A local account: peers running as uid act for sid.
    void addAccount(quint32 uid, const QString& sid);

    // Puts a process on the machine without reporting it (as one running before a trace starts).
    void addProcess(const SimProcess& process);
    // The same, and makes it the process this program is on the machine (its own token, its own id).
    void setCurrentProcess(const SimProcess& process);

    // The networks the machine can be on, all down except networks[active] (none: offline); see
    // SimNetworkAdapters::setNetworks. Nobody is told.
    void setNetworks(const QList<SimNetwork>& networks, int active);
    // Gives a thread to a process; a non-empty service gets a service tag of its own in that process
    // (the same tag for the same service), stored in the thread's environment block. Not reported.
    void addThread(quint32 pid, quint32 tid, quint64 tebBase, const QString& service = QString());
    // The service tag of a service in a process, created when missing.
    quint32 serviceTag(quint32 pid, const QString& service);

    // The same, reported through kernel records (process start followed by start records of its threads).
    void startProcess(const SimProcess& process);
    void startThread(quint32 pid, quint32 tid, quint64 tebBase, const QString& service = QString());
    void endThread(quint32 pid, quint32 tid);
    void endProcess(quint32 pid);

    // Service display names and resource strings.
    void addService(const QString& name, const QString& displayName);
    void addIndirectString(const QString& reference, const QString& text);

    // An endpoint of the owner tables (ports in host order); the owner is a service of the process, or the
    // process itself when service is empty. The family follows the local address.
    void addOwnerRow(bool tcp, const QHostAddress& local, quint16 localPort, quint32 pid,
                     const QString& service = QString(), const QHostAddress& remote = QHostAddress(),
                     quint16 remotePort = 0);
    void clearOwnerRows();

    // App-container mappings: per user under HKEY_USERS, or machine wide (user empty).
    void addAppContainer(const QString& userSid, const QString& containerSid, const QString& moniker);
    // What the current user's registrations say about a container (HKEY_CLASSES_ROOT): its moniker mapping,
    // display name and splash images.
    void describeAppContainer(const QString& containerSid, const QString& moniker, const QString& displayName,
                              const QList<AppContainerSplashImage>& splashImages = {});

    // The system environment: sets a variable, or removes it when value is null.
    void setEnvironmentVariable(const QString& name, const QString& value);
    // An executable on disk, without a version resource.
    void addFile(const QString& path);
    // An executable with a version resource of one translation (language and code page as 4 hex digits each);
    // an empty text leaves that string out.
    void addVersionedFile(const QString& path, const QString& fileDescription, const QString& productName,
                          const QString& language = QStringLiteral("0409"),
                          const QString& codePage = QStringLiteral("04b0"));
    // The same with a resource given whole.
    void addVersionedFile(const QString& path, const VersionResource& resource);
    // The encoded picture of a file: a program's icon, or what an image file holds.
    void setFileIcon(const QString& path, const QByteArray& image);
    // An icon resource of a loaded module (known by its file name, as "shell32.dll").
    void setModuleIcon(const QString& module, quint32 resource, const QByteArray& image);

    void notifyAppContainerChange(quint32 changeType, const QString& containerSid);

    // Kernel records, delivered to every running session.
    void push(const EventRecord& record);
    void tcp(KernelEvents::NetOperation operation, quint32 pid, quint32 size, const QHostAddress& local,
             quint16 localPort, const QHostAddress& remote, quint16 remotePort);
    void udp(KernelEvents::NetOperation operation, quint32 pid, quint32 size, const QHostAddress& local,
             quint16 localPort, const QHostAddress& remote, quint16 remotePort);

    // Records of processes and threads of the machine, as the kernel would report them now.
    EventRecord processRecord(quint8 opcode, quint32 pid);
    EventRecord threadRecord(quint8 opcode, quint32 pid, quint32 tid);

private:
    bool withPackage();

    QSharedPointer<Machine> m_machine;
};

} // namespace sim
} // namespace platform
