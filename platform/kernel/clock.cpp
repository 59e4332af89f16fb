// The process clock: real time from CLOCK_MONOTONIC and the system's local
// time, or a fake clock that tests move by hand.

#include <time.h>

#include <atomic>
#include <mutex>

#include "platform/clock.h"

namespace {

// Answers tick and calendar queries either from the system clocks or from a fake clock, with one
// atomic flag choosing the source on each call. Calendar values travel as 64-bit counts of 100-ns
// units since 1601 and become year-to-millisecond fields at the edges. The fake clock stores a
// tick count and the local time that belonged to one base tick; local time is computed from the
// two, and UTC is derived from that local time through the system's zone. Switch the fake clock on
// before setting it, because switching on reloads ticks and date from the real clocks.
constexpr uint64_t kTicksPerMs = 10000;                       // FILETIME units
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;  // 1970-01-01
// Larger values are refused by FileTimeToSystemTime, which keeps the computed year within the
// 16-bit wYear field.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

struct FakeClock {
  std::mutex m;
  bool on = false;
  uint64_t ticks = 0;                 // 64-bit, exposed wrapped to 32
  uint64_t localAtBase = 0;           // local FILETIME at ticksAtBase
  uint64_t ticksAtBase = 0;
};

// Allocated once and not deleted, so threads still running while statics are destroyed can go on
// using it.
FakeClock& Fake() {
  static FakeClock* f = new FakeClock;
  return *f;
}

// Lock-free copy of FakeClock::on, so real-time queries skip the mutex.
std::atomic<bool> g_fake{false};

// Monotonic time, so setting the system date does not make tick differences jump.
uint64_t RealMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

uint64_t RealUtcFileTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochAsFileTime + uint64_t(ts.tv_sec) * 10000000ULL + uint64_t(ts.tv_nsec) / 100;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to y-m-d (proleptic Gregorian).
int64_t DaysFrom1601(int y, int m, int d) {
  int64_t yy = y - 1601;
  // yy counts the whole years before y. Because 1601 follows a multiple of 400, the leap days
  // among them are yy/4 - yy/100 + yy/400: for 1605, yy is 4, giving 1460 + 1 = 1461 days.
  int64_t days = yy * 365 + yy / 4 - yy / 100 + yy / 400;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  return days + d - 1;
}

// Offset local - UTC in seconds at a given UTC time, from the system zone.
int64_t ZoneOffsetAtUtc(int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local;
  // If the zone lookup fails, the offset is 0 and local time equals UTC.
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

uint64_t UtcToLocal(uint64_t utc) {
  int64_t unixSec = int64_t(utc / 10000000ULL) - int64_t(kUnixEpochAsFileTime / 10000000ULL);
  // A negative offset wraps when cast to unsigned, and the addition wraps back, so it subtracts as
  // intended.
  return utc + uint64_t(ZoneOffsetAtUtc(unixSec) * 10000000LL);
}

uint64_t LocalToUtc(uint64_t local) {
  // The offset at the local instant; refine once across a zone change.
  int64_t unixSec = int64_t(local / 10000000ULL) - int64_t(kUnixEpochAsFileTime / 10000000ULL);
  int64_t off = ZoneOffsetAtUtc(unixSec);
  // The first lookup treats local time as if it were UTC. Suppose the offset goes from +1 h to +2
  // h at 01:00 UTC: local 01:30 first yields +2 h, the second lookup at 23:30 UTC yields +1 h, and
  // the result is 00:30 UTC.
  off = ZoneOffsetAtUtc(unixSec - off);
  return local - uint64_t(off * 10000000LL);
}

uint64_t FakeTicksLocked(FakeClock& f) { return f.ticks; }

uint64_t LocalNow() {
  if (g_fake.load(std::memory_order_acquire)) {
    FakeClock& f = Fake();
    std::lock_guard<std::mutex> lock(f.m);
    // With ticksAtBase 1000 and ticks 1500, the result is localAtBase plus 500 ms, or 5,000,000
    // units.
    return f.localAtBase + (FakeTicksLocked(f) - f.ticksAtBase) * kTicksPerMs;
  }
  return UtcToLocal(RealUtcFileTime());
}

uint64_t UtcNow() {
  if (g_fake.load(std::memory_order_acquire)) return LocalToUtc(LocalNow());
  return RealUtcFileTime();
}

}  // namespace

ULONGLONG GetTickCount64(void) {
  if (g_fake.load(std::memory_order_acquire)) {
    FakeClock& f = Fake();
    std::lock_guard<std::mutex> lock(f.m);
    return f.ticks;
  }
  return RealMs();
}

// Keeps the low 32 bits, so the value wraps about every 49.7 days. Unsigned DWORD subtraction
// still gives the elapsed time across a wrap: 5 - 0xFFFFFFFB is 10.
DWORD GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }
DWORD timeGetTime(void) { return static_cast<DWORD>(GetTickCount64()); }

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* out) {
  if (!st || !out) return FALSE;
  // The month must be checked before the day, since DaysInMonth indexes its table with it.
  // wDayOfWeek is ignored.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999)
    return FALSE;
  uint64_t days = uint64_t(DaysFrom1601(st->wYear, st->wMonth, st->wDay));
  uint64_t ms = ((days * 24 + st->wHour) * 60 + st->wMinute) * 60000ULL + st->wSecond * 1000ULL + st->wMilliseconds;
  *out = dvr::U64ToFileTime(ms * kTicksPerMs);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st) return FALSE;
  uint64_t v = dvr::FileTimeToU64(*ft);
  if (v > kMaxFileTime) return FALSE;
  // Units below a millisecond are dropped here, so a round trip through SYSTEMTIME can lose up to
  // 9999 of them.
  uint64_t ms = v / kTicksPerMs;
  uint64_t days = ms / 86400000ULL;
  uint64_t rest = ms % 86400000ULL;
  SYSTEMTIME r{};
  r.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  int y = 1601;
  // Whole 400-year cycles first (146097 days each).
  y += int(days / 146097) * 400;
  days %= 146097;
  // Fewer than 400 years of days remain, so this loop is short even for distant dates.
  while (true) {
    int len = IsLeap(y) ? 366 : 365;
    if (days < uint64_t(len)) break;
    days -= len;
    ++y;
  }
  int m = 1;
  while (days >= uint64_t(DaysInMonth(y, m))) {
    days -= DaysInMonth(y, m);
    ++m;
  }
  r.wYear = static_cast<WORD>(y);
  r.wMonth = static_cast<WORD>(m);
  r.wDay = static_cast<WORD>(days + 1);
  r.wHour = static_cast<WORD>(rest / 3600000);
  r.wMinute = static_cast<WORD>(rest / 60000 % 60);
  r.wSecond = static_cast<WORD>(rest / 1000 % 60);
  r.wMilliseconds = static_cast<WORD>(rest % 1000);
  *st = r;
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  if (!utc || !local) return FALSE;
  *local = dvr::U64ToFileTime(UtcToLocal(dvr::FileTimeToU64(*utc)));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  if (!local || !utc) return FALSE;
  *utc = dvr::U64ToFileTime(LocalToUtc(dvr::FileTimeToU64(*local)));
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  uint64_t x = dvr::FileTimeToU64(*a), y = dvr::FileTimeToU64(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void DvrGetLocalFileTime(FILETIME* out) {
  if (out) *out = dvr::U64ToFileTime(LocalNow());
}

void GetSystemTimeAsFileTime(FILETIME* out) {
  if (out) *out = dvr::U64ToFileTime(UtcNow());
}

void GetLocalTime(SYSTEMTIME* out) {
  if (!out) return;
  FILETIME ft = dvr::U64ToFileTime(LocalNow());
  FileTimeToSystemTime(&ft, out);
}

void GetSystemTime(SYSTEMTIME* out) {
  if (!out) return;
  FILETIME ft = dvr::U64ToFileTime(UtcNow());
  FileTimeToSystemTime(&ft, out);
}

void DvrClockUseFake(BOOL on) {
  FakeClock& f = Fake();
  std::lock_guard<std::mutex> lock(f.m);
  // Only the change from off to on reloads the clock; a repeated call with on set keeps the ticks
  // and date a test has chosen.
  if (on && !f.on) {
    // Start from the present, so a test that sets only ticks still has a
    // sensible date.
    f.ticks = RealMs();
    f.ticksAtBase = f.ticks;
    f.localAtBase = UtcToLocal(RealUtcFileTime());
  }
  f.on = on != 0;
  // Stored after the fields are filled, so a reader that sees the flag finds a prepared clock.
  g_fake.store(f.on, std::memory_order_release);
}

BOOL DvrClockIsFake(void) { return g_fake.load() ? TRUE : FALSE; }

void DvrClockSetTicks(DWORD ticks) {
  FakeClock& f = Fake();
  std::lock_guard<std::mutex> lock(f.m);
  // Keep local time continuous: moving ticks moves the date with them. A
  // smaller 32-bit value is a step forward past the wrap.
  uint64_t now = f.ticks;
  // Keeps the high half and replaces the low one. From 0xFFFFFFF0, setting 0x10 first gives a
  // smaller value, so one wrap is added and ticks become 0x100000010; the 64-bit count does not go
  // backwards.
  uint64_t next = (now & ~0xFFFFFFFFULL) | ticks;
  if (next < now) next += 0x100000000ULL;
  f.ticks = next;
}

void DvrClockAdvance(DWORD ms) {
  FakeClock& f = Fake();
  std::lock_guard<std::mutex> lock(f.m);
  f.ticks += ms;
}

void DvrClockSetLocalTime(const SYSTEMTIME* local) {
  FILETIME ft;
  // A null or invalid date leaves the clock as it was.
  if (!SystemTimeToFileTime(local, &ft)) return;
  FakeClock& f = Fake();
  std::lock_guard<std::mutex> lock(f.m);
  f.localAtBase = dvr::FileTimeToU64(ft);
  // Rebasing makes only later tick movement count towards the new date; the tick count itself does
  // not change.
  f.ticksAtBase = f.ticks;
}
