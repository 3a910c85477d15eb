// The service's receive side on arbitrary bytes: what a client may send, in the largest frames a logged-in client
// may use.
#include <cstddef>
#include <cstdint>

#include "common/Constants.h"
#include "common/FrameReader.h"
#include "tests/fuzz/FrameFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::readFrames(data, size, ServiceControl::serviceAcceptedTypes(), ServiceControl::maxRequestFrameLength);
    return 0;
}
