/*
 * Maps the running system's version to a class from 0 to 3. A static lambda works it out once per
 * process, and later calls return that cached value.
 */
#include "gui/ui/WindowsVersion.h"

#include "platform/Platform.h"
#include "platform/SystemInfo.h"

namespace WindowsVersion {

int versionClass()
{
    static const int computed = [] {
        platform::SystemInfo& info = platform::current().systemInfo();
        // The thresholds are tested newest first, so a 10.0 system returns 3 instead of also
        // passing the 6.2 test.
        if (info.versionAtLeast(10, 0, 0))
            return 3;
        if (info.versionAtLeast(6, 2, 0))
            return 2;
        if (info.versionAtLeast(6, 1, 0))
            return 1;
        return 0;
    }();
    return computed;
}

} // namespace WindowsVersion
