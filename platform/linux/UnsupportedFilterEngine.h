/*
 * Declares a FilterEngine with eleven overrides that all fail. The class has no members of its
 * own, so any number of instances behave the same. They share only the once-per-name logging.
 */
#pragma once

#include "platform/FilterEngine.h"

namespace platform {
namespace linuxos {

// A facility this system does not have: every call fails with the not-supported code and a log line.
class UnsupportedFilterEngine : public FilterEngine
{
public:
    // On failure the handle is left unset, so it must not be passed to the other calls.
    quint32 openEngine(const SessionDescription& session, FilterEngineHandle* handle) override;
    quint32 setEngineOption(FilterEngineHandle handle, EngineOption option, const FilterValue& value) override;
    quint32 closeEngine(FilterEngineHandle handle) override;
    // Registering for network events is refused without calling the callback.
    quint32 subscribeNetEvents(FilterEngineHandle handle, const NetEventCallback& callback, NetEventSubscriptionHandle* subscription) override;
    quint32 unsubscribeNetEvents(FilterEngineHandle handle, NetEventSubscriptionHandle subscription) override;
    quint32 createKey(QUuid* key) override;
    quint32 addSubLayer(FilterEngineHandle handle, const SubLayerDescription& subLayer) override;
    quint32 deleteSubLayerByKey(FilterEngineHandle handle, const QUuid& key) override;
    quint32 addFilter(FilterEngineHandle handle, const FilterDescription& filter, quint64* id) override;
    quint32 deleteFilterById(FilterEngineHandle handle, quint64 id) override;
    // appId is never filled, so callers get no application id from a file name.
    quint32 appIdFromFileName(const QString& fileName, QByteArray* appId) override;
};

} // namespace linuxos
} // namespace platform
