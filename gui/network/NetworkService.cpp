/*
 * Builds the text and the identity digest that describe one network interface, from the public
 * fields the network monitor fills in. identityDigest feeds the hash that NetworkConfiguration
 * announces, and description renders one block of the diagnostic window's network report. The
 * local fill helper substitutes description's numbered placeholders in a single pass.
 */
#include "gui/network/NetworkService.h"

#include <QCryptographicHash>
#include <QStringList>

QByteArray NetworkService::identityDigest() const
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(adapterName.toUtf8());
    hash.addData(friendlyName.toUtf8());
    // Leaving the address out means a locally administered network's digest is the same whichever
    // access point address it reports, while the names, SSID and flags still count.
    if (!locallyAdministered)
        hash.addData(bssid.toUtf8());
    hash.addData(ssid.toUtf8());
    // The three flags are hashed as bytes 0 or 1, so a network that only turns expensive or
    // becomes primary still gets a new 16-byte digest.
    const char flags[3] = {char(active ? 1 : 0), char(expensive ? 1 : 0), char(primary ? 1 : 0)};
    hash.addData(flags, 3);
    return hash.result();
}

QString NetworkService::typeName(qint32 type)
{
    switch (type) {
    case Ethernet:
        return QStringLiteral("Ethernet");
    case Wlan:
        return QStringLiteral("Wlan");
    case Dialup:
        return QStringLiteral("Dialup");
    default:
        return QStringLiteral("Unknown");
    }
}

// toHex(':') gives lower-case pairs joined by colons, upper-cased afterwards: bytes 0x0a 0x1b
// become "0A:1B"; an empty array gives an empty string.
QString NetworkService::formatAddress(const QByteArray& address)
{
    return QString::fromLatin1(address.toHex(':').toUpper());
}

namespace {
// Fills %1..%N in one pass, so text that contains "%" placeholders itself is never filled again.
QString fill(const QString& pattern, const QStringList& values)
{
    QString out;
    for (int i = 0; i < pattern.size(); ++i) {
        if (pattern.at(i) == QLatin1Char('%') && i + 1 < pattern.size() && pattern.at(i + 1).isDigit()) {
            int j = i + 1;
            while (j < pattern.size() && pattern.at(j).isDigit())
                ++j;
            // All the digits after the "%" make up the index: with 11 values "%11" picks the
            // eleventh value, while "%12" is out of range and is copied literally, character by
            // character.
            const int index = pattern.midRef(i + 1, j - i - 1).toInt();
            if (index >= 1 && index <= values.size()) {
                out += values.at(index - 1);
                i = j - 1;
                continue;
            }
        }
        out += pattern.at(i);
    }
    return out;
}
} // namespace

QString NetworkService::description() const
{
    const auto flag = [](bool value) { return QString::number(value ? 1 : 0); };
    const QStringList values{friendlyName,
                             adapterName,
                             mac,
                             bssid,
                             ssid,
                             flag(active),
                             flag(primary),
                             flag(expensive),
                             typeName(type),
                             QString::fromLatin1(identityDigest().toHex()),
                             flag(locallyAdministered)};
    // An interface without an access point address, such as a wired one, gets the shorter pattern
    // that leaves out the bssid and ssid fields.
    if (bssid.isEmpty())
        return fill(QStringLiteral("%1 %2\nmac: %3 active:%6 primary:%7 expensive:%8 locallyAdministered:%11\n"
                                   "type:%9 hash:%10"),
                    values);
    return fill(QStringLiteral("%1 %2\nmac: %3 bssid:%4 (ssid:%5) active:%6 primary:%7 expensive:%8 "
                               "locallyAdministered:%11\ntype:%9 hash:%10"),
                values);
}
