#pragma once

#include <QString>

namespace ServiceControl {

// Full path of the control socket, the same for the service and every client: the platform's control socket
// directory (one where only the service's account can create names) and the socket's file name.
QString controlSocketPath();

} // namespace ServiceControl
