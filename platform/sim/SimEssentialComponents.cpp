/*
 * Returns a fixed list of nine essential-component identifiers, each the shared service host's
 * image path, then "!", then a module name. %WINDIR% is left unexpanded for the caller to resolve.
 */
#include "platform/sim/SimEssentialComponents.h"

namespace platform {
namespace sim {

QStringList SimEssentialComponents::identifiers()
{
    // A new list is built on each call, in this fixed order.
    return {
        QStringLiteral("%WINDIR%\\System32\\svchost.exe!ProfSvc"),
        QStringLiteral("%WINDIR%\\System32\\svchost.exe!SSDPSRV"),
        QStringLiteral("%WINDIR%\\System32\\svchost.exe!Dnscache"),
        QStringLiteral("%WINDIR%\\System32\\svchost.exe!Dhcp"),
        QStringLiteral("%WINDIR%\\System32\\svchost.exe!CryptSvc"),
        QStringLiteral("%WINDIR%\\System32\\svchost.exe!wlidsvc"),
        QStringLiteral("%WINDIR%\\System32\\svchost.exe!NlaSvc"),
        QStringLiteral("%WINDIR%\\System32\\svchost.exe!EventSystem"),
        QStringLiteral("%WINDIR%\\System32\\svchost.exe!System"),
    };
}

} // namespace sim
} // namespace platform
