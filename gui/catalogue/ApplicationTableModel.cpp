/*
 * Keeps the application catalogue as rows of bundles, and each bundle groups components keyed by
 * ComponentIdentity. m_rows gives row order, m_bundles finds a bundle by name, and m_components
 * finds the component of an incoming report. appEvent routes each service report to its component,
 * creating the component, and a bundle and row when needed, through the namer; it then adds the
 * traffic to the component, the bundle and the total. loadBundles swaps in a catalogue read from
 * the database inside one model reset, filtering and merging bundles and filling the removal lists
 * for the database side. The shared containers are changed under m_mutex, which is taken before
 * any bundle lock, itself taken before a component lock.
 */
#include "gui/catalogue/ApplicationTableModel.h"

#include <QLocale>
#include <QMutexLocker>
#include <QSize>
#include <QThread>

#include "logging/Logging.h"
#include "platform/ExecutableFiles.h"
#include "platform/Platform.h"

namespace {
// Counters from the wire are signed; a negative one counts as nothing.
quint64 clamped(qint64 value)
{
    // Example: -5 gives 0 and 7 gives 7, so a bad counter adds nothing instead of wrapping to a
    // huge unsigned value.
    return value > 0 ? quint64(value) : 0;
}

constexpr qint64 msecsPerDay = 24 * 3600 * 1000;
// A component whose last activity is at least this many whole days older than its bundle's is
// dropped at load.
constexpr qint64 staleDays = 31;
} // namespace

ApplicationTableModel::ApplicationTableModel(const QString& listFile, QObject* parent)
    : QAbstractItemModel(parent),
      m_whitelistManager(new WhitelistManager(listFile)), m_hiddenServicePrefixes{QStringLiteral("!CDPUserSvc_"),
                                                                                  QStringLiteral("!OneSyncSvc_"),
                                                                                  QStringLiteral("!UserDataSvc_")}
{
    // Registration lets these types travel in queued signals and QVariant, as the
    // appComponentStatusChanged arguments and the shared model pointer do across threads.
    qRegisterMetaType<appContainerType>();
    qRegisterMetaType<eventType>();
    qRegisterMetaType<AppStats>();
    qRegisterMetaType<SecurityIdentifier>();
    qRegisterMetaType<QSharedPointer<ApplicationTableModel>>();
    // A new list from the manager reaches newAppListAvailable, which gives every bundle that
    // list's defaults again.
    connect(m_whitelistManager.data(), &WhitelistManager::newListReady, this,
            &ApplicationTableModel::newAppListAvailable);
    // The namer starts from the list loaded now; later lists replace it through setWhitelist.
    m_namer = QSharedPointer<BundleNamer>::create(m_whitelistManager->load());
}

ApplicationTableModel::~ApplicationTableModel() = default;

QModelIndex ApplicationTableModel::index(int row, int column, const QModelIndex& parent) const
{
    QMutexLocker lock(&m_mutex);
    // Flat table: only top-level cells inside the current rows and the seven columns get an index.
    if (parent.isValid() || row < 0 || row >= m_rows.size() || column < 0 || column >= columns)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex ApplicationTableModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int ApplicationTableModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    QMutexLocker lock(&m_mutex);
    return m_rows.size();
}

int ApplicationTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant ApplicationTableModel::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

Qt::ItemFlags ApplicationTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Only column 0 carries the user's switch, editable and checkable; the other columns keep the
    // base flags.
    if (index.column() == 0)
        return QAbstractItemModel::flags(index) | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    return QAbstractItemModel::flags(index);
}

QSharedPointer<ApplicationBundle> ApplicationTableModel::bundleAt(int row) const
{
    // An empty pointer for a row out of range, so callers need only test the result.
    QMutexLocker lock(&m_mutex);
    if (row < 0 || row >= m_rows.size())
        return {};
    return m_rows.at(row);
}

