#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// The client's persisted settings in its default QSettings, plus the login item and the machine identifier.
// Every read goes to the store, so a value changed elsewhere takes effect at the next read.
class UserPreferences : public QObject
{
    Q_OBJECT
public:
    // The shared instance, created on the first call and kept until the process ends.
    static UserPreferences* instance();

    // Writes the first-start defaults for the keys the store does not hold yet.
    explicit UserPreferences(QObject* parent = nullptr);

    bool launchOnStartup() const;
    int autoupdateInterval() const;
    bool checkForUpdatesOnStartup() const;
    bool flashIconOnAccess() const;
    QString updateUrl() const;
    int trafficCounterIndex() const;
    QDateTime lastNetworkCommittedDate() const;
    double statsCollectionPeriod() const;
    double statsNetworkCommitPeriod() const;
    QString networkCommitUrl() const;
    QString networkProbeUrl() const;
    bool safeMode() const;
    // The SafeMode value read without an instance: start-up needs it before the application object exists.
    static bool storedSafeMode();
    int applicationSortOrder() const;

    // Seconds the update checker waits between checks for an interval index (any unknown index is daily).
    static int updateIntervalSeconds(int index);
    // Lower-case hexadecimal MD5 of the machine GUID's Latin-1 bytes (of an empty string when it is missing);
    // usage reports send it instead of anything that identifies the user.
    QString machineId() const;

    void setLaunchOnStartup(bool enabled);
    void setAutoupdateInterval(int index);
    void setCheckForUpdatesOnStartup(bool enabled);
    void setFlashIconOnAccess(bool enabled);
    void setTrafficCounterIndex(int index);
    void setLastNetworkCommittedDate(const QDateTime& date);
    void setApplicationSortOrder(int order);

signals:
    // The login item setting changed.
    void preferencesChanged();
};
