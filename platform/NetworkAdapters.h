#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace platform {

// Interface types the client tells apart (the system's numbering).
enum InterfaceType : quint32 {
    InterfaceTypeOther = 1,
    InterfaceTypeEthernet = 6,
    InterfaceTypePpp = 23,
    InterfaceTypeSoftwareLoopback = 24,
    InterfaceTypeWireless = 71,
    InterfaceTypeTunnel = 131,
};

// Operational status of an interface (the system's numbering; 1 is up).
enum OperationalStatus : quint32 {
    OperationalStatusUp = 1,
    OperationalStatusDown = 2,
    OperationalStatusTesting = 3,
    OperationalStatusUnknown = 4,
    OperationalStatusDormant = 5,
    OperationalStatusNotPresent = 6,
    OperationalStatusLowerLayerDown = 7,
};

// Address families and flags of the adapter query.
enum AdapterFamily : quint32 { AdapterFamilyUnspecified = 0, AdapterFamilyInet = 2, AdapterFamilyInet6 = 23 };
enum AdapterFlags : quint32 { AdapterIncludePrefix = 0x10 };

// Result codes of the adapter query.
enum AdapterError : quint32 {
    AdapterSuccess = 0,
    AdapterNotEnoughMemory = 8,
    AdapterInvalidParameter = 87,
    AdapterBufferOverflow = 111,
    AdapterNoData = 232,
};

// One network interface of the machine.
struct AdapterAddress
{
    QString adapterName;  // stable identifier of the adapter (a GUID in braces)
    QString friendlyName; // the name the user sees
    quint32 interfaceType = InterfaceTypeOther;
    quint32 operStatus = OperationalStatusDown;
    QByteArray physicalAddress; // empty when the interface has none
};

// The machine's network interfaces, listed the way the system's adapter-address query does: the caller
// says how large a result buffer it holds; when the adapters do not fit, the call returns
// AdapterBufferOverflow and the size needed in *bufferSize (it may have grown by the next call).
// Returns 0 and the adapters in the system's order, or an error code and no adapters. Any thread.
class NetworkAdapters
{
public:
    virtual ~NetworkAdapters();

    virtual quint32 adapterAddresses(quint32 family, quint32 flags, quint32* bufferSize,
                                     QList<AdapterAddress>* adapters) = 0;

    // Called on a thread of the platform, never on the thread that registered, with the context as registered,
    // after an interface went up or down or its connection (network, cost) changed. It says only that
    // something changed: the caller lists the adapters again.
    using ChangeCallback = std::function<void(void* context)>;
    using ChangeRegistration = quintptr;

    // Registers the callback; until unregistered, every change is delivered to it. 0 or an error code.
    virtual quint32 registerForChanges(const ChangeCallback& callback, void* context,
                                       ChangeRegistration* registration) = 0;
    // Ends a registration; returns only after any callback in progress for it has finished.
    virtual quint32 unregisterForChanges(ChangeRegistration registration) = 0;
};

} // namespace platform
