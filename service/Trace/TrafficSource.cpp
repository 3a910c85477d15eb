/*
 * Creates the process cache shared with subclasses and registers NetEvent and Connection so queued
 * signals can carry them.
 */
#include "service/Trace/TrafficSource.h"

TrafficSource::TrafficSource() : m_processCache(QSharedPointer<ProcessCache>::create())
{
    qRegisterMetaType<NetEvent>("NetEvent");
    qRegisterMetaType<Connection>("Connection");
}

TrafficSource::~TrafficSource() = default;

void TrafficSource::dumpProcessCache()
{
    m_processCache->dump();
}
