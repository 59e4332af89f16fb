// The system's processor load from the kernel's CPU counters (/proc/stat).
#pragma once

namespace ravelo {

// Percent of busy time over all processors since the previous call (since
// the first call's own previous sample for the first). Thread-safe.
int SystemCpuLoad();

}  // namespace ravelo
