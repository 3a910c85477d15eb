#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QRecursiveMutex>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

#include "common/AppStats.h"
#include "gui/catalogue/ApplicationBundle.h"
#include "gui/catalogue/ApplicationComponent.h"
#include "gui/catalogue/BundleNamer.h"
#include "gui/catalogue/WhitelistManager.h"

// The client's catalogue of applications: one row per bundle, grown from the service's reports and rebuilt
// from the usage database at start. Turns the user's switch on a row into one rule per component
// (appComponentStatusChanged) and keeps the filtered traffic since the last counter reset. Lives on the
// main thread; the database thread reaches bundles and the removal lists under mutex(), always before a
// bundle's lock, which comes before a component's.
class ApplicationTableModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum Roles { EnabledRole = 257, NameRole = 258, IconRole = 259, TrafficRole = 260 };
    static constexpr int columns = 7;

    explicit ApplicationTableModel(const QString& listFile, QObject* parent = nullptr);
    ~ApplicationTableModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QHash<int, QByteArray> roleNames() const override;

    // What the list filters and sorts a row by, read under one lock; valid is false for a row that does not exist.
    struct SortValues
    {
        bool valid = false;
        bool enabled = true;
        bool hidden = false;
        quint64 traffic = 0;
        QDateTime lastUpdate;
        QString name;
    };
    SortValues sortValues(int row) const;

    // One application event or statistics entry of the service.
    void appEvent(eventType type, const AppStats& stats);
    // Replaces the catalogue by the bundles the database read, dropping stale and misplaced components and
    // emptied bundles into the removal lists. Called from another thread, the bundles are pushed to the
    // model's thread and the work is queued there, so that views see the reset on their own thread.
    void loadBundles(const QList<QSharedPointer<ApplicationBundle>>& list);
    // Repeats every component's state to the service (after the first login).
    void synchronize();
    // Sums every bundle's traffic since the reset into the total and announces it.
    void recomputeTotal();
    void resetView();
    quint64 totalDataSinceReset() const;
    QString totalDataSinceResetText() const;
    // "999.9 MB", "0.98 GB".
    static QString formatTraffic(quint64 bytes);
    // The catalogue for the diagnostic window.
    QString dumpText() const;

    // What the database worker reads and empties, under mutex().
    QRecursiveMutex& mutex() const { return m_mutex; }
    const QMap<QString, QSharedPointer<ApplicationBundle>>& bundles() const { return m_bundles; }
    const QHash<ComponentIdentity, QSharedPointer<ApplicationComponent>>& components() const { return m_components; }
    QList<QSharedPointer<ApplicationComponent>>& removedComponents() { return m_removedComponents; }
    QList<QSharedPointer<ApplicationBundle>>& removedBundles() { return m_removedBundles; }
    // A copy of the bundles in name order, taken under the mutex.
    QList<QSharedPointer<ApplicationBundle>> bundleList() const;
    QSharedPointer<ApplicationBundle> bundle(const QString& name) const;

    const QSharedPointer<BundleNamer>& namer() const { return m_namer; }
    const QSharedPointer<WhitelistManager>& whitelistManager() const { return m_whitelistManager; }

signals:
    void appComponentStatusChanged(appContainerType type, QString applicationId, QString module,
                                   SecurityIdentifier user, SecurityIdentifier container, bool enabled);
    void totalDataSinceResetChanged();
    // Traffic was reported for a bundle that is not enabled.
    void accessBlocked(QString bundleName);

public slots:
    void newAppListAvailable(QSharedPointer<Whitelist> list);

private:
    void loadBundlesHere(const QList<QSharedPointer<ApplicationBundle>>& list);
    void addToModel(const QSharedPointer<ApplicationBundle>& bundle);
    bool isHiddenService(const QString& name) const;
    QSharedPointer<ApplicationBundle> bundleAt(int row) const;

    mutable QRecursiveMutex m_mutex;
    // The bundle of each row, in row order: views read it for every cell.
    QVector<QSharedPointer<ApplicationBundle>> m_rows;
    QMap<QString, QSharedPointer<ApplicationBundle>> m_bundles;
    QHash<ComponentIdentity, QSharedPointer<ApplicationComponent>> m_components;
    QList<QSharedPointer<ApplicationComponent>> m_removedComponents;
    QList<QSharedPointer<ApplicationBundle>> m_removedBundles;
    QSharedPointer<WhitelistManager> m_whitelistManager;
    QSharedPointer<BundleNamer> m_namer;
    quint64 m_totalDataSinceReset = 0;
    QStringList m_hiddenServicePrefixes;
};

Q_DECLARE_METATYPE(QSharedPointer<ApplicationTableModel>)
