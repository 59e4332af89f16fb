#include <gtest/gtest.h>

#include <string>

#include "record_drives.h"
#include "store_fixture.h"

namespace filvane::test {
namespace {

std::string Letters(const std::vector<dvr::Drive>& drives) {
  std::string s;
  for (const dvr::Drive& d : drives) s += d.letter;
  return s;
}

// C the system drive, D data, E backup (label in lower case), F remote,
// G CD-ROM, H a drive whose folder is missing, I removable.
const char* kMap =
    "[C]\nFolder=@/c\nSystem=1\n"
    "[D]\nFolder=@/d\nType=fixed\nLabel=DATA\n"
    "[E]\nFolder=@/e\nType=removable\nLabel=backup\n"
    "[F]\nFolder=@/f\nType=remote\n"
    "[G]\nFolder=@/g\nType=cdrom\n"
    "[H]\nFolder=@/missing\n"
    "[I]\nFolder=@/i\nType=removable\nLabel=BackUp2\n";

class RecordDrives : public ::testing::Test {
 protected:
  RecordDrives() : store_(kMap) {
    for (const char* f : {"c", "d", "e", "f", "g", "i"}) store_.Dir(f);
  }
  Store store_;
};

TEST_F(RecordDrives, RecordStoreLeavesOutSystemAndBackup) {
  EXPECT_EQ(Letters(ListRecordDrives(DrivePurpose::kRecordStore)), "DFI");
  EXPECT_EQ(Letters(ListRecordDrives(DrivePurpose::kSearch)), "CDEFI");
}

TEST_F(RecordDrives, LettersCountPastTheBuffer) {
  EXPECT_EQ(ListRecordDriveLetters(0, nullptr), 3);
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(ListRecordDriveLetters(1, buf), 3);
  EXPECT_EQ(std::string(buf, 4), "Dxxx");
  EXPECT_EQ(ListRecordDriveLetters(4, buf), 3);
  EXPECT_EQ(std::string(buf, 4), "DFIx");
  EXPECT_EQ(ListRecordDriveLetters(-1, buf), 3);
  EXPECT_EQ(ListRecordDriveLetters(2, nullptr), 3);
}

TEST(RecordDrivesDefault, WithoutAMapTheProgramFolderIsTheRecordDrive) {
  dvr::testkit::TempHome home;
  EXPECT_EQ(Letters(ListRecordDrives(DrivePurpose::kRecordStore)), "C");
}

TEST(FullDisk, ThresholdsAndDriveChoice) {
  Store store(
      "[D]\nFolder=@/d\nFreeBytes=1000\n"
      "[E]\nFolder=@/e\nFreeBytes=4294967296\n"
      "[F]\nFolder=@/f\n"
      "[G]\nFolder=@/gone\n"
      "[H]\nFolder=@/h\nFreeBytes=0\n");
  for (const char* f : {"d", "e", "f", "h"}) store.Dir(f);
  struct Case {
    char letter;
    uint64_t threshold;
    bool full;
  } cases[] = {
      {'D', 999, false},
      {'D', 1000, true},  // free bytes at the threshold count as full
      {'d', 1001, true},
      {'E', 0xFFFFFFFFull, false},  // the threshold is 64 bits wide
      {'E', 0x100000000ull, true},
      {'F', 0, false},  // statvfs of the folder: some space is free
      {'F', ~0ull, true},
      {'G', 0, true},  // the free space cannot be read
      {'Q', 0, true},  // not mapped
      {0, 0, true},
      {'H', 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDiskFull(c.letter, c.threshold), c.full) << c.letter << " " << c.threshold;

  EXPECT_EQ(FindFreeDisk("DEF", 3, 2000), 'E');
  EXPECT_EQ(FindFreeDisk("DEF", 3, 500), 'D');
  EXPECT_EQ(FindFreeDisk("GDH", 3, 5000), 0);
  EXPECT_EQ(FindFreeDisk("GHF", 3, 5000), 'F');
  EXPECT_EQ(FindFreeDisk("GHF", 2, 5000), 0);
  EXPECT_EQ(FindFreeDisk("GHF", 0x10002, 5000), 0);  // the count is taken as 16 bits
  EXPECT_EQ(FindFreeDisk("GHF", 0, 5000), 0);
  EXPECT_EQ(FindFreeDisk(nullptr, 3, 0), 0);  // no letters count as full
}

}  // namespace
}  // namespace filvane::test
