#pragma once

#include <QHostAddress>
#include <QString>
#include <QVector>

namespace platform {

enum IpHelperError : quint32 {
    IpHelperSuccess = 0,
    IpHelperInvalidParameter = 87,
    IpHelperInsufficientBuffer = 122,
    IpHelperNotFound = 1168,
};

// Address families of the tables.
enum IpFamily : quint32 {
    FamilyInet = 2,
    FamilyInet6 = 23,
};

// One row of a TCP or UDP owner-module table. Ports are in network byte order, as the system gives them.
struct OwnerModuleRow
{
    QHostAddress localAddress;
    quint16 localPort = 0;      // network order
    QHostAddress remoteAddress; // TCP only
    quint16 remotePort = 0;     // network order, TCP only
    quint32 state = 0;          // TCP only
    quint32 owningPid = 0;
    quint64 owningModuleInfo = 0; // opaque, passed back to the owner-module queries
};

// Basic owner-module information of a row.
struct OwnerModuleBasicInfo
{
    QString moduleName;
    QString modulePath;
};

// The system's tables of TCP and UDP endpoints with their owning process and module. Two-call size
// protocol: with rows == nullptr (or *size too small) the call returns 122 and sets *size in bytes;
// with a large enough *size it fills the rows. Same for the owner-module queries. Any thread.
class IpHelper
{
public:
    virtual ~IpHelper();

    // All TCP endpoints of the family with their owner modules (unsorted).
    virtual quint32 tcpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size) = 0;
    // All UDP endpoints of the family with their owner modules (unsorted).
    virtual quint32 udpOwnerModuleTable(quint32 family, QVector<OwnerModuleRow>* rows, quint32* size) = 0;
    virtual quint32 ownerModuleFromTcpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size) = 0;
    virtual quint32 ownerModuleFromUdpEntry(const OwnerModuleRow& row, OwnerModuleBasicInfo* info, quint32* size) = 0;
};

} // namespace platform
