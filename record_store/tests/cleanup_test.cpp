#include "cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "store_fixture.h"

namespace filvane::test {
namespace {

Settings Rec(int channels) {
  Settings s;
  s.record_folder = "Rec";
  s.channel_count = uint16_t(channels);
  return s;
}

std::vector<std::pair<std::string, std::string>> g_asked;
int g_answer = 1;
int __stdcall Ask(const char* folder, const char* entry) {
  g_asked.emplace_back(folder, entry);
  return g_answer;
}

// Two drives; today is 2 January 2009.
class Cleanup : public ::testing::Test {
 protected:
  Cleanup() : store_("[D]\nFolder=@/d\n[F]\nFolder=@/f\n"), today_(2009, 1, 2) {
    store_.Dir("d");
    store_.Dir("f");
    g_asked.clear();
    g_answer = 1;
  }
  Store store_;
  FakeToday today_;
};

TEST_F(Cleanup, MakeDayFolders) {
  Settings s = Rec(3);
  ASSERT_TRUE(MakeDayFolders(s, 'D'));
  for (const char* ch : {"01", "02", "03"}) EXPECT_TRUE(store_.Exists(std::string("d/Rec/20090102/") + ch)) << ch;
  EXPECT_FALSE(store_.Exists("d/Rec/20090102/04"));
  // Today's folder exists and channel 03 is missing: it is made again.
  rmdir(store_.Path("d/Rec/20090102/03").c_str());
  EXPECT_TRUE(MakeDayFolders(s, 'd'));
  EXPECT_TRUE(store_.Exists("d/Rec/20090102/03"));
  // An existing "rec" is the record folder "Rec".
  ASSERT_TRUE(store_.Dir("f/rec"));
  EXPECT_TRUE(MakeDayFolders(s, 'F'));
  EXPECT_TRUE(store_.Exists("f/rec/20090102/01"));
  EXPECT_FALSE(store_.Exists("f/Rec"));
  // Nested and empty record folder names.
  Settings nested = Rec(1);
  nested.record_folder = "Rec2\\Sub\\";
  EXPECT_TRUE(MakeDayFolders(nested, 'F'));
  EXPECT_TRUE(store_.Exists("f/Rec2/Sub/20090102/01"));
  Settings root = Rec(1);
  root.record_folder = "";
  EXPECT_TRUE(MakeDayFolders(root, 'F'));
  EXPECT_TRUE(store_.Exists("f/20090102/01"));
}

TEST_F(Cleanup, MakeDayFoldersRefuses) {
  EXPECT_FALSE(MakeDayFolders(Rec(2), 0));
  EXPECT_FALSE(MakeDayFolders(Rec(2), 'Q'));  // not mapped
  for (const char* bad : {"..", "Rec\\..\\..", "/etc", "\\Rec", "C:Rec", "Rec/./x", "Rec\\\\x"}) {
    Settings s = Rec(1);
    s.record_folder = bad;
    EXPECT_FALSE(MakeDayFolders(s, 'D')) << bad;
  }
  EXPECT_FALSE(store_.Exists("20090102"));
  EXPECT_FALSE(store_.Exists("d/20090102"));
  // A file where the day folder belongs.
  store_.File("d/Rec/20090102");
  EXPECT_FALSE(MakeDayFolders(Rec(1), 'D'));
  unlink(store_.Path("d/Rec/20090102").c_str());
  // A link where the day folder belongs is never followed.
  store_.Dir("outside");
  ASSERT_EQ(symlink(store_.Path("outside").c_str(), store_.Path("d/Rec/20090102").c_str()), 0);
  EXPECT_FALSE(MakeDayFolders(Rec(1), 'D'));
  EXPECT_FALSE(store_.Exists("outside/01"));
}

TEST_F(Cleanup, OldestDayOneStepPerCall) {
  store_.File("d/Rec/20081230/01/a.avi");
  store_.File("d/Rec/20081230/01/b.avi");
  store_.File("d/Rec/20081230/02/c.avi");
  store_.File("d/Rec/20081231/01/later.avi");
  store_.File("d/Rec/20090102/01/today.avi");
  store_.Dir("d/Rec/$RECYCLE.BIN/x");
  store_.File("d/Rec/1234/old.avi");
  store_.File("d/Rec/00000101/old.avi");
  Settings s = Rec(2);

  // One file from each channel folder, in name order.
  ASSERT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230/01/a.avi"));
  EXPECT_TRUE(store_.Exists("d/Rec/20081230/01/b.avi"));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230/02/c.avi"));
  EXPECT_TRUE(store_.Exists("d/Rec/20081230/02"));
  // The last file, and the emptied folder 02.
  ASSERT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230/01/b.avi"));
  EXPECT_TRUE(store_.Exists("d/Rec/20081230/01"));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230/02"));
  // Folder 01 and the day.
  ASSERT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230"));
  // Then the next oldest day.
  EXPECT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_FALSE(store_.Exists("d/Rec/20081231/01/later.avi"));
  EXPECT_TRUE(store_.Exists("d/Rec/20090102/01/today.avi"));
  // What is no day folder is never touched.
  EXPECT_TRUE(store_.Exists("d/Rec/$RECYCLE.BIN/x"));
  EXPECT_TRUE(store_.Exists("d/Rec/1234/old.avi"));
  EXPECT_TRUE(store_.Exists("d/Rec/00000101/old.avi"));
}

TEST_F(Cleanup, OldestAcrossDrivesAndIndexRange) {
  store_.File("d/Rec/20081231/01/d.avi");
  store_.File("f/Rec/20081229/01/f.avi");
  Settings s = Rec(1);
  struct Case {
    const char* letters;
    int first, last;
    char letter;
    const char* day;
  } cases[] = {
      {"DF", 0, 1, 'F', "20081229"},
      {"DF", 0, 0, 'D', "20081231"},
      {"D\0F", 0, 2, 'D', "20081231"},  // a zero letter ends the list
      {"DF", 1, 1, 'F', "20081229"},
      {"dQ", 1, 1, 'D', "20090102"},  // nothing older than today: today on the first drive
  };
  for (const Case& c : cases) {
    DayFolder day = FindOldestDayFolder(s, c.letters, c.first, c.last);
    EXPECT_EQ(day.letter, c.letter) << c.letters << c.first << c.last;
    EXPECT_EQ(day.name, c.day) << c.letters << c.first << c.last;
  }
  ASSERT_TRUE(DeleteOldestDay(s, "DF", 0, 1));
  EXPECT_FALSE(store_.Exists("f/Rec/20081229/01/f.avi"));
  EXPECT_TRUE(store_.Exists("d/Rec/20081231/01/d.avi"));
  EXPECT_FALSE(DeleteOldestDay(s, nullptr, 0, 1));
  EXPECT_FALSE(DeleteOldestDay(s, "DF", -1, 1));
}

TEST_F(Cleanup, WorksInTodayWhenNothingIsOlder) {
  store_.File("d/Rec/20090102/01/a.avi");
  store_.File("d/Rec/20090103/01/future.avi");
  Settings s = Rec(1);
  ASSERT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_FALSE(store_.Exists("d/Rec/20090102/01/a.avi"));
  EXPECT_TRUE(store_.Exists("d/Rec/20090103/01/future.avi"));
  EXPECT_FALSE(DeleteOldestDay(s, "F", 0, 0));  // no folder of today there: nothing to do
}

TEST_F(Cleanup, CallbackAnsweringZeroKeepsEverything) {
  store_.File("d/Rec/20081230/01/a.avi");
  store_.File("d/Rec/20081230/02/c.avi");
  Settings s = Rec(2);
  s.del_callback = Ask;
  g_answer = 0;
  EXPECT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_TRUE(store_.Exists("d/Rec/20081230/01/a.avi"));
  EXPECT_TRUE(store_.Exists("d/Rec/20081230/02/c.avi"));
  ASSERT_EQ(g_asked.size(), 2u);
  EXPECT_EQ(g_asked[0], std::make_pair(std::string("D:\\Rec\\20081230\\01"), std::string("a.avi")));
  EXPECT_EQ(g_asked[1], std::make_pair(std::string("D:\\Rec\\20081230\\02"), std::string("c.avi")));
  g_asked.clear();
  g_answer = 1;
  EXPECT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230/01/a.avi"));
  EXPECT_EQ(g_asked.size(), 2u);
}

TEST_F(Cleanup, FileBeingWrittenIsSkipped) {
  store_.File("d/Rec/20081230/01/a.avi");
  store_.File("d/Rec/20081230/01/b.avi");
  store_.File("d/Rec/20081230/01/c.avi");
  // Writers hold a.avi with flock and b.avi with an OFD write lock.
  int a = open(store_.Path("d/Rec/20081230/01/a.avi").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_EQ(flock(a, LOCK_EX | LOCK_NB), 0);
  int b = open(store_.Path("d/Rec/20081230/01/b.avi").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(b, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(b, F_OFD_SETLK, &lock), 0);

  Settings s = Rec(1);
  s.del_callback = Ask;
  EXPECT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_TRUE(store_.Exists("d/Rec/20081230/01/a.avi"));
  EXPECT_TRUE(store_.Exists("d/Rec/20081230/01/b.avi"));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230/01/c.avi"));
  ASSERT_EQ(g_asked.size(), 1u);  // the host is asked only about what can go
  EXPECT_EQ(g_asked[0].second, "c.avi");
  // Only held files left: nothing can be done.
  EXPECT_FALSE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_TRUE(store_.Exists("d/Rec/20081230/01/a.avi"));
  // Once the writers are done the files go, one a call.
  close(a);
  close(b);
  EXPECT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230/01/a.avi"));
  EXPECT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230/01/b.avi"));
}

TEST_F(Cleanup, LinksAreNeverFollowed) {
  store_.File("outside/keep.avi");
  store_.File("outside/day/01/keep.avi");
  store_.Dir("d/Rec/20081230/01");
  // A day folder that is a link is no day folder.
  ASSERT_EQ(symlink(store_.Path("outside/day").c_str(), store_.Path("d/Rec/20081201").c_str()), 0);
  // Links inside an old day go as links: a file link, a channel folder
  // link, a folder link.
  ASSERT_EQ(symlink(store_.Path("outside/keep.avi").c_str(), store_.Path("d/Rec/20081230/01/a.avi").c_str()), 0);
  ASSERT_EQ(symlink(store_.Path("outside/day/01").c_str(), store_.Path("d/Rec/20081230/02").c_str()), 0);
  ASSERT_EQ(symlink(store_.Path("outside/day").c_str(), store_.Path("d/Rec/20081230/zz").c_str()), 0);
  Settings s = Rec(2);
  int calls = 0;
  while (calls < 10 && DeleteOldestDay(s, "D", 0, 0)) ++calls;
  EXPECT_EQ(calls, 4);  // a.avi; 01 and the link 02; zz; the day
  EXPECT_FALSE(store_.Exists("d/Rec/20081230"));
  EXPECT_TRUE(store_.Exists("d/Rec/20081201"));
  EXPECT_TRUE(store_.Exists("outside/keep.avi"));
  EXPECT_TRUE(store_.Exists("outside/day/01/keep.avi"));
}

TEST_F(Cleanup, DayFolderLeftoversGoOneEntryPerCall) {
  // Entries of the day outside its channel folders: a record centre's
  // source folder, a channel above the count.
  store_.File("d/Rec/20081230/192.168.1.20/01/a.avi");
  store_.File("d/Rec/20081230/05/b.avi");
  Settings s = Rec(1);
  ASSERT_TRUE(DeleteOldestDay(s, "D", 0, 0));
  EXPECT_FALSE(store_.Exists("d/Rec/20081230/05/b.avi"));  // "05" sorts first
  EXPECT_TRUE(store_.Exists("d/Rec/20081230/192.168.1.20/01/a.avi"));
  int calls = 1;
  while (calls < 20 && DeleteOldestDay(s, "D", 0, 0)) ++calls;
  EXPECT_FALSE(store_.Exists("d/Rec/20081230"));
  EXPECT_EQ(calls, 6);  // b.avi, 05, a.avi, 01, 192.168.1.20, the day
}

}  // namespace
}  // namespace filvane::test
