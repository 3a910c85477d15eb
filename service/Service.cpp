#include "service/Service.h"

#include <QMetaObject>
#include <QThread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/AppStats.h"
#include "logging/Logging.h"
#include "common/SecurityIdentifier.h"
#include "service/Firewall/Filter.h"
#include "service/FilterControl.h"
#include "service/Trace/NetEvent.h"

namespace {
constexpr int memoryTrimIntervalMs = 30 * 1000;
}

Service::Service(int argc, char** argv)
    : QtService<QCoreApplication>(argc, argv, QString::fromLatin1(name())), SignalHandler(2 | 4 | 8 | 16 | 32)
{
    setServiceDescription(
        QStringLiteral("Background service used by Lorvanta to block application network connections."));
    setStartupType(AutoStartup);
    setDependencies({QStringLiteral("BFE")});
    setServiceFlags(CanBeSuspended);
}

Service::~Service()
{
    m_filter.reset();
    m_filterControl.reset();
}

void Service::start()
{
    qRegisterMetaType<NetEvent>("NetEvent");
    qRegisterMetaType<SecurityIdentifier>("SecurityIdentifier");
    qRegisterMetaType<AppStats>("AppStats");
    qRegisterMetaType<eventType>("eventType");
    qRegisterMetaType<appContainerType>("appContainerType");

    m_filterControl.reset(new FilterControl(this));
    // Without its control socket the service would run unreachable: a start-up failure.
    if (!m_filterControl->listen()) {
        const QString text =
            QStringLiteral("The control socket could not be opened: %1").arg(m_filterControl->errorString());
        qCCritical(lcService).noquote() << text;
        logMessage(text, Error);
        QCoreApplication::exit(1);
        return;
    }
    m_filter.reset(new Filter);

    FilterControl* control = m_filterControl.data();
    Filter* filter = m_filter.data();
    QObject::connect(control, &FilterControl::setFilterStatus, filter, &Filter::setEnabled);
    QObject::connect(control, &FilterControl::setApplicationFilterStatus, filter, &Filter::setApplicationFilter);
    QObject::connect(filter, &Filter::statusChanged, control, &FilterControl::filterStatusChanged);
    QObject::connect(filter, &Filter::applicationEvent, control, &FilterControl::applicationEvent);
    QObject::connect(control, &FilterControl::queryApplicationsStatistics, filter,
                     &Filter::retrieveApplicationStatistics);
    QObject::connect(filter, &Filter::applicationsStatistics, control, &FilterControl::applicationsStatistics);

#if defined(__GLIBC__)
    // Queued events are allocated on the trace threads and freed on the main thread; the allocator keeps the freed
    // blocks in per-thread arenas, and a long busy run comes to hold megabytes that nothing uses. Handing free
    // pages back to the system now and then keeps the service's memory from creeping up.
    m_memoryTrim.reset(new QTimer);
    m_memoryTrim->setInterval(memoryTrimIntervalMs);
    QObject::connect(m_memoryTrim.data(), &QTimer::timeout, [] { ::malloc_trim(0); });
    m_memoryTrim->start();
#endif

    logMessage(QStringLiteral("LorvantaFilter service started"), Information);
    qCDebug(lcService) << "Service started";
}

void Service::stop()
{
    m_memoryTrim.reset();
    logMessage(QStringLiteral("LorvantaFilter service stopped"), Information);
    qCDebug(lcService) << "Stopping service";
    // The filter coordinator is closed first (filters removed, trace ended), then the server.
    if (m_filter) {
        m_filter->close();
        // Closing the server drops the client, which switches its filter off: that must not install filters
        // again into the closed coordinator.
        if (m_filterControl)
            QObject::disconnect(m_filterControl.data(), nullptr, m_filter.data(), nullptr);
    }
    // The server is closed now, not queued: the event loop quits right after a stop and would drop a queued
    // call.
    if (m_filterControl) {
        const bool sameThread = m_filterControl->thread() == QThread::currentThread();
        if (sameThread)
            m_filterControl->close();
        else
            QMetaObject::invokeMethod(m_filterControl.data(), "close", Qt::BlockingQueuedConnection);
    }
}

bool Service::handleSignal(int signal)
{
    // Ctrl+C, Ctrl+Break, the console's close and the system's shutdown (SIGINT, SIGQUIT, SIGHUP, SIGTERM)
    // all stop the service cleanly: filters removed and the socket closed before the process ends.
    // The console event arrives on a thread of its own; the coordinator and the server live on the main
    // thread, so the stop runs there rather than racing the event loop.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    QMetaObject::invokeMethod(
        app,
        [this] {
            stop();
            QCoreApplication::exit(0);
        },
        Qt::QueuedConnection);
    return true;
}
