#include "gui/ClientStartup.h"

#include <QApplication>
#include <QSharedPointer>

#include <memory>

#include "common/Constants.h"
#include "logging/Logging.h"
#include "gui/ClientCore.h"
#include "gui/CommandLineOptions.h"
#include "gui/SingleInstanceGuard.h"
#include "gui/ui/UserPreferences.h"
#include "platform/Platform.h"
#include "platform/UpdateChecker.h"

namespace {
const char* const instanceKey = "3259CA56-C936-1AD5-2296-C5D88A4AEBC3";
const char* const buildVersion = "237";
} // namespace

void ClientStartup::prepareUpdateChecker(platform::UpdateChecker& checker, const UserPreferences& preferences)
{
    checker.setAppDetails(QStringLiteral("Lorvanta"), QCoreApplication::applicationName(),
                          QCoreApplication::applicationVersion());
    checker.setAppBuildVersion(QString::fromLatin1(buildVersion));
    checker.setAppcastUrl(preferences.updateUrl().toLatin1());
    checker.setUpdateCheckInterval(UserPreferences::updateIntervalSeconds(preferences.autoupdateInterval()));
    checker.init();
    if (preferences.checkForUpdatesOnStartup())
        checker.checkUpdateWithoutUi();
}

int ClientStartup::run(int argc, char** argv)
{
    SingleInstanceGuard guard(QString::fromLatin1(instanceKey));
    if (!guard.tryToRun()) {
        qCWarning(lcClient) << "Another instance of Lorvanta UI client is already running.";
        return 0;
    }

    // Identity and rendering attributes come before the application object: Qt reads the attributes
    // when the application is created, and the safe-mode setting is read from the client's own store.
    QCoreApplication::setOrganizationDomain(QStringLiteral("com.vorka-networks"));
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Lorvanta"));
    if (UserPreferences::storedSafeMode()) {
        qCDebug(lcUi) << "================= Using Software fallback for rendering =================";
        QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    } else {
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    int exitCode = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setApplicationVersion(
            QStringLiteral("%1.%2.%3").arg(QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("5")));
        auto options =
            QSharedPointer<CommandLineOptions>::create(CommandLineOptions::parse(QCoreApplication::arguments()));
        QGuiApplication::setQuitOnLastWindowClosed(false);

        platform::UpdateChecker& updateChecker = platform::current().updateChecker();
        prepareUpdateChecker(updateChecker, *UserPreferences::instance());

        {
            ClientCore core(options);
            core.start();
            exitCode = app.exec();
            updateChecker.cleanup();
        }
    }
    return exitCode;
}
