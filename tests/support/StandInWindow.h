#pragma once

#include <QObject>
#include <QString>

// The properties the declarative interface reads from the main window's controller, settable by a test; the
// interface's writes are recorded instead of acted on (a written counter is not shown until the test says so).
class StandInWindow : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool filterEnabled READ filterEnabled WRITE setFilterEnabled NOTIFY filterEnabledChanged)
    Q_PROPERTY(int selectedCounter READ selectedCounter NOTIFY selectedCounterChanged)
    Q_PROPERTY(int requestedCounter READ requestedCounter WRITE setRequestedCounter)
    Q_PROPERTY(QString totalDataSinceReset READ totalDataSinceReset NOTIFY totalDataSinceResetChanged)
    Q_PROPERTY(bool overlayVisible READ overlayVisible NOTIFY overlayVisibleChanged)
    Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY switchEnabledChanged)
    Q_PROPERTY(QString overlayMessage READ overlayMessage NOTIFY overlayMessageChanged)
public:
    using QObject::QObject;

    bool filterEnabled() const { return m_filterEnabled; }
    void setFilterEnabled(bool enabled);
    int selectedCounter() const { return m_selectedCounter; }
    void setSelectedCounter(int counter);
    int requestedCounter() const { return 0; }
    void setRequestedCounter(int counter) { requests.append(counter); }
    QString totalDataSinceReset() const { return m_total; }
    void setTotalDataSinceReset(const QString& total);
    bool overlayVisible() const { return m_overlayVisible; }
    bool switchEnabled() const { return m_switchEnabled; }
    QString overlayMessage() const { return m_overlayMessage; }
    // The overlay as the controller shows it: visible with a message, or gone.
    void setOverlay(bool visible, const QString& message = QString());
    void setSwitchEnabled(bool enabled);

    // Every value the interface wrote to requestedCounter, and to filterEnabled.
    QList<int> requests;
    QList<bool> filterWrites;

signals:
    void filterEnabledChanged();
    void selectedCounterChanged();
    void totalDataSinceResetChanged();
    void overlayVisibleChanged();
    void switchEnabledChanged();
    void overlayMessageChanged();

private:
    bool m_filterEnabled = false;
    int m_selectedCounter = 0;
    QString m_total = QStringLiteral("0.0 MB");
    bool m_overlayVisible = false;
    bool m_switchEnabled = true;
    QString m_overlayMessage;
};
