/*
 * Implements the receive side of one connection. Appended bytes build up in the buffer, and next()
 * passes the buffer, the accepted types and the length limit to readFrame, which removes one frame
 * from the front.
 */
#include "common/FrameReader.h"

namespace ServiceControl {

const TypeSet& serviceAcceptedTypes()
{
    static const TypeSet types{LoginType,     ClientServerChallengeType,       SetGlobalFilterStatusType,
                               TerminateType, QueryApplicationsStatisticsType, SetApplicationFilterStatusType};
    return types;
}

const TypeSet& clientAcceptedTypes()
{
    static const TypeSet types{ServerClientChallengeType, ServerResponseType, FilterStatusChangeType,
                               ApplicationEventType, ApplicationsStatisticsType};
    return types;
}

FrameReader::FrameReader(const TypeSet& accepted, quint32 maxFrameLength)
    : m_accepted(accepted), m_maxFrameLength(maxFrameLength)
{
    m_buffer.reserve(4096);
}

MessagePtr FrameReader::next(FrameStatus* status, qint32* type)
{
    return readFrame(m_buffer, m_accepted, status, type, m_maxFrameLength);
}

void FrameReader::clear()
{
    m_buffer.clear();
    // The buffer's capacity is reserved again after clearing, so a reused reader starts with the
    // same 4096 bytes.
    m_buffer.reserve(4096);
}

} // namespace ServiceControl
