/*
 * Drives the simulated machine from tests: setters change one facility's state under the machine's
 * mutex, and the start, end, tcp and udp methods also build kernel trace records from that state
 * and hand them to SimKernelTrace::push. Records are built after the change they report (for
 * endThread, before the removal) and pushed once the lock is released. withPackage() and
 * serviceTag() take the mutex themselves, so callers use them before locking: QMutex is not
 * recursive, and locking it twice on one thread deadlocks.
 */
#include "platform/sim/MachineActivity.h"

#include <QMutexLocker>
#include <QtEndian>

#include "platform/sim/SimAppContainerCatalog.h"
#include "platform/sim/SimAppContainerChanges.h"
#include "platform/sim/SimKernelTrace.h"
#include "platform/sim/SimNetworkAdapters.h"
#include "platform/sim/SimRegistry.h"

namespace platform {
namespace sim {

void MachineActivity::setVersion(quint32 major, quint32 minor, quint32 servicePackMajor)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->system().majorVersion = major;
    m_machine->system().minorVersion = minor;
    m_machine->system().servicePackMajor = servicePackMajor;
}

void MachineActivity::setBuildNumber(quint32 build)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->system().buildNumber = build;
}

void MachineActivity::setArchitecture(quint16 architecture)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->system().architecture = architecture;
}

bool MachineActivity::withPackage()
{
    QMutexLocker lock(&m_machine->mutex());
    const SystemState& s = m_machine->system();
    // Package fields start at version 6.2: 6.1 yields version-3 process records, 6.2 or 10.0
    // version 4.
    return s.majorVersion > 6 || (s.majorVersion == 6 && s.minorVersion >= 2);
}

void MachineActivity::addProcess(const SimProcess& process)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->processes().processes.insert(process.pid, process);
}

void MachineActivity::setFileIcon(const QString& path, const QByteArray& image)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->files().icons.insert(path.toLower(), image);
}

void MachineActivity::setModuleIcon(const QString& module, quint32 resource, const QByteArray& image)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->files().moduleIcons[module.toLower()].insert(resource, image);
}

void MachineActivity::setCurrentProcess(const SimProcess& process)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->processes().processes.insert(process.pid, process);
    m_machine->processes().currentPid = process.pid;
}

void MachineActivity::setNetworks(const QList<SimNetwork>& networks, int active)
{
    SimNetworkAdapters::setNetworks(*m_machine, networks, active);
}

quint32 MachineActivity::serviceTag(quint32 pid, const QString& service)
{
    QMutexLocker lock(&m_machine->mutex());
    // Indexing by pid adds an empty process for an unknown pid.
    SimProcess& p = m_machine->processes().processes[pid];
    for (auto it = p.services.cbegin(); it != p.services.cend(); ++it) {
        if (it.value() == service)
            return it.key();
    }
    // An existing name keeps its tag; a new one gets one past the highest, starting at 1, since 0
    // stands for the process itself: with tags 1 and 3 in use the next is 4.
    const quint32 tag = p.services.isEmpty() ? 1 : p.services.lastKey() + 1;
    p.services.insert(tag, service);
    return tag;
}

void MachineActivity::addThread(quint32 pid, quint32 tid, quint64 tebBase, const QString& service)
{
    // serviceTag locks the mutex itself, so it runs before this method's lock.
    const quint32 tag = service.isEmpty() ? 0 : serviceTag(pid, service);
    QMutexLocker lock(&m_machine->mutex());
    m_machine->processes().processes[pid].threads.insert(tid, SimThread{tid, tebBase, tag});
}

EventRecord MachineActivity::processRecord(quint8 opcode, quint32 pid)
{
    // withPackage() locks the mutex, so it must run before the lock below.
    const bool package = withPackage();
    QMutexLocker lock(&m_machine->mutex());
    // An unknown pid yields a default SimProcess, so a record is still produced.
    return KernelEvents::process(opcode, m_machine->processes().processes.value(pid), package);
}

EventRecord MachineActivity::threadRecord(quint8 opcode, quint32 pid, quint32 tid)
{
    QMutexLocker lock(&m_machine->mutex());
    // An unknown thread gives a record with a zero TEB base and service tag 0.
    const SimThread t = m_machine->processes().processes.value(pid).threads.value(tid, SimThread{tid, 0, 0});
    return KernelEvents::thread(opcode, pid, t);
}

