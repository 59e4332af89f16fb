// The one clock of the process. Every library reads time only through these
// calls; tests switch the clock to a fake one and drive ticks and local time.
#pragma once

#include "platform/kernel_api.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Milliseconds since an arbitrary start, 32 bits, wrapping.
DVR_KERNEL_API DWORD timeGetTime(void);
DVR_KERNEL_API DWORD GetTickCount(void);
DVR_KERNEL_API ULONGLONG GetTickCount64(void);

DVR_KERNEL_API void GetLocalTime(SYSTEMTIME* out);
DVR_KERNEL_API void GetSystemTime(SYSTEMTIME* out);
DVR_KERNEL_API void GetSystemTimeAsFileTime(FILETIME* out);
// Local time as a FILETIME (what record names and search records hold).
DVR_KERNEL_API void DvrGetLocalFileTime(FILETIME* out);

// Conversions. SYSTEMTIME is checked: years 1601..30827, months, days of the
// month with leap days, hours, minutes, seconds and milliseconds in range.
DVR_KERNEL_API BOOL SystemTimeToFileTime(const SYSTEMTIME* in, FILETIME* out);
DVR_KERNEL_API BOOL FileTimeToSystemTime(const FILETIME* in, SYSTEMTIME* out);
DVR_KERNEL_API BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
DVR_KERNEL_API BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
DVR_KERNEL_API LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// --- Test control -------------------------------------------------------
// With the fake clock on, ticks move only by DvrClockSetTicks/Advance and the
// local time moves with them from the last DvrClockSetLocalTime.
DVR_KERNEL_API void DvrClockUseFake(BOOL on);
DVR_KERNEL_API BOOL DvrClockIsFake(void);
DVR_KERNEL_API void DvrClockSetTicks(DWORD ticks);
DVR_KERNEL_API void DvrClockAdvance(DWORD milliseconds);
DVR_KERNEL_API void DvrClockSetLocalTime(const SYSTEMTIME* local);

#ifdef __cplusplus
}

namespace dvr {
inline uint64_t FileTimeToU64(const FILETIME& ft) {
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t v) {
  return FILETIME{DWORD(v & 0xFFFFFFFFu), DWORD(v >> 32)};
}
}  // namespace dvr
#endif
