#pragma once

#include <QMutex>
#include <QString>
#include <QVector>

#include "platform/ExecutableFirewall.h"

struct bpf_link;
struct firewall_bpf;

namespace platform {
namespace linuxos {

// cgroup connect4/6 and sendmsg4/6 programs at the cgroup v2 root that look the current task's executable
// (kernel device, inode) and its control groups up in deny maps. The links and maps are pinned in the BPF
// filesystem so that the denies hold while no service runs; a new start adopts the maps and swaps its own
// programs into the pinned links, so there is no moment without them.
class LinuxExecutableFirewall : public ExecutableFirewall
{
public:
    LinuxExecutableFirewall();
    ~LinuxExecutableFirewall() override;

    quint32 start(StartMode mode, PinnedState* found) override;
    quint32 stop(StopMode mode) override;
    bool isActive() const override;

    quint32 denyExecutable(const ExecutableIdentity& executable) override;
    quint32 allowExecutable(const ExecutableIdentity& executable) override;
    quint32 deniedExecutables(QVector<ExecutableIdentity>* executables) override;
    quint32 denyServiceUnit(const QString& unit) override;
    quint32 allowServiceUnit(const QString& unit) override;
    quint32 denyContainer(const QString& appId) override;
    quint32 allowContainer(const QString& appId) override;
    quint32 cutConnections(const ExecutableIdentity& executable, int* cut) override;
    quint32 identityOf(const QString& path, ExecutableIdentity* executable) override;

    // Where the pins live (for tests and the log).
    QString pinDirectory() const { return m_pinDirectory; }

private:
    enum class GroupKind { ServiceUnit, Container };
    // Denies or allows the control groups of a unit or of an app's instances; a denial also cuts what they hold.
    quint32 changeGroup(GroupKind kind, const QString& name, bool deny);
    quint32 changeCgroups(const QVector<QString>& directories, bool deny);
    QVector<QString> findCgroups(const QString& name, bool prefix) const;
    // Cuts the TCP connections of every process in the groups and their descendants; logs what failed.
    static void cutConnectionsIn(const QVector<QString>& directories);
    void release(bool detach);

    mutable QMutex m_mutex;
    firewall_bpf* m_skeleton = nullptr;
    QVector<bpf_link*> m_links;
    QString m_pinDirectory;
    QString m_cgroupRoot;
};

} // namespace linuxos
} // namespace platform
