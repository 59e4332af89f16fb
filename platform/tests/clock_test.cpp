/*
 * Checks the Windows-style time functions in two parts: conversion between SYSTEMTIME and
 * FILETIME, then the tick counter and local time. The conversion tests work on fixed values and
 * need no clock. Of the clock tests, one drives a fake clock by hand and the other reads the real
 * one, so the fake must be switched off again when its test ends.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/kernel.h"
#include "testkit.h"

namespace dvr::test {

namespace {
// The destructor brings the real clock back even when a failed ASSERT leaves the test early.
struct FakeClockScope {
  FakeClockScope() { DvrClockUseFake(TRUE); }
  ~FakeClockScope() { DvrClockUseFake(FALSE); }
};
SYSTEMTIME St(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return dvr::testkit::MakeSystemTime(y, mo, d, h, mi, s, ms);
}
}  // namespace

TEST(FileTime, KnownValueAndRoundTrip) {
  SYSTEMTIME t = St(2008, 12, 31, 23, 59, 59);
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&t, &ft));
  EXPECT_EQ(dvr::FileTimeToU64(ft), 0x01C96BA3E30EA980ULL);
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2008);
  EXPECT_EQ(back.wMonth, 12);
  EXPECT_EQ(back.wDay, 31);
  EXPECT_EQ(back.wHour, 23);
  EXPECT_EQ(back.wSecond, 59);
  // St() leaves the weekday at 0, so this value has to come from the conversion itself.
  EXPECT_EQ(back.wDayOfWeek, 3);  // a Wednesday
}

TEST(FileTime, ValidationTable) {
  // The cases sit on both sides of each limit: the years 1601 and 30827, the month, day and time
  // fields, and the leap rule, by which 2000 has a 29 February and 1900 does not.
  struct Case {
    SYSTEMTIME t;
    bool ok;
  } cases[] = {
      {St(1601, 1, 1, 0, 0, 0), true},     {St(1600, 12, 31, 0, 0, 0), false}, {St(30827, 12, 31, 23, 59, 59), true},
      {St(30828, 1, 1, 0, 0, 0), false},   {St(2024, 2, 29, 0, 0, 0), true},   {St(2023, 2, 29, 0, 0, 0), false},
      {St(1900, 2, 29, 0, 0, 0), false},   {St(2000, 2, 29, 0, 0, 0), true},   {St(2024, 4, 31, 0, 0, 0), false},
      {St(2024, 13, 1, 0, 0, 0), false},   {St(2024, 0, 1, 0, 0, 0), false},   {St(2024, 1, 0, 0, 0, 0), false},
      {St(2024, 1, 1, 24, 0, 0), false},   {St(2024, 1, 1, 0, 60, 0), false},  {St(2024, 1, 1, 0, 0, 60), false},
      {St(2024, 1, 1, 0, 0, 0, 1000), false},
  };
  for (const Case& c : cases) {
    FILETIME ft;
    EXPECT_EQ(SystemTimeToFileTime(&c.t, &ft) != 0, c.ok) << c.t.wYear << "-" << c.t.wMonth << "-" << c.t.wDay;
  }
  // Every day of a leap year and of a plain year survives the round trip.
  for (int y : {2023, 2024, 2100}) {
    FILETIME ft;
    SYSTEMTIME first = St(y, 1, 1, 12, 0, 0);
    ASSERT_TRUE(SystemTimeToFileTime(&first, &ft));
    uint64_t v = dvr::FileTimeToU64(ft);
    // 2100 is divisible by 100 but not by 400, so it counts 365 days.
    int days = (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    for (int d = 0; d < days; ++d) {
      // FILETIME counts 100-nanosecond steps, so a day is 86400 x 10,000,000 of them.
      FILETIME f = dvr::U64ToFileTime(v + uint64_t(d) * 864000000000ULL);
      SYSTEMTIME s;
      ASSERT_TRUE(FileTimeToSystemTime(&f, &s));
      FILETIME again;
      ASSERT_TRUE(SystemTimeToFileTime(&s, &again));
      ASSERT_EQ(dvr::FileTimeToU64(again), dvr::FileTimeToU64(f));
    }
  }
}

TEST(Clock, FakeTicksWrapAndLocalTime) {
  FakeClockScope fake;
  DvrClockSetTicks(0xFFFFFFF0u);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFF0u);
  // 0xFFFFFFF0 + 0x20 passes 32 bits and leaves 0x10.
  DvrClockAdvance(0x20);
  EXPECT_EQ(timeGetTime(), 0x10u);
  EXPECT_EQ(GetTickCount(), 0x10u);
  // Elapsed time computed the usual wrapping way stays right.
  EXPECT_EQ(DWORD(timeGetTime() - 0xFFFFFFF0u), 0x20u);

  SYSTEMTIME t = St(2024, 5, 1, 12, 34, 56, 0);
  DvrClockSetLocalTime(&t);
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(now.wYear, 2024);
  EXPECT_EQ(now.wHour, 12);
  EXPECT_EQ(now.wSecond, 56);
  // One advance moves the wall clock along with the ticks: 56.000 s plus 1500 ms is 57.500 s.
  DvrClockAdvance(1500);
  GetLocalTime(&now);
  EXPECT_EQ(now.wSecond, 57);
  EXPECT_EQ(now.wMilliseconds, 500);
  FILETIME lf, utc, back;
  DvrGetLocalFileTime(&lf);
  GetSystemTimeAsFileTime(&utc);
  // Converting UTC back to local must meet the local reading whatever time zone the machine is set
  // to.
  FileTimeToLocalFileTime(&utc, &back);
  EXPECT_EQ(dvr::FileTimeToU64(back), dvr::FileTimeToU64(lf));
}

TEST(Clock, RealClockMoves) {
  DWORD a = timeGetTime();
  Sleep(20);
  DWORD b = timeGetTime();
  // The bound is below the 20 ms slept to allow for a coarse timer. There is no upper bound, as a
  // busy machine may sleep far longer.
  EXPECT_GE(DWORD(b - a), 15u);
}

}  // namespace dvr::test
