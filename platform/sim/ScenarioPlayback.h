#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QSharedPointer>

#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "platform/Platform.h"
#include "platform/sim/Machine.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/NetworkPlayback.h"
#include "platform/sim/Scenario.h"

namespace platform {
namespace sim {

class SimFilterEngine;

// Plays a scenario's timeline on a thread of the simulation. The timeline starts when the machine's first
// trace session starts (so that a tracing program sees it from its beginning). Each connection attempt is
// first refused by the firewall's service restriction rules or classified by the filtering engine; an
// admitted attempt is reported through kernel records (connect, transfers, disconnect), a refused one
// produces none. Every attempt and transfer is written as one JSON line to activityLogPath(), so that
// other programs can see what the machine did. Only the process that starts a trace session (the one that
// plays the kernel's side) writes that file: it is created, and onStart is called, when the timeline starts.
// The network changes are the other side's: a NetworkPlayback plays them for the program that watches networks.
class ScenarioPlayback
{
public:
    ScenarioPlayback(const Scenario& scenario, const QSharedPointer<Machine>& machine, SimFilterEngine* engine,
                     std::function<void()> onStart = {});
    ~ScenarioPlayback();
    ScenarioPlayback(const ScenarioPlayback&) = delete;
    ScenarioPlayback& operator=(const ScenarioPlayback&) = delete;

    static QString activityLogPath(const Machine& machine);

    // Ends the timeline and joins its thread; the playback does nothing more. Called by the destructor,
    // and for every playback when the application object is destroyed.
    void stop();

private:
    enum class StepKind { StartProcess, EndProcess, Attempt, Transfer, Close };
    struct Step
    {
        StepKind kind = StepKind::Attempt;
        int index = 0; // process id, or activity index
        qint64 repetition = 0;
        int transfer = 0;
    };

    void run();
    void begin();
    void execute(const Step& step, qint64 now);
    void attempt(const Step& step, qint64 now);
    void transfer(const ScenarioActivity& activity, const ScenarioTransfer& transfer, qint64 now);
    bool firewallRefuses(const ScenarioActivity& activity);
    bool running(quint32 pid);
    void log(QJsonObject line, qint64 now);

    Scenario m_scenario;
    QSharedPointer<Machine> m_machine;
    SimFilterEngine* m_engine;
    std::function<void()> m_onStart;
    MachineActivity m_activity;
    std::multimap<qint64, Step> m_steps; // by due time in ms from the start; equal times keep their order
    QFile m_log;
    bool m_stop = false; // guarded by the machine's mutex
    std::thread m_thread;
    std::unique_ptr<NetworkPlayback> m_networks;
};

// The simulated machine of this process loaded from a scenario file, playing its timeline; once the
// timeline starts, its filtering engine and firewall publish their state into the machine's state
// directory. Null with *error when the file cannot be used; the machine is then left untouched.
QSharedPointer<Platform> createScenarioPlatform(const QSharedPointer<Machine>& machine, const QString& path,
                                                QString* error);

} // namespace sim
} // namespace platform
