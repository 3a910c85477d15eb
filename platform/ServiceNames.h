#pragma once

#include <QString>

namespace platform {

using ServiceManagerHandle = quintptr;

enum ServiceNamesError : quint32 {
    ServiceNamesSuccess = 0,
    ServiceNamesAccessDenied = 5,
    ServiceNamesInsufficientBuffer = 122,
    ServiceNamesDoesNotExist = 1060,
};

// Result codes of loadIndirectString (system-style result values).
enum IndirectStringResult : quint32 {
    IndirectStringOk = 0,
    IndirectStringInsufficientBuffer = 0x8007007A,
    IndirectStringNotFound = 0x80070716,
};

// Names the system shows for services and resources. Every operation returns 0 or an error code;
// safe to call from any thread.
class ServiceNames
{
public:
    virtual ~ServiceNames();

    // Connects to the active services database; the handle is closed with closeManager.
    virtual quint32 openManager(ServiceManagerHandle* handle) = 0;
    virtual quint32 closeManager(ServiceManagerHandle handle) = 0;
    // Display name of an installed service. *length is the capacity in characters (0: no buffer). When the
    // name does not fit: 122 and *length = its length in characters without the terminating NUL.
    virtual quint32 displayName(ServiceManagerHandle handle, const QString& serviceName, QString* name,
                                quint32* length) = 0;
    // Resolves a resource reference ("@file,-id") to its text; an ordinary text is returned as it is.
    // When the text with its NUL does not fit in capacity characters: IndirectStringInsufficientBuffer.
    virtual quint32 loadIndirectString(const QString& source, quint32 capacity, QString* text) = 0;
};

} // namespace platform