void MachineActivity::startProcess(const SimProcess& process)
{
    SimProcess p = process;
    p.running = true;
    // The process is stored before any record is built because processRecord and threadRecord read
    // it back from machine state; its start record precedes those of the threads it came with.
    addProcess(p);
    push(processRecord(KernelEvents::OpStart, p.pid));
    for (const SimThread& t : p.threads)
        push(threadRecord(KernelEvents::OpStart, p.pid, t.tid));
}

void MachineActivity::startThread(quint32 pid, quint32 tid, quint64 tebBase, const QString& service)
{
    addThread(pid, tid, tebBase, service);
    push(threadRecord(KernelEvents::OpStart, pid, tid));
}

void MachineActivity::endThread(quint32 pid, quint32 tid)
{
    // Built while the thread still exists so the record carries its TEB base and service tag; only
    // then is the thread removed.
    const EventRecord record = threadRecord(KernelEvents::OpEnd, pid, tid);
    {
        QMutexLocker lock(&m_machine->mutex());
        m_machine->processes().processes[pid].threads.remove(tid);
    }
    push(record);
}

void MachineActivity::endProcess(quint32 pid)
{
    {
        QMutexLocker lock(&m_machine->mutex());
        // The process stays in the table, only marked not running; an unknown pid gets an entry.
        // Its end record reports exit status 0.
        m_machine->processes().processes[pid].running = false;
    }
    push(processRecord(KernelEvents::OpEnd, pid));
}

void MachineActivity::addService(const QString& name, const QString& displayName)
{
    QMutexLocker lock(&m_machine->mutex());
    // Service names are keyed in lower case.
    m_machine->serviceNames().displayNames.insert(name.toLower(), displayName);
}

void MachineActivity::addIndirectString(const QString& reference, const QString& text)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->serviceNames().indirectStrings.insert(reference, text);
}

void MachineActivity::addOwnerRow(bool tcp, const QHostAddress& local, quint16 localPort, quint32 pid,
                                  const QString& service, const QHostAddress& remote, quint16 remotePort)
{
    OwnerModuleRow row;
    row.localAddress = local;
    // Ports are stored in network byte order; TCP rows get state 5, UDP rows 0. The table follows
    // the local address family, so table() returns one of the four tables here.
    row.localPort = qToBigEndian(localPort);
    row.remoteAddress = remote;
    row.remotePort = qToBigEndian(remotePort);
    row.state = tcp ? 5 : 0;
    row.owningPid = pid;
    row.owningModuleInfo = service.isEmpty() ? 0 : serviceTag(pid, service);
    const quint32 family = local.protocol() == QAbstractSocket::IPv6Protocol ? FamilyInet6 : FamilyInet;
    QMutexLocker lock(&m_machine->mutex());
    m_machine->ipHelper().table(tcp, family)->append(row);
}

void MachineActivity::clearOwnerRows()
{
    QMutexLocker lock(&m_machine->mutex());
    // Assigning a fresh state empties all four tables at once.
    m_machine->ipHelper() = IpHelperState();
}

void MachineActivity::addAccount(quint32 uid, const QString& sid)
{
    QMutexLocker lock(&m_machine->mutex());
    m_machine->accounts().insert(uid, sid);
}

void MachineActivity::addAppContainer(const QString& userSid, const QString& containerSid, const QString& moniker)
{
    SimRegistry registry(m_machine);
    // An empty user SID registers the mapping machine-wide under LocalMachine; otherwise it goes
    // under that user's hive, at a different key path headed by the user SID.
    if (userSid.isEmpty()) {
        registry.setValue(RegistryRoot::LocalMachine,
                          QStringLiteral("SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\"
                                         "CurrentVersion\\AppModel\\Mappings\\") +
                              containerSid,
                          QStringLiteral("Moniker"), moniker);
    } else {
        registry.setValue(RegistryRoot::Users,
                          userSid +
                              QStringLiteral("\\Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\"
                                             "CurrentVersion\\AppContainer\\Mappings\\") +
                              containerSid,
                          QStringLiteral("Moniker"), moniker);
    }
}

