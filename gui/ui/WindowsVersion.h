#pragma once

// Which generation of the other system the client runs on, asked once per process: 3 at least 10.0, 2 at least
// 6.2, 1 at least 6.1, 0 older (and on a system that is not Windows at all). Only class 3 changes behaviour.
namespace WindowsVersion {
int versionClass();
}
