#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ServiceControl.h"

namespace fuzzing {

// Feeds data to a frame reader for the accepted types, in one piece and again split at a point the data chooses,
// and checks every decoded message: its date-times lie in the range the encoder may be given, it survives
// encode → decode unchanged, and both feeds decode the same messages. A broken check traps.
void readFrames(const uint8_t* data, size_t size, const ServiceControl::TypeSet& accepted, quint32 maxLength);

} // namespace fuzzing
