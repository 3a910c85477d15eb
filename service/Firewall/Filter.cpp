/*
 * Routes traffic reports to per-application records and block requests to an enforcer. The
 * constructor picks a traffic source and an enforcer from the platform's capabilities and moves
 * the source onto a thread of its own. It starts the source's session through a signal, and the
 * source's events come back to networkEvent on this object's thread. Records are found by
 * AppInfo::key in m_index and walked in key order through m_applications; only insert fills either
 * of them. setEnabled and setApplicationFilter record user requests and hand records to the
 * engine, and close removes every rule before the destructor stops the thread.
 */
#include "service/Firewall/Filter.h"

#include <QDateTime>
#include <QElapsedTimer>

#include "common/Clock.h"
#include "logging/Logging.h"
#include "platform/Platform.h"
#include "service/Firewall/BaseFilterEngine.h"
#include "service/Firewall/ExecutableEnforcer.h"
#include "service/Trace/EventTrace.h"
#include "service/Trace/ProcessTrafficSource.h"

Filter::Filter()
{
    createImplementations();

    // Created after createImplementations, because m_trace must exist before it can be moved.
    m_traceThread = new QThread;
    m_traceThread->setObjectName(QStringLiteral("Trace"));
    // From here the source's slots run on the trace thread, so the connections below deliver
    // across threads.
    m_trace->moveToThread(m_traceThread);

    connect(m_traceThread, &QThread::finished, this, &Filter::traceThreadFinished);
    connect(this, &Filter::startTrace, m_trace.data(), &TrafficSource::startSession);
    connect(this, &Filter::stopTrace, m_trace.data(), &TrafficSource::stopSession);
    connect(this, &Filter::dumpProcessCache, m_trace.data(), &TrafficSource::dumpProcessCache);
    connect(m_trace.data(), &TrafficSource::event, this, &Filter::networkEvent);

    m_traceThread->start(QThread::InheritPriority);
    // Emitted after the thread starts, so startSession runs from the trace thread's event loop.
    emit startTrace();
}

Filter::~Filter()
{
    qCDebug(lcFirewall) << "Filter destroyed";
    // The records are dropped before the trace stops, so events that still arrive find no existing
    // record.
    m_index.clear();
    m_applications.clear();
    if (m_traceThread->isRunning()) {
        // The session is stopped before quit, and wait limits the shutdown to 10 seconds.
        m_trace->stopSession();
        m_traceThread->quit();
        m_traceThread->wait(10000);
    }
    delete m_traceThread;
    // The engine is released before the trace source.
    m_engine.reset();
    m_trace.reset();
}

void Filter::createImplementations()
{
    // The other system's kernel trace and filtering engine where the platform has them; else the facilities
    // that count and refuse per process and executable.
    platform::Platform& p = platform::current();
    // A platform with KernelTrace always gets EventTrace, whatever else it offers. The per-process
    // source is used only when KernelTrace is missing and ProcessTraffic is present; the enforcer
    // follows the same rule with FilterEngine and ExecutableFirewall.
    const bool processTraffic =
        !p.hasCapability(platform::Capability::KernelTrace) && p.hasCapability(platform::Capability::ProcessTraffic);
    const bool executableFirewall = !p.hasCapability(platform::Capability::FilterEngine) &&
                                    p.hasCapability(platform::Capability::ExecutableFirewall);
    if (processTraffic)
        m_trace.reset(new ProcessTrafficSource);
    else
        m_trace.reset(new EventTrace);
    if (executableFirewall)
        m_engine.reset(new ExecutableEnforcer);
    else
        m_engine.reset(new BaseFilterEngine);
    if (processTraffic && executableFirewall) {
        // The casts hold because these two flags chose exactly these types above.
        auto* enforcer = static_cast<ExecutableEnforcer*>(m_engine.data());
        // Queued: the source runs on the trace thread, the enforcer here.
        connect(static_cast<ProcessTrafficSource*>(m_trace.data()), &ProcessTrafficSource::executableStarted, this,
                [enforcer](const QString& path, const platform::ExecutableIdentity& executable,
                           const QString& serviceUnit, const QString& appId) {
                    // With this as the context object, the lambda runs on this object's thread,
                    // not on the trace thread that emits.
                    enforcer->executableStarted(path, executable, serviceUnit, appId);
                });
    }
}

