/*
 * Builds the snapshot and device types' comparisons, the snapshot's cost, and two text helpers:
 * the stable name-based adapter identifier and the hardware-address parser. cost() turns
 * NetworkManager's metered numbering into ConnectionCost flags through costOf.
 */
#include "platform/linux/NetworkSnapshot.h"

#include <QUuid>

#include "platform/NetworkCost.h"

namespace platform {
namespace linuxos {

namespace {
// Namespace of the name-based interface identifiers, so they never collide with other name-based UUIDs.
const QUuid interfaceNamespace(QStringLiteral("{7e0c4a52-3b1d-4f6e-9a87-2c5d1e0b9f34}"));
// Twenty bytes need 59 characters ("XX" and a colon each, less the last colon), so the length test
// below lets at most 20 parts through.
constexpr int maxHardwareAddressBytes = 20;

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Guesses count the same as definite answers; for example MeteredGuessYes (3) gives CostVariable.
// Unknown and any value outside 1 to 4 give CostUnknown.
quint32 costOf(quint32 metered)
{
    switch (metered) {
    case MeteredYes:
    case MeteredGuessYes:
        return CostVariable;
    case MeteredNo:
    case MeteredGuessNo:
        return CostUnrestricted;
    default:
        return CostUnknown;
    }
}
} // namespace

bool NetworkDevice::operator==(const NetworkDevice& other) const
{
    // Every field takes part, so a field added to NetworkDevice must be added here too, or a
    // change to it alone goes unseen.
    return interfaceName == other.interfaceName && adapterName == other.adapterName &&
           interfaceType == other.interfaceType && active == other.active && hardwareAddress == other.hardwareAddress &&
           metered == other.metered && associated == other.associated && ssid == other.ssid && bssid == other.bssid &&
           adHoc == other.adHoc;
}

quint32 NetworkSnapshot::cost() const
{
    // Without the manager the metered values are not filled in, so the cost stays unknown whatever
    // the devices say.
    if (!managerRunning)
        return CostUnknown;
    if (hasPrimaryDevice && !devices.isEmpty())
        return costOf(devices.first().metered);
    return costOf(globalMetered);
}

bool NetworkSnapshot::operator==(const NetworkSnapshot& other) const
{
    return managerRunning == other.managerRunning && globalMetered == other.globalMetered &&
           hasPrimaryDevice == other.hasPrimaryDevice && devices == other.devices;
}

QString adapterNameForInterface(const QString& interfaceName)
{
    // Version 5 is derived by hashing, so the same interface name gives the same identifier on
    // every run; toString adds the braces.
    return QUuid::createUuidV5(interfaceNamespace, interfaceName).toString();
}

QByteArray parseHardwareAddress(const QString& text)
{
    if (text.isEmpty() || text.size() > maxHardwareAddressBytes * 3)
        return {};
    // Each part must be exactly two hex digits. "0a:1B" gives 0x0A, 0x1B. An empty part, as in
    // "0a:" or "0a::1b", fails, and the whole result is then empty.
    const QStringList parts = text.split(QLatin1Char(':'));
    QByteArray bytes;
    for (const QString& part : parts) {
        if (part.size() != 2 || !isHexDigit(part.at(0)) || !isHexDigit(part.at(1)))
            return {};
        bytes.append(char(part.toUInt(nullptr, 16)));
    }
    return bytes;
}

} // namespace linuxos
} // namespace platform
