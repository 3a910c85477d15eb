/*
 * Wraps one service control manager handle opened in the constructor. A failed open leaves the
 * handle at 0, so displayName skips the lookup and the destructor closes nothing.
 */
#include "common/ServiceManager.h"

#include <QStringList>

#include "logging/Logging.h"
#include "platform/Platform.h"

ServiceManager::ServiceManager()
{
    const quint32 code = platform::current().serviceNames().openManager(&m_handle);
    if (code != 0) {
        qCDebug(lcPlatform) << "Unable to open Service Control Manager" << code;
        m_handle = 0;
    }
}

ServiceManager::~ServiceManager()
{
    if (m_handle)
        platform::current().serviceNames().closeManager(m_handle);
    m_handle = 0;
}

QString ServiceManager::displayName(const QString& serviceName)
{
    QString display;
    if (m_handle) {
        platform::ServiceNames& names = platform::current().serviceNames();
        quint32 length = 0;
        quint32 code = names.displayName(m_handle, serviceName, &display, &length);
        // The first call passes length 0 and is expected to fail with the insufficient-buffer code
        // while reporting the needed length. Any other code, success included, skips the second
        // call.
        if (code != platform::ServiceNamesInsufficientBuffer) {
            qCDebug(lcPlatform) << "Unable to get required service name length, error" << code;
        } else {
            // Room for the name and its terminating NUL, counted in characters.
            const quint32 bufferBytes = length * 2 + 2;
            // Example: a reported length of 12 gives 26 bytes, which is 13 characters passed back
            // in length.
            length = bufferBytes / 2;
            code = names.displayName(m_handle, serviceName, &display, &length);
            if (code != 0) {
                qCDebug(lcPlatform) << "Error getting service name, error" << code;
                display.clear();
            }
        }
    }
    const QStringList servicePieces = serviceName.split(QLatin1Char('_'));
    const QStringList displayPieces = display.split(QLatin1Char('_'));
    // Example: service "Abc_1f2e" with display "Abc Host_1f2e" share the last piece "1f2e", so
    // "Abc Host" is returned.
    if (servicePieces.last() == displayPieces.last())
        return displayPieces.first();
    return display;
}