QVariant ApplicationTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Answered before any lock: every cell has the same 50 by 50 hint.
    if (role == Qt::SizeHintRole)
        return QSize(50, 50);
    // The mutex is recursive, so bundleAt can lock it again on this thread; holding it across the
    // read keeps a reload from swapping the rows meanwhile.
    QMutexLocker lock(&m_mutex);
    const QSharedPointer<ApplicationBundle> bundle = bundleAt(index.row());
    if (!bundle)
        return QVariant();
    // Role values for QML and column values for the sort proxy both come from one read lock of the
    // bundle.
    bundle->lockForRead();
    QVariant value;
    switch (role) {
    case EnabledRole:
        value = bundle->enabled();
        break;
    case NameRole:
        value = bundle->displayName();
        break;
    case IconRole:
        value = bundle->defaultIcon();
        break;
    case TrafficRole:
        value = formatTraffic(bundle->trafficSinceReset());
        break;
    case Qt::DisplayRole:
        // Only columns 2, 4, 5 and 6 have display values, the ones the sort proxy reads by column;
        // the rest stay empty.
        switch (index.column()) {
        case 2:
            value = bundle->displayName();
            break;
        case 4:
            // Stored as qulonglong so the proxy's toULongLong reads the count back unchanged.
            value = qulonglong(bundle->trafficSinceReset());
            break;
        case 5:
            value = bundle->hidden();
            break;
        case 6:
            value = bundle->lastUpdate();
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    bundle->unlock();
    return value;
}

ApplicationTableModel::SortValues ApplicationTableModel::sortValues(int row) const
{
    // A default SortValues has valid false, which the proxy reads as a row that is not blocked.
    SortValues values;
    QMutexLocker lock(&m_mutex);
    const QSharedPointer<ApplicationBundle> bundle = bundleAt(row);
    if (!bundle)
        return values;
    bundle->lockForRead();
    values.valid = true;
    values.enabled = bundle->enabled();
    values.hidden = bundle->hidden();
    values.traffic = bundle->trafficSinceReset();
    values.lastUpdate = bundle->lastUpdate();
    values.name = bundle->displayName();
    bundle->unlock();
    return values;
}

bool ApplicationTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the switch can be edited; every other role reports failure.
    if (!index.isValid() || role != EnabledRole)
        return false;
    const QSharedPointer<ApplicationBundle> bundle = bundleAt(index.row());
    if (!bundle)
        return false;
    {
        QMutexLocker lock(&m_mutex);
        bundle->lockForWrite();
        bundle->setEnabled(value.toBool());
        // Flags the bundle as changed by the user, under the same write lock as the new state.
        bundle->setUserChanged(true);
        bundle->unlock();
    }
    // Only the edited cell is announced; the sort proxy marks that row for its next refresh.
    emit dataChanged(index, index);
    return true;
}

QHash<int, QByteArray> ApplicationTableModel::roleNames() const
{
    // Names the four custom roles for QML delegates; the display role gets no name here.
    return {{EnabledRole, "enabled"}, {NameRole, "name"}, {IconRole, "icon"}, {TrafficRole, "traffic"}};
}

void ApplicationTableModel::addToModel(const QSharedPointer<ApplicationBundle>& bundle)
{
    // Callers hold m_mutex and bracket this with a row insertion or a reset. The bundle's
    // stateChanged is forwarded as this model's appComponentStatusChanged, and the bundle's row is
    // the index it takes in m_rows.
    connect(bundle.data(), &ApplicationBundle::stateChanged, this, &ApplicationTableModel::appComponentStatusChanged);
    bundle->setRow(m_rows.size());
    m_rows.append(bundle);
    m_bundles.insert(bundle->name(), bundle);
}