void Filter::insert(const QString& key, const QSharedPointer<AppInfo>& app)
{
    // Both containers always receive the same key and record, which keeps lookup and ordered walks
    // in step.
    m_applications.insert(key, app);
    m_index.insert(key, app);
}

void Filter::setEnabled(QString requestingUser, bool enabled)
{
    QElapsedTimer elapsed;
    elapsed.start();
    qCDebug(lcFirewall) << "Filter change request from " << requestingUser << "to state" << enabled;
    // A request for the current state changes no rule, but the engine still hears it, so a
    // repeated switch-off can still drop leftovers.
    if (enabled == m_enabled) {
        m_engine->switchRequested(enabled);
        return;
    }
    m_enabled = enabled;
    const SecurityIdentifier user(requestingUser);
    if (enabled)
        m_engine->addGlobalBlockRequest(user);
    else
        m_engine->removeGlobalBlockRequest(user);
    for (const QSharedPointer<AppInfo>& app : qAsConst(m_applications)) {
        // Only records that hold a request from this user are applied again.
        if (!app->requestRules.isEmpty() && app->requestRules.contains(requestingUser))
            m_engine->applyApplicationFilter(app);
    }
    // Called after the records are applied again, so the engine sees their new state.
    m_engine->switchRequested(enabled);
    emit statusChanged(enabled);
    qCDebug(lcFirewall) << "Filter change request took" << elapsed.elapsed() << "ms";
}

void Filter::setApplicationFilter(appContainerType type, QString applicationId, QString module,
                                  SecurityIdentifier user, SecurityIdentifier container,
                                  SecurityIdentifier requestingUser, bool enabled)
{
    // Built the same way as in networkEvent, so a request and the traffic of the same identity
    // share one record.
    const QString key = AppInfo::key(container, applicationId, module);
    QSharedPointer<AppInfo> app = m_index.value(key);
    if (!app) {
        app.reset(new AppInfo(applicationId));
        // A new record keeps module only for a service and container only for a container app.
        if (type == ServiceApplication) {
            qCDebug(lcFirewall) << "============= SET SERVICE FILTER" << applicationId << module << user.text()
                                << container.text() << enabled;
            app->module = module;
        } else if (type == ContainerApplication) {
            app->container = container;
        }
        if (applicationId.endsWith(QLatin1String("svchost.exe")) && type != ServiceApplication)
            qCDebug(lcFirewall) << "============ svchost.exe component" << module << "not classified as service";
        app->setUser(user);
        app->applicationId = applicationId;
        app->appContainerType = type;
        insert(key, app);
    }
    // Stored per requesting user: an enabled request gives 2 and a disabled one gives 1. The
    // executable enforcer's installAction refuses only on 1.
    app->setRequestRule(requestingUser.text(), enabled ? 2 : 1);
    m_engine->applyApplicationFilter(app);
}

bool Filter::isOwnExecutable(const QString& name)
{
    // The client and the service never filter or count themselves (Windows names and Linux program names).
    return name.endsWith(QLatin1String("Lorvanta.exe")) || name.endsWith(QLatin1String("LorvantaService.exe")) ||
           name.endsWith(QLatin1String("/Lorvanta")) || name.endsWith(QLatin1String("/LorvantaService"));
}

