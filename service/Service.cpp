#include "service/Service.h"

#include <QMetaObject>
#include <QThread>

#include "common/AppStats.h"
#include "logging/Logging.h"
#include "common/SecurityIdentifier.h"
#include "service/Firewall/Filter.h"
#include "service/FilterControl.h"
#include "service/Trace/NetEvent.h"

Service::Service(int argc, char** argv)
    : QtService<QCoreApplication>(argc, argv, QString::fromLatin1(name())), SignalHandler(2)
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

    logMessage(QStringLiteral("LorvantaFilter service started"), Information);
    qCDebug(lcService) << "Service started";
}

void Service::stop()
{
    logMessage(QStringLiteral("LorvantaFilter service stopped"), Information);
    qCDebug(lcService) << "Stopping service";
    // The filter coordinator is closed first (filters removed, trace ended), then the server.
    if (m_filter)
        m_filter->close();
    if (m_filterControl) {
        const bool sameThread = m_filterControl->thread() == QThread::currentThread();
        QMetaObject::invokeMethod(m_filterControl.data(), "close",
                                  sameThread ? Qt::QueuedConnection : Qt::BlockingQueuedConnection);
    }
}

bool Service::handleSignal(int signal)
{
    if (signal != 2)
        return false;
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