void ApplicationTableModel::appEvent(eventType, const AppStats& stats)
{
    const quint64 in = clamped(stats.dataIn);
    const quint64 inFiltered = clamped(stats.dataInFiltered);
    const quint64 out = clamped(stats.dataOut);
    const quint64 outFiltered = clamped(stats.dataOutFiltered);
    // Reports with the same identity reach the same component, whichever bundle it was put in.
    const ComponentIdentity key = ComponentIdentity::of(stats);

    QSharedPointer<ApplicationComponent> component;
    {
        QMutexLocker lock(&m_mutex);
        component = m_components.value(key);
        if (!component) {
            // An empty name from the namer means the report belongs to no bundle, and it is
            // ignored.
            const QString name = m_namer->bundleNameFor(stats);
            if (name.isEmpty())
                return;
            component = QSharedPointer<ApplicationComponent>::create(stats.applicationId, stats.module, stats.user,
                                                                     stats.container, stats.appContainerType);
            QSharedPointer<ApplicationBundle> bundle = m_bundles.value(name);
            // First report for this name: the bundle gets the namer's defaults and becomes the new
            // last row, announced as an insertion.
            if (!bundle) {
                bundle = QSharedPointer<ApplicationBundle>::create(name);
                bundle->lockForWrite();
                m_namer->newBundleDefaults(*bundle, stats);
                bundle->unlock();
                const int row = m_rows.size();
                beginInsertRows(QModelIndex(), row, row);
                addToModel(bundle);
                endInsertRows();
            }
            component->setBundle(bundle);
            bundle->lockForWrite();
            bundle->addComponent(component);
            bundle->unlock();
            // Registered last, so the next report with this identity finds the component and skips
            // this block.
            m_components.insert(key, component);
        }
    }

    component->lockForWrite();
    // The bundle and the total get the same amounts only when the component reports a change, so
    // the three sums stay in step.
    const bool changed = component->addTraffic(in, inFiltered, out, outFiltered);
    component->setLastUpdate(stats.lastActivity);
    const QSharedPointer<ApplicationBundle> bundle = component->bundle();
    component->unlock();
    // A component without a bundle has no row to show the traffic in.
    if (!bundle)
        return;

    int row = -1;
    bool moved = false;
    bool enabled = false;
    QString name;
    {
        // The total changes under the model's mutex, taken before the bundle's lock.
        QMutexLocker lock(&m_mutex);
        bundle->lockForWrite();
        row = bundle->row();
        if (changed) {
            bundle->addTraffic(in, inFiltered, out, outFiltered);
            // The total counts filtered traffic only: inFiltered 300 and outFiltered 200 add 500.
            m_totalDataSinceReset += inFiltered + outFiltered;
        }
        // moved is what setLastUpdate reports; like changed, it triggers a repaint of the row.
        moved = bundle->setLastUpdate(stats.lastActivity);
        m_namer->applyIconRule(*bundle, stats);
        enabled = bundle->enabled();
        name = bundle->name();
        bundle->unlock();
    }
    // Row -1 marks a bundle that a reload took out of the table, so no index is built for it; a
    // changed row is repainted across all seven columns.
    if ((changed || moved) && row >= 0) {
        emit dataChanged(createIndex(row, 0), createIndex(row, columns - 1));
        emit totalDataSinceResetChanged();
    }
    // Sent for every report on a disabled bundle, whether or not its counters changed.
    if (!enabled)
        emit accessBlocked(name);
}

void ApplicationTableModel::loadBundles(const QList<QSharedPointer<ApplicationBundle>>& list)
{
    // On the model's own thread the reset runs at once.
    if (QThread::currentThread() == thread()) {
        loadBundlesHere(list);
        return;
    }
    for (const auto& bundle : list) {
        // moveToThread has to be called from the object's current thread, so bundles living on the
        // calling thread are handed over here, before the queued work touches them.
        if (bundle->thread() == QThread::currentThread())
            bundle->moveToThread(thread());
    }
    // The list is captured by value, so the caller's list may go away before the queued call runs.
    QMetaObject::invokeMethod(
        this, [this, list] { loadBundlesHere(list); }, Qt::QueuedConnection);
}

