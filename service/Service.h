#pragma once

#include <QCoreApplication>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QTimer>

#include "service/QtServiceBase.h"
#include "service/SignalHandler.h"

class Filter;
class FilterControl;

// The LorvantaFilter service: creates the control server and the filter coordinator on start and closes
// them on stop.
class Service : public QtService<QCoreApplication>, public SignalHandler
{
public:
    Service(int argc, char** argv);
    ~Service() override;

    void start() override;
    void stop() override;
    bool handleSignal(int signal) override;

    FilterControl* control() const { return m_filterControl.data(); }
    Filter* filter() const { return m_filter.data(); }

    static const char* name() { return "LorvantaFilter"; }

private:
    QSharedPointer<FilterControl> m_filterControl;
    QSharedPointer<Filter> m_filter;
    QScopedPointer<QTimer> m_memoryTrim;
};
