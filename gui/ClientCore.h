#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QVariant>

#include "gui/CommandLineOptions.h"
#include "gui/FilterController.h"

class NetworkConfiguration;

// The client's running objects: the connection to the filter service and the network monitor. It logs
// in once the service answers and reads the network configuration after the login; the command-line
// options are kept for the application list.
class ClientCore : public QObject
{
    Q_OBJECT
public:
    explicit ClientCore(const QSharedPointer<CommandLineOptions>& options, QObject* parent = nullptr);
    ~ClientCore() override;

    FilterController* filterController() const { return m_filterController; }
    NetworkConfiguration* networkConfiguration() const { return m_networkConfiguration; }
    const QSharedPointer<CommandLineOptions>& options() const { return m_options; }

    void start();
    // Ends the session's work before the process quits: leaves the service (which switches this user's filter
    // off) and writes what is held to disk.
    void shutdown();

protected slots:
    void connectionStateChanged(FilterController::ConnectionState state, QVariant data);

private:
    QSharedPointer<CommandLineOptions> m_options;
    FilterController* m_filterController;
    NetworkConfiguration* m_networkConfiguration;
    int m_connectionState = FilterController::NotConnected;
};
