#pragma once

#include <QtGlobal>

namespace platform {
namespace linuxos {

// Codes of a facility this system does not have: the plain code and its COM-style form.
constexpr quint32 NotSupported = 50;
constexpr quint32 NotSupportedResult = 0x80070032;

// Writes the log line of a call this system cannot serve (once per call, so a poller does not flood the log)
// and returns code.
quint32 unsupported(const char* call, quint32 code = NotSupported);

} // namespace linuxos
} // namespace platform
