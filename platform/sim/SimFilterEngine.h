#pragma once

#include <QHash>
#include <QSharedPointer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/FilterEngine.h"
#include "platform/sim/FilterEngineState.h"
#include "platform/sim/Machine.h"

namespace platform {
namespace sim {

// A connection attempt offered to the simulated engine for a decision.
struct ClassifyRequest
{
    FilterLayer layer = FilterLayer::AleAuthConnectV4;
    QString applicationPath;
    QByteArray packageId; // binary security identifier of the app container, empty for desktop programs
    QByteArray userId;    // binary security identifier of the user, reported with a drop
    QHostAddress localAddress;
    quint16 localPort = 0;
    QHostAddress remoteAddress;
    quint16 remotePort = 0;
    bool loopback = false;
};

struct ClassifyResult
{
    FilterAction action = FilterAction::Permit;
    quint64 filterId = 0; // the filter that decided; 0 when no filter matched
};

// Filtering engine of the simulated machine, over the machine's FilterEngineState. Net events are
// delivered by a thread of this object, started with the first subscription.
class SimFilterEngine : public FilterEngine
{
public:
    explicit SimFilterEngine(const QSharedPointer<Machine>& machine);
    ~SimFilterEngine() override;

    quint32 openEngine(const SessionDescription& session, FilterEngineHandle* handle) override;
    quint32 setEngineOption(FilterEngineHandle handle, EngineOption option, const FilterValue& value) override;
    quint32 closeEngine(FilterEngineHandle handle) override;
    quint32 subscribeNetEvents(FilterEngineHandle handle, const NetEventCallback& callback,
                               NetEventSubscriptionHandle* subscription) override;
    quint32 unsubscribeNetEvents(FilterEngineHandle handle, NetEventSubscriptionHandle subscription) override;
    quint32 createKey(QUuid* key) override;
    quint32 addSubLayer(FilterEngineHandle handle, const SubLayerDescription& subLayer) override;
    quint32 deleteSubLayerByKey(FilterEngineHandle handle, const QUuid& key) override;
    quint32 addFilter(FilterEngineHandle handle, const FilterDescription& filter, quint64* id) override;
    quint32 deleteFilterById(FilterEngineHandle handle, quint64 id) override;
    quint32 appIdFromFileName(const QString& fileName, QByteArray* appId) override;

    // Scripting and inspection for tests and scenarios.

    // Decides a connection attempt as the engine arbitrates: on the request's layer, within each sublayer
    // the matching filter of highest weight decides (a block wins a tie); a block in any sublayer drops
    // the attempt; no matching filter permits. A drop is reported to subscribers as a ClassifyDrop event
    // while net events are collected.
    ClassifyResult classify(const ClassifyRequest& request);
    // Delivers an event to every subscriber as the engine would.
    void pushNetEvent(const NetEventRecord& record);
    QList<InstalledFilter> filters() const;
    QList<InstalledSubLayer> subLayers() const;
    int sessionCount() const;
    bool collectsNetEvents() const;

    // The identifier appIdFromFileName gives, without fault injection; empty for an unusable name.
    static QByteArray appIdOf(const QString& fileName);

    // With publishing on, the engine writes its sessions, sublayers and filters as JSON to
    // statePath(machine) now and after every change, so that other programs can inspect this engine.
    void publishState(bool on);
    static QString statePath(const Machine& machine);

private:
    void publish();

    void deliveryLoop();
    void enqueue(const NetEventRecord& record);
    void dropCallbacks(const QList<NetEventSubscriptionHandle>& subscriptions);

    QSharedPointer<Machine> m_machine;

    // Net-event delivery: a queue served by one thread; m_callbackMutex is held while a callback runs so
    // that unsubscribing waits for it.
    std::mutex m_queueMutex;
    std::condition_variable m_queueReady;
    std::deque<NetEventRecord> m_queue;
    bool m_stopping = false;
    std::thread m_thread;
    std::mutex m_callbackMutex;
    QHash<NetEventSubscriptionHandle, NetEventCallback> m_callbacks;
    std::mutex m_publishMutex;
    bool m_publish = false; // guarded by m_publishMutex
};

} // namespace sim
} // namespace platform