void MachineActivity::describeAppContainer(const QString& containerSid, const QString& moniker,
                                           const QString& displayName,
                                           const QList<AppContainerSplashImage>& splashImages)
{
    SimRegistry registry(m_machine);
    const QString mapping = SimAppContainerCatalog::containerMappingsPath() + QLatin1Char('\\') + containerSid;
    registry.setValue(RegistryRoot::ClassesRoot, mapping, QStringLiteral("Moniker"), moniker);
    // Moniker is always written, DisplayName only when given.
    if (!displayName.isEmpty())
        registry.setValue(RegistryRoot::ClassesRoot, mapping, QStringLiteral("DisplayName"), displayName);
    const QString splash =
        SimAppContainerCatalog::systemAppDataPath() + QLatin1Char('\\') + moniker + QStringLiteral("\\SplashScreen");
    for (int i = 0; i < splashImages.size(); ++i) {
        const AppContainerSplashImage& image = splashImages.at(i);
        // Each image gets a key named after its app, or App1, App2 and so on by position when the
        // name is empty; the AppName value is written even when empty.
        const QString key =
            splash + QLatin1Char('\\') + (image.appName.isEmpty() ? QStringLiteral("App%1").arg(i + 1) : image.appName);
        registry.setValue(RegistryRoot::ClassesRoot, key, QStringLiteral("Image"), image.image);
        registry.setValue(RegistryRoot::ClassesRoot, key, QStringLiteral("BackgroundColor"), image.backgroundColor);
        registry.setValue(RegistryRoot::ClassesRoot, key, QStringLiteral("AppName"), image.appName);
        registry.setValue(RegistryRoot::ClassesRoot, key, QStringLiteral("MessageText"), image.messageText);
    }
}

void MachineActivity::setEnvironmentVariable(const QString& name, const QString& value)
{
    QMutexLocker lock(&m_machine->mutex());
    auto& variables = m_machine->environment().variables;
    // Keys are upper-cased so lookups ignore case, while the name as given is kept with the value;
    // a null string removes the variable, an empty non-null one sets it to empty.
    if (value.isNull())
        variables.remove(name.toUpper());
    else
        variables.insert(name.toUpper(), qMakePair(name, value));
}

void MachineActivity::addFile(const QString& path)
{
    QMutexLocker lock(&m_machine->mutex());
    SimFile file;
    file.path = path;
    // Keyed by lower-case path, replacing any file already there, including one with a version
    // resource.
    m_machine->files().files.insert(path.toLower(), file);
}

void MachineActivity::addVersionedFile(const QString& path, const QString& fileDescription, const QString& productName,
                                       const QString& language, const QString& codePage)
{
    VersionResource resource;
    // Both are parsed as hexadecimal; unparsable text becomes 0. For "409" and "4b0" the
    // translation bytes are 09 04 b0 04, each value little-endian, and the string block is
    // "\stringfileinfo\040904b0\".
    const quint16 lang = quint16(language.toUShort(nullptr, 16));
    const quint16 page = quint16(codePage.toUShort(nullptr, 16));
    resource.translations = QByteArray(4, '\0');
    resource.translations[0] = char(lang & 0xff);
    resource.translations[1] = char(lang >> 8);
    resource.translations[2] = char(page & 0xff);
    resource.translations[3] = char(page >> 8);
    const QString block = QStringLiteral("\\stringfileinfo\\%1%2\\")
                              .arg(lang, 4, 16, QLatin1Char('0'))
                              .arg(page, 4, 16, QLatin1Char('0'));
    // Empty strings are left out rather than stored as empty values.
    if (!fileDescription.isEmpty())
        resource.strings.insert(block + QStringLiteral("filedescription"), fileDescription);
    if (!productName.isEmpty())
        resource.strings.insert(block + QStringLiteral("productname"), productName);
    addVersionedFile(path, resource);
}

void MachineActivity::addVersionedFile(const QString& path, const VersionResource& resource)
{
    QMutexLocker lock(&m_machine->mutex());
    SimFile file;
    file.path = path;
    file.hasVersionResource = true;
    file.resource = resource;
    m_machine->files().files.insert(path.toLower(), file);
}

void MachineActivity::notifyAppContainerChange(quint32 changeType, const QString& containerSid)
{
    AppContainerChange change;
    change.changeType = changeType;
    change.containerSid = containerSid;
    SimAppContainerChanges::notify(*m_machine, change);
}

void MachineActivity::push(const EventRecord& record)
{
    // Every record produced here reaches trace sessions through this single call.
    SimKernelTrace::push(*m_machine, record);
}

void MachineActivity::tcp(KernelEvents::NetOperation operation, quint32 pid, quint32 size, const QHostAddress& local,
                          quint16 localPort, const QHostAddress& remote, quint16 remotePort)
{
    push(KernelEvents::tcp(operation, pid, size, local, localPort, remote, remotePort));
}

void MachineActivity::udp(KernelEvents::NetOperation operation, quint32 pid, quint32 size, const QHostAddress& local,
                          quint16 localPort, const QHostAddress& remote, quint16 remotePort)
{
    push(KernelEvents::udp(operation, pid, size, local, localPort, remote, remotePort));
}

} // namespace sim
} // namespace platform
