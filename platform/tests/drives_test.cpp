#include "platform/drives.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testkit.h"

using dvr::testkit::TempHome;
using dvr::testkit::WriteFile;

TEST(DriveMap, SystemDriveAndWindowsFolder) {
  TempHome home;
  char buf[64];
  // Without a map: no system drive among the mapped ones.
  EXPECT_EQ(dvr::SystemDriveLetter(), 0);
  EXPECT_EQ(GetWindowsDirectory(buf, sizeof(buf)), 8u);
  EXPECT_STREQ(buf, "\\WINDOWS");

  dvr::MakeDirectories(home.File("c"));
  WriteFile(home.File("drives.ini"), "[C]\nFolder=c\nSystem=1\n[D]\nFolder=d\nSystem=0\n");
  EXPECT_EQ(dvr::SystemDriveLetter(), 'C');
  EXPECT_EQ(GetWindowsDirectory(buf, sizeof(buf)), 10u);
  EXPECT_STREQ(buf, "C:\\WINDOWS");
  EXPECT_EQ(GetWindowsDirectory(buf, 10), 11u);  // too small: the size needed
  dvr::Drive d;
  ASSERT_TRUE(dvr::FindDrive('d', &d));
  EXPECT_FALSE(d.system);
}

TEST(DriveMap, FreeBytesOverride) {
  TempHome home;
  for (const char* f : {"d", "e", "f"}) dvr::MakeDirectories(home.File(f));
  WriteFile(
      home.File("drives.ini"),
      "[D]\nFolder=d\nFreeBytes=12345\n[E]\nFolder=e\nFreeBytes=-5\n[F]\nFolder=f\nFreeBytes=18446744073709551616\n"
      "[G]\nFolder=g\nFreeBytes=1\n");
  uint64_t free_bytes = 0, total = 0;
  ASSERT_TRUE(dvr::DriveSpace('D', &free_bytes, &total));
  EXPECT_EQ(free_bytes, 12345u);
  EXPECT_GT(total, 0u);
  ULONGLONG caller = 0;
  ASSERT_TRUE(GetDiskFreeSpaceEx("D:\\", &caller, nullptr, nullptr));
  EXPECT_EQ(caller, 12345u);
  // Not a number (a sign, beyond 64 bits): the volume's own figure.
  dvr::Drive e;
  ASSERT_TRUE(dvr::FindDrive('E', &e));
  EXPECT_FALSE(e.has_free_override);
  dvr::Drive f;
  ASSERT_TRUE(dvr::FindDrive('F', &f));
  EXPECT_FALSE(f.has_free_override);
  // A missing folder cannot be queried, override or not.
  EXPECT_FALSE(dvr::DriveSpace('G', &free_bytes, nullptr));
  EXPECT_FALSE(GetDiskFreeSpaceEx("G:\\", &caller, nullptr, nullptr));
  EXPECT_FALSE(dvr::DriveSpace('Q', &free_bytes, nullptr));
}