void Filter::networkEvent(NetEvent evt)
{
    // Reports with a pid of 8 or less, with no user, or from this program's own executables are
    // dropped before any record is made.
    if (evt.pid <= 8 || evt.user.isEmpty() || isOwnExecutable(evt.applicationName))
        return;

    const QString key = AppInfo::key(evt.container, evt.applicationId, evt.module);
    QSharedPointer<AppInfo> app = m_index.value(key);
    bool created = false;
    if (!app) {
        app.reset(new AppInfo(evt.applicationName));
        insert(key, app);
        created = true;
        qCDebug(lcFirewall) << "Inserting appInfo" << NetEvent::typeName(evt.appContainerType) << key;
    }
    // Filled from the first event that finds the record uninitialized; later events leave these
    // fields alone.
    if (!app->initialized) {
        app->module = evt.module;
        app->setUser(evt.user);
        app->processFlags = evt.processFlags;
        app->imagePath = evt.imagePath;
        app->applicationId = evt.applicationId;
        app->appContainerType = evt.appContainerType;
        app->container = evt.container;
        app->containerName = evt.containerName;
        app->initialized = true;
    }
    // The filter is applied here only when a Launched event created the record.
    if (evt.eventKind == NetEvent::Launched && created)
        m_engine->applyApplicationFilter(app);

    const bool local = evt.connection.isLocal();
    // A connection rule is added only when the record's process flags have bit 0x4 set and its
    // applied action is 1.
    const auto addDynamicRule = [&] {
        if ((app->processFlags & 0x4) && app->appliedAction == 1)
            m_engine->addDynamicFilterRule(app, 1, evt.connection);
    };
    switch (evt.eventKind) {
    // Local connections are neither counted nor time-stamped, for each of the four traffic kinds.
    case NetEvent::Connect:
        if (local)
            return;
        addDynamicRule();
        app->lastActivity = Clock::currentDateTimeUtc();
        emit applicationEvent(AppConnect, app->snapshot());
        break;
    case NetEvent::Disconnect:
        if (local)
            return;
        app->lastActivity = Clock::currentDateTimeUtc();
        emit applicationEvent(AppDisconnect, app->snapshot());
        break;
    case NetEvent::Send:
        if (local)
            return;
        addDynamicRule();
        app->lastActivity = Clock::currentDateTimeUtc();
        app->dataOut += evt.size;
        // dataOut counts all traffic; the filtered counter also counts the traffic sent while the
        // filter is active.
        if (app->filterActive)
            app->dataOutFiltered += evt.size;
        break;
    case NetEvent::Receive:
        if (local)
            return;
        addDynamicRule();
        app->lastActivity = Clock::currentDateTimeUtc();
        app->dataIn += evt.size;
        if (app->filterActive)
            app->dataInFiltered += evt.size;
        break;
    case NetEvent::Terminated:
        // Runs for local and remote traffic alike, since it has no locality check.
        m_engine->removeDynamicFilterRules(app);
        break;
    default:
        break;
    }
}

void Filter::retrieveApplicationStatistics()
{
    QList<AppStats> list;
    for (const QSharedPointer<AppInfo>& app : qAsConst(m_applications)) {
        // Records that were never initialized or that carry no traffic are left out of the list.
        if (app->initialized && app->dataIn + app->dataInFiltered + app->dataOut + app->dataOutFiltered != 0)
            list.append(app->snapshot());
    }
    emit applicationsStatistics(list);
}

void Filter::traceThreadFinished()
{
    qCDebug(lcFirewall) << "Trace thread finished";
}

void Filter::close()
{
    qCDebug(lcFirewall) << "Closing filter";
    // The session stops first, so no event arrives while the rules are being removed. The global
    // block is removed with an empty identifier.
    m_trace->stopSession();
    qCDebug(lcFirewall) << "Removing all filters";
    m_engine->removeGlobalBlockRequest(SecurityIdentifier());
    for (const QSharedPointer<AppInfo>& app : qAsConst(m_applications)) {
        m_engine->removeApplicationFilterRule(app);
        m_engine->removeDynamicFilterRules(app);
        // Reset so that no record still shows an applied action once its rules are gone.
        app->appliedAction = 0;
    }
    // Called after the rules of each record are removed; it clears whatever state the engine still
    // holds.
    m_engine->removeAll();
    qCDebug(lcFirewall) << "Waiting for trace end";
    if (m_traceThread->isRunning())
        m_traceThread->wait(10000);
    qCDebug(lcFirewall) << "Trace ended";
}
