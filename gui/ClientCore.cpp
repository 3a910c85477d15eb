/*
 * Creates the filter controller and the network configuration as children and starts the service
 * connection in start(). It disconnects in shutdown and again on destruction. It remembers the
 * last connection state and refreshes the network configuration each time that state becomes
 * LoggedIn.
 */
#include "gui/ClientCore.h"

#include <QSettings>

#include "logging/Logging.h"
#include "gui/network/NetworkConfiguration.h"

ClientCore::ClientCore(const QSharedPointer<CommandLineOptions>& options, QObject* parent)
    : QObject(parent), m_options(options), m_filterController(new FilterController(this)),
      m_networkConfiguration(new NetworkConfiguration(this))
{
    // The default application list reads this file when the catalogue is built.
    qCDebug(lcClient) << "Application list file" << m_options->listFile;
    connect(m_filterController, &FilterController::connectionStateChanged, this, &ClientCore::connectionStateChanged);
    connect(m_networkConfiguration, &NetworkConfiguration::configurationChanged, this,
            [](const QByteArray& hash, bool defaultIsExpensive, const QList<QSharedPointer<NetworkService>>& services) {
                qCDebug(lcNetwork) << "Network configuration changed" << hash.toHex()
                                   << (defaultIsExpensive ? "EXPENSIVE" : "UNRESTRICTED") << services.size();
            });
}

ClientCore::~ClientCore()
{
    m_filterController->disconnectFromService();
}

void ClientCore::shutdown()
{
    qCDebug(lcClient) << "Shutting down";
    m_filterController->disconnectFromService();
    // Flushes the settings store named by the organization and application set at startup.
    QSettings().sync();
}

void ClientCore::start()
{
    m_filterController->connectToService();
}

void ClientCore::connectionStateChanged(FilterController::ConnectionState state, QVariant data)
{
    // A repeated report of the same state is ignored, so a second LoggedIn with no change in
    // between does not refresh again.
    if (state == m_connectionState)
        return;
    m_connectionState = state;
    if (state == FilterController::LoggedIn) {
        qCDebug(lcClient) << "Service version =" << data.toString();
        m_networkConfiguration->refresh();
    }
}
