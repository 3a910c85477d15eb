#pragma once

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include "platform/AppContainerCatalog.h"
#include "platform/sim/Machine.h"
#include "platform/sim/ProcessState.h"

namespace platform {
namespace sim {

class MachineActivity;

// One transfer of a connection: bytes sent or received, `after` seconds after the previous step.
struct ScenarioTransfer
{
    double after = 0;
    bool send = true;
    quint32 bytes = 0;
};

// A connection that a process opens, once or repeatedly: its attempt is classified, and when admitted it
// is reported as connect, transfers and disconnect (TCP) or as transfers only (UDP).
struct ScenarioActivity
{
    double at = 0;
    double every = 0; // seconds between repetitions; 0: no repetition
    int count = 1;    // repetitions; -1: for as long as the machine runs
    quint32 pid = 0;
    QString service; // the service of a shared host that owns the connection, if any
    bool tcp = true;
    bool inbound = false;
    QHostAddress localAddress;
    quint16 localPort = 0;
    QHostAddress remoteAddress;
    quint16 remotePort = 0;
    QList<ScenarioTransfer> transfers;
    double closeAfter = 0; // seconds from the last transfer to the disconnect
};

// A process of the scenario with what the machine does not hold itself.
struct ScenarioProcess
{
    SimProcess process;
    QString containerSid;                    // the app container the process runs in, empty for desktop programs
    double startsAt = -1;                    // seconds into the timeline; -1: running from the start
    double endsAt = -1;                      // -1: never ends
    QList<QPair<QString, QString>> services; // hosted services: name, display name (may be empty)
    QMap<quint32, QString> threadServices;   // thread id -> the service the thread runs, if any

    bool hosts(const QString& service) const;
};

struct ScenarioOwnerRow
{
    bool tcp = true;
    QHostAddress localAddress;
    quint16 localPort = 0;
    quint32 pid = 0;
    QString service;
};

struct ScenarioAppContainer
{
    QString userSid; // empty: machine wide
    QString sid;
    QString moniker;
    QString displayName;                   // as the user's registrations show it (may be "@..." reference)
    QList<AppContainerSplashImage> splash; // splash-screen images of its applications
};

// An executable on disk; with a version resource when it names a description or product.
struct ScenarioFile
{
    QString path;
    bool hasVersionResource = false;
    QString fileDescription;
    QString productName;
    QString language = QStringLiteral("0409");
    QString codePage = QStringLiteral("04b0");
    QByteArray icon; // PNG: the program's icon, or the picture an image file holds; empty: none
};

// A network of the scenario by its name in the file.
struct ScenarioNetwork
{
    QString key;
    SimNetwork network;
};

// From `at` seconds on, networks[network] is the machine's only active one (-1: offline).
struct ScenarioNetworkChange
{
    double at = 0;
    int network = -1;
};

// A simulated machine described by a JSON file: the system, users, processes with their threads and
// hosted services, owner-table rows, app containers, and a timeline of network activity. Reading checks
// the whole file before anything touches a machine, so a bad file leaves the machine as it was.
class Scenario
{
public:
    // Reads and checks the file; false with *error naming the file and the problem.
    bool read(const QString& path, QString* error);
    // The same from an already parsed document; `source` names it in errors.
    bool parse(const QJsonObject& document, const QString& source, QString* error);

    // Puts the machine part on the machine: system, processes that run from the start, display names,
    // owner rows and app-container mappings. Nothing is reported through kernel records.
    void install(MachineActivity& activity) const;

    quint32 majorVersion() const { return m_majorVersion; }
    quint32 minorVersion() const { return m_minorVersion; }
    const QMap<quint32, ScenarioProcess>& processes() const { return m_processes; }
    const QList<ScenarioActivity>& timeline() const { return m_timeline; }
    const QList<ScenarioOwnerRow>& ownerRows() const { return m_ownerRows; }
    const QList<ScenarioAppContainer>& appContainers() const { return m_appContainers; }
    const QList<QPair<QString, QString>>& environment() const { return m_environment; }
    const QList<ScenarioFile>& files() const { return m_files; }
    const QList<ScenarioNetwork>& networks() const { return m_networks; }
    int activeNetwork() const { return m_activeNetwork; }
    const QList<ScenarioNetworkChange>& networkChanges() const { return m_networkChanges; }
    // The process the program runs as on the machine (session.user); pid 0 when the scenario names none.
    const SimProcess& sessionProcess() const { return m_sessionProcess; }

private:
    bool fail(const QString& where, const QString& problem);
    // An object with no keys but the given ones.
    bool isObject(const QJsonValue& value, const QString& where, const QStringList& keys);
    // Protocol, local end, process and its service of a connection or an owner row.
    bool readLocalEnd(const QJsonObject& object, const QString& where, bool* tcp, QHostAddress* address, quint16* port,
                      quint32* pid, QString* service);
    bool readSystem(const QJsonValue& value);
    bool readUsers(const QJsonValue& value);
    bool readProcesses(const QJsonValue& value);
    bool readAppContainers(const QJsonValue& value);
    // The display name and splash images of an appContainers entry.
    bool readAppContainerDescription(const QJsonObject& object, const QString& where, ScenarioAppContainer* container);
    bool readEnvironment(const QJsonValue& value);
    bool readFiles(const QJsonValue& value);
    // The PNG named by a file's "icon", relative to the scenario file.
    bool readIcon(const QJsonValue& value, const QString& where, QByteArray* icon);
    // Environment, files and the containers' descriptions: what the client's catalogue reads.
    void installCatalogue(MachineActivity& activity) const;
    bool readOwnerRows(const QJsonValue& value);
    bool readNetworks(const QJsonValue& value);
    bool readActiveNetwork(const QJsonValue& value);
    // A cost word or a list of one level word and condition words, as ConnectionCost flags.
    bool connectionCost(const QJsonValue& value, const QString& where, quint32* cost);
    // The index of a network named at where; null is -1 (offline) when allowed.
    bool networkIndex(const QJsonValue& value, const QString& where, bool nullAllowed, int* index);
    bool readSession(const QJsonValue& value);
    bool readTimeline(const QJsonValue& value);
    bool readNetworkChange(const QJsonObject& entry, const QString& where);
    bool resolveContainers();
    // A user reference: a name of the users table or a SID text.
    bool userSid(const QJsonValue& value, const QString& where, QString* sid);

    QString m_source;
    QString m_error;

    quint32 m_majorVersion = 10;
    quint32 m_minorVersion = 0;
    quint32 m_servicePack = 0;
    quint32 m_buildNumber = 19045;
    quint16 m_architecture = 9;
    QHash<QString, QString> m_users; // name -> SID text
    QHash<quint32, QString> m_accounts; // uid -> SID text
    QMap<quint32, ScenarioProcess> m_processes;
    QList<ScenarioAppContainer> m_appContainers;
    QList<ScenarioOwnerRow> m_ownerRows;
    QList<ScenarioActivity> m_timeline;
    QList<QPair<QString, QString>> m_environment; // name, value (null: the variable is removed)
    QList<ScenarioFile> m_files;
    QList<ScenarioNetwork> m_networks;
    int m_activeNetwork = -1;
    QList<ScenarioNetworkChange> m_networkChanges;
    QString m_sessionSid;
    SimProcess m_sessionProcess;
};

} // namespace sim
} // namespace platform
