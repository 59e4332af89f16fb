/*
 * These tests check how Windows-style paths and drive letters become local paths. Each test builds
 * its own tree in a TempHome, which also serves as the program folder, and then calls the dvr
 * functions or the Windows drive calls. The drive map comes from drives.ini in that folder;
 * without it a single default drive exists.
 */
#include <gtest/gtest.h>

#include "platform/drives.h"
#include "platform/paths.h"
#include "testkit.h"

namespace dvr::test {

using dvr::testkit::TempHome;
using dvr::testkit::WriteFile;

TEST(Paths, ProgramFolderFollowsDvrHome) {
  TempHome home;
  EXPECT_EQ(dvr::ProgramFolder(), home.path());
}

// Each part of a path is matched against the disk without regard to case and takes the spelling
// found there. From the first part that does not exist the caller's spelling is kept, so
// SysConfig\New.ext keeps New.ext.
TEST(Paths, CaseInsensitiveLookupTable) {
  TempHome home;
  WriteFile(home.File("SysConfig/TvCard.ext"), "x");
  WriteFile(home.File("Rec/20081231/01/a.avi"), "y");
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"SysConfig\\TvCard.ext", home.File("SysConfig/TvCard.ext")},
      {"sysconfig\\tvcard.EXT", home.File("SysConfig/TvCard.ext")},
      {"SYSCONFIG/TvCard.Ext", home.File("SysConfig/TvCard.ext")},
      {"SysConfig\\New.ext", home.File("SysConfig/New.ext")},   // missing file keeps its spelling
      {"missing\\Deeper\\x", home.File("missing/Deeper/x")},
      {"REC\\20081231\\01\\A.AVI", home.File("Rec/20081231/01/a.avi")},
  };
  for (const Case& c : cases) EXPECT_EQ(dvr::ResolvePath(c.in), c.out) << c.in;
  // An absolute local path gets the same case correction as a relative one.
  EXPECT_EQ(dvr::ResolvePath(home.File("sysconfig/tvcard.ext")), home.File("SysConfig/TvCard.ext"));
}

TEST(Drives, DefaultIsOneFixedDriveAtTheProgramFolder) {
  TempHome home;
  auto drives = dvr::Drives();
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[0].folder, home.path());
  // Bit 0 stands for A, so C is bit 2 and the mask is 4.
  EXPECT_EQ(GetLogicalDrives(), 1u << 2);
  EXPECT_EQ(GetDriveType("C:\\"), unsigned(DRIVE_FIXED));
  EXPECT_EQ(GetDriveType("D:\\"), unsigned(DRIVE_NO_ROOT_DIR));
}

TEST(Drives, MapFromFile) {
  TempHome home;
  dvr::MakeDirectories(home.File("vol/d"));
  dvr::MakeDirectories(home.File("vol/e"));
  WriteFile(home.File("drives.ini"),
            "[D]\r\nFolder=vol/d\r\nType=fixed\r\nLabel=DATA\r\n[E]\r\nFolder=" + home.File("vol/e") +
                "\r\nType=removable\r\nLabel=BACKUP\r\n[F]\r\nType=remote\r\n");
  auto drives = dvr::Drives();
  ASSERT_EQ(drives.size(), 2u);  // F has no folder
  // D is bit 3 and E is bit 4, which makes 8 + 16 = 24; F adds no bit.
  EXPECT_EQ(GetLogicalDrives(), (1u << 3) | (1u << 4));
  // The letter is accepted in lower case and without a trailing separator.
  EXPECT_EQ(GetDriveType("e:"), unsigned(DRIVE_REMOVABLE));
  char label[32];
  ASSERT_TRUE(GetVolumeInformation("E:\\", label, sizeof(label), nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_STREQ(label, "BACKUP");
  EXPECT_EQ(dvr::DrivePathToLocal("D:\\Rec\\20081231\\01\\x.avi"), home.File("vol/d/Rec/20081231/01/x.avi"));
  // ResolvePath applies the drive map too, so callers need not treat drive paths separately.
  EXPECT_EQ(dvr::ResolvePath("d:\\Rec\\x.avi"), home.File("vol/d/Rec/x.avi"));
  // A letter outside the map gives an empty string, which callers must check before using the
  // result.
  EXPECT_EQ(dvr::DrivePathToLocal("Q:\\x"), "");
  ULONGLONG freeBytes = 0, total = 0;
  EXPECT_TRUE(GetDiskFreeSpaceEx("D:\\", &freeBytes, &total, nullptr));
  EXPECT_GT(total, 0u);
}

}  // namespace dvr::test
