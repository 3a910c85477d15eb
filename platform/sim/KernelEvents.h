#pragma once

#include <QHostAddress>

#include "platform/KernelTrace.h"
#include "platform/sim/ProcessState.h"

namespace platform {
namespace sim {

// Event records of the simulated kernel, laid out as the kernel lays them out, and the schemas that
// decode them.
namespace KernelEvents {

// IPv4 opcodes of the network classes; the IPv6 ones are 16 higher.
enum NetOperation : quint8 {
    NetSend = 10,
    NetReceive = 11,
    NetConnect = 12,
    NetDisconnect = 13,
};

enum ProcessOpcode : quint8 {
    OpStart = 1,
    OpEnd = 2,
    OpDcStart = 3,
    OpDcEnd = 4,
};

// A network record with the payload fields as given: pid, size, destination and source address
// (network order), destination and source port (network order). The family follows the addresses.
EventRecord network(const QUuid& provider, quint8 opcode, quint32 pid, quint32 size, const QHostAddress& daddr,
                    const QHostAddress& saddr, quint16 dport, quint16 sport);
// A TCP record of this machine's end (local) and the peer's end (remote); IPv6 opcodes for IPv6 addresses.
EventRecord tcp(NetOperation operation, quint32 pid, quint32 size, const QHostAddress& local, quint16 localPort,
                const QHostAddress& remote, quint16 remotePort);
// A UDP record; a receive carries this machine's end in the destination fields, as the kernel reports it.
EventRecord udp(NetOperation operation, quint32 pid, quint32 size, const QHostAddress& local, quint16 localPort,
                const QHostAddress& remote, quint16 remotePort);

// Process start/end records (schema version 4 with package fields when withPackage, else version 3).
EventRecord process(quint8 opcode, const SimProcess& process, bool withPackage);
// Thread start/end records of a thread of pid.
EventRecord thread(quint8 opcode, quint32 pid, const SimThread& thread);

// The schema of a record; false when the kernel publishes none for it.
bool schema(const EventRecord& record, TraceEventInformation* info);
// Where a top-level property lies in the record's payload; 0 or an error code.
quint32 locate(const EventRecord& record, const QString& name, int* offset, int* size);

} // namespace KernelEvents
} // namespace sim
} // namespace platform