bool ApplicationTableModel::isHiddenService(const QString& name) const
{
    // Case-insensitive substring match: a name containing any of the prefixes, anywhere, counts as
    // hidden.
    for (const QString& prefix : m_hiddenServicePrefixes) {
        if (name.contains(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void ApplicationTableModel::loadBundlesHere(const QList<QSharedPointer<ApplicationBundle>>& list)
{
    // Read once for the whole list, before the reset begins.
    const AppContainerTable containers = AppContainerTable::read();
    platform::ExecutableFiles& files = platform::current().executableFiles();
    qCDebug(lcCatalogue) << "Loading bundle list";
    beginResetModel();
    {
        QMutexLocker lock(&m_mutex);
        // Bundles of the old catalogue keep no row: a late event for one of them changes none.
        for (const auto& old : qAsConst(m_bundles)) {
            // Disconnected so that old bundles no longer forward state changes as this model's
            // signal.
            disconnect(old.data(), nullptr, this, nullptr);
            old->lockForWrite();
            old->setRow(-1);
            old->unlock();
        }
        // The removal lists are not cleared, so entries the database worker has not yet taken
        // survive a reload.
        m_rows.clear();
        m_components.clear();
        m_bundles.clear();

        for (const QSharedPointer<ApplicationBundle>& bundle : list) {
            bundle->lockForWrite();
            const QString name = bundle->name();
            QList<QSharedPointer<ApplicationComponent>> dropped;
            QList<QSharedPointer<ApplicationComponent>> retained;
            // A hidden service's components go unchecked, so retained stays empty and the whole
            // bundle goes to the removal list.
            if (!isHiddenService(name)) {
                for (const auto& component : bundle->components()) {
                    component->lockForRead();
                    const qint32 type = component->type();
                    const QString applicationId = component->applicationId();
                    const QDateTime lastUpdate = component->lastUpdate();
                    const ComponentIdentity key = component->identity();
                    component->unlock();
                    bool keep = true;
                    // A normal application stays only while its executable exists and the namer
                    // still gives this bundle's name for it; a container application stays only
                    // while the container table has an entry under the bundle's name; any other
                    // type is kept.
                    if (type == NormalApplication)
                        keep = files.exists(applicationId) && m_namer->executableName(applicationId) == name;
                    else if (type == ContainerApplication)
                        keep = containers.find(name) != nullptr;
                    // Example: a component last seen 40 days before the bundle's latest activity
                    // gives 40 >= 31 and is dropped; 30.9 days truncates to 30 and it stays.
                    if (keep && lastUpdate.msecsTo(bundle->lastUpdate()) / msecsPerDay >= staleDays) {
                        qCDebug(lcCatalogue) << "Component" << applicationId
                                             << "has not seen any activity in 30 days of app usage, considered stale.";
                        keep = false;
                    }
                    if (keep) {
                        retained.append(component);
                        // Indexed even if the bundle merges below, since its components then move
                        // to the first bundle and keep their key.
                        m_components.insert(key, component);
                    } else {
                        dropped.append(component);
                    }
                }
            }
            for (const auto& component : qAsConst(dropped)) {
                // Queued for the database worker; removeComponent's count is only logged.
                m_removedComponents.append(component);
                const int removed = bundle->removeComponent(component);
                qCDebug(lcCatalogue) << "Removed" << removed << ":" << component->applicationId();
            }
            // Row -1 until addToModel gives a real one, so merged and removed bundles never hold a
            // row.
            bundle->setRow(-1);
            const QSharedPointer<ApplicationBundle> first = m_bundles.value(name);
            if (retained.isEmpty()) {
                qCDebug(lcCatalogue) << "Bundle" << name << "is empty, removing";
                m_removedBundles.append(bundle);
            } else if (first) {
                // One row per name: the later record's components and counters join the first, and the
                // later record goes (without the components, which now belong to the first).
                qCDebug(lcCatalogue) << "Bundle" << name << "is stored twice, merging into the first";
                // The later record's counters and last update are taken before its components
                // leave it. Example: a first dataIn of 100 and a later one of 40 give 140, and
                // each of the four counters is summed the same way.
                const TrafficCounters counters = bundle->counters();
                const QDateTime lastUpdate = bundle->lastUpdate();
                for (const auto& component : qAsConst(retained))
                    bundle->removeComponent(component);
                first->lockForWrite();
                for (const auto& component : qAsConst(retained)) {
                    component->lockForWrite();
                    component->setBundle(first);
                    component->unlock();
                    first->addComponent(component);
                }
                const TrafficCounters sum = first->counters();
                first->setDataIn(sum.dataIn + counters.dataIn);
                first->setDataInFiltered(sum.dataInFiltered + counters.dataInFiltered);
                first->setDataOut(sum.dataOut + counters.dataOut);
                first->setDataOutFiltered(sum.dataOutFiltered + counters.dataOutFiltered);
                // The later record's last update is handed on; what the first bundle keeps is up
                // to setLastUpdate.
                first->setLastUpdate(lastUpdate);
                first->unlock();
                m_removedBundles.append(bundle);
            } else {
                // A bundle kept for the first time gets the current list's defaults before it
                // takes its row.
                m_namer->updateBundleDefaults(*bundle);
                addToModel(bundle);
            }
            bundle->unlock();
        }
    }
    // The total is rebuilt from the loaded counters while the views are still inside the reset.
    recomputeTotal();
    endResetModel();
}

void ApplicationTableModel::synchronize()
{
    QMutexLocker lock(&m_mutex);
    // Each bundle is read-locked while it pushes its components' states.
    for (const auto& bundle : qAsConst(m_bundles)) {
        bundle->lockForRead();
        bundle->pushComponentStates();
        bundle->unlock();
    }
}

void ApplicationTableModel::recomputeTotal()
{
    {
        QMutexLocker lock(&m_mutex);
        quint64 total = 0;
        for (const auto& bundle : qAsConst(m_bundles))
            total += bundle->trafficSinceReset();
        m_totalDataSinceReset = total;
    }
    // Announced after the mutex is released.
    emit totalDataSinceResetChanged();
}

void ApplicationTableModel::resetView()
{
    // An empty reset makes views drop and reread every row without any change to the data.
    beginResetModel();
    endResetModel();
}

quint64 ApplicationTableModel::totalDataSinceReset() const
{
    QMutexLocker lock(&m_mutex);
    return m_totalDataSinceReset;
}

QString ApplicationTableModel::totalDataSinceResetText() const
{
    return formatTraffic(totalDataSinceReset());
}

QString ApplicationTableModel::formatTraffic(quint64 bytes)
{
    // Binary units: 1048576 bytes is 1.0 MB. Above 999.9 MB the text switches to GB with two
    // decimals, so 1000 MB shows as 0.98 GB; the locale picks the decimal sign.
    const double megabytes = double(bytes) / 1024 / 1024;
    if (megabytes > 999.9)
        return QLocale().toString(megabytes / 1024, 'f', 2) + tr(" GB");
    return QLocale().toString(megabytes, 'f', 1) + tr(" MB");
}

QString ApplicationTableModel::dumpText() const
{
    QMutexLocker lock(&m_mutex);
    QString text = QStringLiteral("==== Application bundles ====\n");
    // m_bundles is a map keyed by name, so the dump is in name order.
    for (const auto& bundle : m_bundles)
        text += bundle->debugText() + QLatin1Char('\n');
    text += QStringLiteral("=============================\n\n");
    return text;
}

QList<QSharedPointer<ApplicationBundle>> ApplicationTableModel::bundleList() const
{
    QMutexLocker lock(&m_mutex);
    // values() copies the pointers, so the caller can walk the list without the mutex.
    return m_bundles.values();
}

QSharedPointer<ApplicationBundle> ApplicationTableModel::bundle(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    return m_bundles.value(name);
}

void ApplicationTableModel::newAppListAvailable(QSharedPointer<Whitelist> list)
{
    // The namer takes the new list before the reset, so every bundle's defaults below come from
    // it.
    m_namer->setWhitelist(list);
    qCDebug(lcCatalogue) << "New app list available";
    // Inside one reset, so views reread the names and icons that the new defaults may change.
    beginResetModel();
    {
        QMutexLocker lock(&m_mutex);
        for (const auto& bundle : qAsConst(m_bundles)) {
            bundle->lockForWrite();
            m_namer->updateBundleDefaults(*bundle);
            bundle->unlock();
        }
    }
    endResetModel();
}
