// Holds the executable firewall for the platform tests: starts it (adopting what is pinned), denies the
// executables named on the command line, says "ready" and waits to be killed, as a service that crashes would.
#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

#include "platform/linux/KernelPaths.h"
#include "platform/linux/LinuxExecutableFirewall.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    platform::linuxos::LinuxExecutableFirewall firewall;
    if (firewall.start(platform::ExecutableFirewall::StartMode::Adopt, nullptr) != 0)
        return 1;
    for (const QString& path : app.arguments().mid(1)) {
        if (firewall.denyExecutable(platform::linuxos::KernelPaths::identityOf(path)) != 0)
            return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
