#pragma once

#include <QByteArray>
#include <QUuid>

namespace platform {

// State of a wireless interface (the system's numbering; 1 is connected).
enum WlanInterfaceState : quint32 {
    WlanNotReady = 0,
    WlanConnected = 1,
    WlanAdHocNetworkFormed = 2,
    WlanDisconnecting = 3,
    WlanDisconnected = 4,
    WlanAssociating = 5,
    WlanDiscovering = 6,
    WlanAuthenticating = 7,
};

// Kind of wireless network: through an access point, or ad hoc between peers.
enum WlanBssType : quint32 { BssInfrastructure = 1, BssIndependent = 2, BssAny = 3 };

// Result codes of the WLAN calls.
enum WlanError : quint32 {
    WlanSuccess = 0,
    WlanInvalidParameter = 87,
    WlanInvalidState = 5023,
    WlanServiceNotActive = 1062,
    WlanNotFound = 1168,
};

// The current connection of one wireless interface.
struct WlanConnection
{
    quint32 state = WlanDisconnected;
    QByteArray ssid;  // the network name as its raw bytes
    QByteArray bssid; // the access point's 6-byte hardware address
    quint32 bssType = BssInfrastructure;
};

// The wireless LAN service. A client opens a handle, asks about interfaces named by their GUID and closes
// the handle. Calls return 0 or an error code; the out values are untouched on failure. Any thread.
class Wlan
{
public:
    virtual ~Wlan();

    // clientVersion 2 is the current protocol; on success *handle is non-zero.
    virtual quint32 openHandle(quint32 clientVersion, quintptr* handle) = 0;
    virtual quint32 currentConnection(quintptr handle, const QUuid& interfaceGuid, WlanConnection* connection) = 0;
    virtual quint32 closeHandle(quintptr handle) = 0;
};

} // namespace platform
