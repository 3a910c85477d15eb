// The client's receive side on arbitrary bytes: what a service may send.
#include <cstddef>
#include <cstdint>

#include "common/Constants.h"
#include "common/FrameReader.h"
#include "tests/fuzz/FrameFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::readFrames(data, size, ServiceControl::clientAcceptedTypes(), ServiceControl::maxFrameLength);
    return 0;
}
