#pragma once

#include <QString>

namespace ServiceControl {

// File name of the local control socket shared by the service and the client (see controlSocketPath()).
inline const char* const serverName = "com.vorka-networks.Lorvanta.control";

// Protocol version announced by both ends at login ("1.0.5").
inline QString protocolVersion()
{
    return QStringLiteral("%1.%2.%3").arg(QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("5"));
}

// Largest frame body a receiver buffers; a longer announcement drops the connection. The client takes
// statistics of every application; the service takes small requests only, and tiny ones before login.
constexpr quint32 maxFrameLength = 64u * 1024u * 1024u;
constexpr quint32 maxRequestFrameLength = 1024u * 1024u;
constexpr quint32 maxHandshakeFrameLength = 4096u;

} // namespace ServiceControl
