#pragma once

#include <QByteArray>

#include "common/ServiceControl.h"

namespace ServiceControl {

// What each end decodes: the service reads only what a client sends, the client only what a service sends.
const TypeSet& serviceAcceptedTypes();
const TypeSet& clientAcceptedTypes();

// One connection's receive side: a bounded buffer and the types it decodes. Frames of other types are removed
// unread; the caller goes on with next() until Incomplete, so the frames behind them are handled at once.
class FrameReader
{
public:
    FrameReader(const TypeSet& accepted, quint32 maxFrameLength);

    void append(const QByteArray& bytes) { m_buffer.append(bytes); }
    // Takes the frame at the front of the buffer: the message when status is Message, else empty with the
    // reason (see FrameStatus); *type is the frame's type code.
    MessagePtr next(FrameStatus* status = nullptr, qint32* type = nullptr);
    void clear();

    void setMaxFrameLength(quint32 length) { m_maxFrameLength = length; }
    quint32 maxFrameLength() const { return m_maxFrameLength; }
    int bufferedBytes() const { return m_buffer.size(); }

private:
    TypeSet m_accepted;
    quint32 m_maxFrameLength;
    QByteArray m_buffer;
};

} // namespace ServiceControl
