#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One network interface of the machine as the network monitor sees it.
class NetworkService : public QObject
{
    Q_OBJECT
public:
    enum Type { Unknown = 0, Ethernet = 1, Wlan = 2, Dialup = 3 };
    Q_ENUM(Type)

    NetworkService() = default;

    QString adapterName;
    QString friendlyName;
    QString bssid;
    QString ssid;
    QString mac;
    bool active = false;
    bool expensive = false;
    bool primary = false;
    bool locallyAdministered = false;
    qint32 type = Unknown;

    // MD5 of what identifies this network; the access point's address is left out for a locally
    // administered one, so a phone hotspot that changes its address stays the same network.
    QByteArray identityDigest() const;
    // Human-readable summary for the diagnostic report.
    QString description() const;

    static QString typeName(qint32 type);
    // Upper-case two-digit hexadecimal bytes joined by ":".
    static QString formatAddress(const QByteArray& address);
};
