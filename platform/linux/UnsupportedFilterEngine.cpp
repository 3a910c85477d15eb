/*
 * Every filter-engine call fails with the COM-style NotSupportedResult code. Nothing is opened,
 * stored or written through the out pointers (handle, subscription, key, id, appId), so those keep
 * whatever the caller put there. Each call name logs one warning, so a caller that keeps retrying
 * openEngine writes a single line.
 */
#include "platform/linux/UnsupportedFilterEngine.h"

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

// *handle stays unset, so the caller must test the returned code before using the handle.
quint32 UnsupportedFilterEngine::openEngine(const SessionDescription& session, FilterEngineHandle* handle)
{
    return unsupported("FilterEngine.openEngine", NotSupportedResult);
}

quint32 UnsupportedFilterEngine::setEngineOption(FilterEngineHandle handle, EngineOption option, const FilterValue& value)
{
    return unsupported("FilterEngine.setEngineOption", NotSupportedResult);
}

// Closing also reports failure, because openEngine never hands out a handle that could be closed.
quint32 UnsupportedFilterEngine::closeEngine(FilterEngineHandle handle)
{
    return unsupported("FilterEngine.closeEngine", NotSupportedResult);
}

// The callback is dropped, so no network event is ever delivered.
quint32 UnsupportedFilterEngine::subscribeNetEvents(FilterEngineHandle handle, const NetEventCallback& callback, NetEventSubscriptionHandle* subscription)
{
    return unsupported("FilterEngine.subscribeNetEvents", NotSupportedResult);
}

quint32 UnsupportedFilterEngine::unsubscribeNetEvents(FilterEngineHandle handle, NetEventSubscriptionHandle subscription)
{
    return unsupported("FilterEngine.unsubscribeNetEvents", NotSupportedResult);
}

// *key is not filled, so the caller gets no new key.
quint32 UnsupportedFilterEngine::createKey(QUuid* key)
{
    return unsupported("FilterEngine.createKey", NotSupportedResult);
}

quint32 UnsupportedFilterEngine::addSubLayer(FilterEngineHandle handle, const SubLayerDescription& subLayer)
{
    return unsupported("FilterEngine.addSubLayer", NotSupportedResult);
}

quint32 UnsupportedFilterEngine::deleteSubLayerByKey(FilterEngineHandle handle, const QUuid& key)
{
    return unsupported("FilterEngine.deleteSubLayerByKey", NotSupportedResult);
}

// *id is not written, so no filter id exists to pass to deleteFilterById later.
quint32 UnsupportedFilterEngine::addFilter(FilterEngineHandle handle, const FilterDescription& filter, quint64* id)
{
    return unsupported("FilterEngine.addFilter", NotSupportedResult);
}

quint32 UnsupportedFilterEngine::deleteFilterById(FilterEngineHandle handle, quint64 id)
{
    return unsupported("FilterEngine.deleteFilterById", NotSupportedResult);
}

quint32 UnsupportedFilterEngine::appIdFromFileName(const QString& fileName, QByteArray* appId)
{
    return unsupported("FilterEngine.appIdFromFileName", NotSupportedResult);
}

} // namespace linuxos
} // namespace platform
