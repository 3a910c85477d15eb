#include "gui/ClientStartup.h"

#include <QApplication>
#include <QScopedPointer>
#include <QSessionManager>
#include <QSharedPointer>

#include <cstdio>
#include <memory>

#include "common/Constants.h"
#include "logging/Logging.h"
#include "gui/CommandLineOptions.h"
#include "gui/InstanceActivation.h"
#include "gui/MainWindow.h"
#include "gui/MainWindowController.h"
#include "gui/ui/QuickItems.h"
#include "gui/SingleInstanceGuard.h"
#include "gui/ui/UserPreferences.h"
#include "platform/ConsoleEvents.h"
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
    switch (guard.tryToRun()) {
    case SingleInstanceGuard::Result::Acquired:
        break;
    case SingleInstanceGuard::Result::HeldByAnother:
        qCWarning(lcClient) << "Another instance of Lorvanta UI client is already running.";
        // Where the desktop has no tray, the running client's window may be hidden behind others: bring it forward.
        if (InstanceActivation::requestActivation(InstanceActivation::defaultPath()))
            qCInfo(lcClient) << "Asked the running client to open its window";
        return 0;
    case SingleInstanceGuard::Result::Failed:
        // Not another client: the user must learn the real reason, and the start failed.
        std::fprintf(stderr, "Cannot create the single-instance lock %s\n", qPrintable(guard.errorString()));
        return 1;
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

        // SIGINT, SIGTERM (the session's end), SIGHUP and SIGQUIT end the event loop on the main thread, so the
        // tear-down below runs and what the client holds is saved, and the exit code is 0.
        platform::ConsoleEvents& consoleEvents = platform::current().consoleEvents();
        consoleEvents.install([](unsigned event) {
            qCDebug(lcClient) << "Console event" << event << "- quitting";
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                      Qt::QueuedConnection);
            return true;
        });
        // With a display the client is the popover over its controller. On a platform without one (offscreen,
        // minimal) Qt Quick cannot draw, so the controller runs alone and its log tells what the window would show.
        const QString platformName = QGuiApplication::platformName();
        const bool headless = platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal");
        {
            QScopedPointer<MainWindow> window;
            QScopedPointer<MainWindowController> headlessController;
            MainWindowController* controller = nullptr;
            if (headless) {
                qCInfo(lcUi) << "No display (" << platformName << "): running without the window";
                headlessController.reset(new MainWindowController(options));
                controller = headlessController.data();
            } else {
                registerQuickItems();
                window.reset(new MainWindow(options));
                controller = window->controller();
            }
            // The session's end saves the catalogue; Quit ends the event loop, and the controller's destruction
            // then switches the filter off, saves again and ends its threads.
            QObject::connect(&app, &QGuiApplication::commitDataRequest, controller,
                             [controller](QSessionManager&) { controller->commitData(); });
            QObject::connect(controller, &MainWindowController::quitRequested, &app, &QCoreApplication::quit,
                             Qt::QueuedConnection);
            InstanceActivation activation;
            if (window) {
                activation.listen(InstanceActivation::defaultPath());
                QObject::connect(&activation, &InstanceActivation::activationRequested, window.data(),
                                 &SystrayPopover::openPopover);
                window->start();
            } else {
                controller->start();
            }
            exitCode = app.exec();
            updateChecker.cleanup();
        }
        consoleEvents.remove();
    }
    return exitCode;
}
