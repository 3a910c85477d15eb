#pragma once

#include <QObject>
#include <QSharedPointer>

#include "service/Trace/NetEvent.h"
#include "service/Trace/ProcessCache.h"

// Where the service learns what runs and what it moves on the network: owns the process cache and emits
// NetEvents that already carry their application identity, on the thread it lives on (the trace thread).
// The filter coordinator moves it there, starts it with startSession and ends it with stopSession.
class TrafficSource : public QObject
{
    Q_OBJECT
public:
    TrafficSource();
    ~TrafficSource() override;

    QSharedPointer<ProcessCache> processCache() const { return m_processCache; }

signals:
    void event(NetEvent evt);

public slots:
    // Runs on the trace thread; when the source has ended it tells that thread's event loop to exit. A stop
    // requested before the start cancels that start and is used up by it.
    virtual void startSession() = 0;
    // Any thread.
    virtual void stopSession() = 0;
    // Trace thread.
    void dumpProcessCache();

protected:
    QSharedPointer<ProcessCache> m_processCache;
};
