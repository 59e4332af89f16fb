// The exports through libFilvane.so: settings, drives, folders, cleanup and
// search as the recorder application calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Filvane.h"
#include "store_fixture.h"

namespace filvane::test {
namespace {

std::vector<std::string> g_deleted;
int __stdcall OnDelete(const char* folder, const char* entry) {
  g_deleted.push_back(std::string(folder) + "\\" + entry);
  return 1;
}

std::vector<std::string> g_hits;
int __stdcall OnHit(const dvr::RecFileInfo* hit, void* user) {
  g_hits.push_back(hit->path);
  EXPECT_EQ(user, &g_hits);
  return 1;
}

// One pass through a recorder's life, where each step builds on the files and settings left by the
// one before: set up, pick a drive, make today's folders, search, then delete until nothing is
// left.
TEST(FilvaneExports, RecorderRoundTrip) {
  Store store(
      "[C]\nFolder=@/c\nSystem=1\n"
      "[D]\nFolder=@/d\nFreeBytes=5000000000\n"
      "[E]\nFolder=@/e\nLabel=BACKUP\n");
  for (const char* f : {"c", "d", "e"}) store.Dir(f);
  FakeToday today(2009, 1, 2);
  EXPECT_EQ(ZR_SetRecDirName("Rec"), 1);
  EXPECT_EQ(ZR_SetMaxChnNum(0x10002), 1);  // low 16 bits: 2 channels

  char letters[4] = {};
  // Only D counts: C is the system drive and E carries the backup label. A null buffer still gives
  // the count.
  EXPECT_EQ(ZR_GetHardDriver(0, nullptr), 1);
  EXPECT_EQ(ZR_GetHardDriver(4, letters), 1);
  EXPECT_EQ(letters[0], 'D');
  // 5,000,000,000 free bytes against thresholds given as two halves.
  EXPECT_EQ(ZR_JudgeDiskFull('D', 0x2A05F1FFu, 1), 0);  // 4,999,999,999
  EXPECT_EQ(ZR_JudgeDiskFull('D', 0x2A05F200u, 1), 1);  // 5,000,000,000
  EXPECT_EQ(ZR_JudgeDiskFull('Z', 0, 0), 1);
  // Z is not mapped and counts as full. The halves 0 and 1 make 4,294,967,296, below D's free
  // bytes; 0 and 2 make 8,589,934,592, above them.
  EXPECT_EQ(ZR_FindDisk("ZD", 2, 0, 1), 'D');
  EXPECT_EQ(ZR_FindDisk("ZD", 2, 0, 2), 0);

  ASSERT_EQ(ZR_Mkdir('D'), 1);
  EXPECT_TRUE(store.Exists("d/Rec/20090102/02"));
  EXPECT_EQ(ZR_Mkdir(0), 0);

  // The names give starts of 23:15 and 23:16 and the files were last written at 23:30, all inside
  // the window searched below.
  SYSTEMTIME mtime = dvr::testkit::MakeSystemTime(2008, 12, 31, 23, 30, 0);
  store.File("d/Rec/20081231/01/20081231231500_M_ab.avi", 10, &mtime);
  store.File("e/Rec/20081231/01/20081231231600_M_ab.avi", 10, &mtime);
  ZR_SetSearchRecFileCallBack(OnHit);
  dvr::RecSearchCond cond;
  std::memset(&cond, 0, sizeof(cond));
  cond.begin = LocalFt(2008, 12, 31, 23, 0);
  cond.end = LocalFt(2008, 12, 31, 23, 59);
  cond.channel = 1;
  // The backup drive E is searched too, although it is no record drive.
  EXPECT_EQ(ZR_SearchRecFile(&cond, &g_hits), 2);
  EXPECT_EQ(g_hits, (std::vector<std::string>{"D:\\Rec\\20081231\\01\\20081231231500_M_ab.avi",
                                              "E:\\Rec\\20081231\\01\\20081231231600_M_ab.avi"}));
  cond.channel = 3;  // above the channel count
  EXPECT_EQ(ZR_SearchRecFile(&cond, &g_hits), 0);

  EXPECT_EQ(ZR_SetDelFileCallback(OnDelete), 1);
  const char drives[] = "D";
  EXPECT_EQ(ZR_DelOldFile(drives, 0, 0), 1);
  EXPECT_EQ(g_deleted, (std::vector<std::string>{"D:\\Rec\\20081231\\01\\20081231231500_M_ab.avi"}));
  EXPECT_EQ(ZR_DelOldFile(drives, 0, 0), 1);  // folder 01 and the day
  EXPECT_FALSE(store.Exists("d/Rec/20081231"));
  // Both channel folders and the day itself go in this one call, since no file is left in them.
  EXPECT_EQ(ZR_DelOldFile(drives, 0, 0), 1);  // nothing older: today's empty folders
  EXPECT_FALSE(store.Exists("d/Rec/20090102"));
  EXPECT_EQ(ZR_DelOldFile(drives, 0, 0), 0);
  // The letter list named only D, so the old day on E stays.
  EXPECT_TRUE(store.Exists("e/Rec/20081231/01/20081231231600_M_ab.avi"));
  // The settings are process-wide, so the callbacks are cleared to keep later tests from reaching
  // them.
  ZR_SetDelFileCallback(nullptr);
  ZR_SetSearchRecFileCallBack(nullptr);
}

}  // namespace
}  // namespace filvane::test
