#include "search.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store_fixture.h"

namespace filvane::test {
namespace {

using dvr::testkit::MakeSystemTime;

std::vector<dvr::RecFileInfo> g_hits;
int g_stop_after = -1;  // answer 0 at this hit (1-based); -1 never
int __stdcall Collect(const dvr::RecFileInfo* hit, void* user) {
  g_hits.push_back(*hit);
  if (user) ++*static_cast<int*>(user);
  return int(g_hits.size()) == g_stop_after ? 0 : 1;
}

dvr::RecSearchCond Cond(FILETIME begin, FILETIME end, int channel, int type = 0,
                        const std::vector<std::string>& texts = {}) {
  dvr::RecSearchCond c;
  std::memset(&c, 0, sizeof(c));
  c.begin = begin;
  c.end = end;
  c.channel = uint8_t(channel);
  c.recordType = uint8_t(type);
  size_t pos = 0;
  for (const std::string& t : texts) {
    std::memcpy(c.text + pos, t.data(), t.size());
    pos += t.size() + 1;
  }
  return c;
}

std::vector<std::string> Paths() {
  std::vector<std::string> out;
  for (const auto& h : g_hits) out.push_back(h.path);
  return out;
}

class Search : public ::testing::Test {
 protected:
  Search()
      : store_(
            "[C]\nFolder=@/c\nSystem=1\n[D]\nFolder=@/d\n[E]\nFolder=@/e\nType=removable\nLabel=Backup\n"
            "[G]\nFolder=@/g\nType=cdrom\n") {
    for (const char* f : {"c", "d", "e", "g"}) store_.Dir(f);
    settings_.record_folder = "Rec";
    settings_.channel_count = 4;
    settings_.search_callback = Collect;
    g_hits.clear();
    g_stop_after = -1;
  }
  // A record file with its last write at the given local time.
  void Rec(const std::string& rel, int y, int mo, int d, int h, int mi, size_t size = 0) {
    SYSTEMTIME t = MakeSystemTime(y, mo, d, h, mi, 0);
    store_.File(rel, size, &t);
  }
  int Run(const dvr::RecSearchCond& c, void* user = nullptr) {
    g_hits.clear();
    return SearchRecordFiles(settings_, &c, user);
  }
  Store store_;
  Settings settings_;
};

const FILETIME kBegin = LocalFt(2008, 12, 31, 23, 0);
const FILETIME kEnd = LocalFt(2009, 1, 1, 1, 0);

TEST_F(Search, WindowTable) {
  struct Case {
    const char* name;  // in day folder 20081231 or 20090101 by its own date
    int mtime[5];      // last write, local
    bool hit;
  } cases[] = {
      {"20081231224500_M_ab.avi", {2008, 12, 31, 23, 10}, true},   // started before, written into the window
      {"20081231220000_M_ab.avi", {2008, 12, 31, 22, 30}, false},  // entirely before
      {"20081231225000_M_ab.avi", {2009, 1, 1, 1, 30}, true},      // spans the whole window
      {"20081231230000_S_ab.avi", {2008, 12, 31, 23, 0}, true},    // at the begin: inclusive
      {"20090101003000_A_ab.avi", {2009, 1, 1, 0, 40}, true},      // on the end day, before the begin's time of day
      {"20090101010000_M_ab.avi", {2009, 1, 1, 1, 20}, true},      // starts at the end: inclusive
      {"20090101010001_M_ab.avi", {2009, 1, 1, 1, 20}, false},     // after the window
      {"20081231235959_X_ab.avi", {2009, 1, 1, 0, 0}, true},       // no type letter: still a hit by time
      {"20081231235959_M_abc", {2009, 1, 1, 0, 0}, true},          // exactly 20 characters
      {"20081231235958_M_ab", {2009, 1, 1, 0, 0}, false},          // shorter than 20
      {"20081331230000_M_ab.avi", {2008, 12, 31, 23, 10}, false},  // no valid start
  };
  for (const Case& c : cases) {
    std::string day = std::string(c.name).substr(0, 8);
    if (day == "20081331") day = "20081231";
    Rec("d/Rec/" + day + "/02/" + c.name, c.mtime[0], c.mtime[1], c.mtime[2], c.mtime[3], c.mtime[4], 7);
  }
  int hits = Run(Cond(kBegin, kEnd, 2));
  std::vector<std::string> want;
  for (const Case& c : cases)
    if (c.hit) want.push_back("D:\\Rec\\" + std::string(c.name).substr(0, 8) + "\\02\\" + c.name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(hits, int(want.size()));
  EXPECT_EQ(Paths(), want);
  for (const auto& h : g_hits) {
    EXPECT_EQ(h.channel, 2);
    EXPECT_EQ(h.size, 7u);
    EXPECT_NE(dvr::FileTimeToU64(h.end), 0u);
    EXPECT_EQ(h.zero[0] | h.zero[1], 0);
  }
  ASSERT_FALSE(g_hits.empty());
  const auto& first = g_hits[0];  // 20081231224500_M_ab.avi
  EXPECT_EQ(dvr::FileTimeToU64(first.start), dvr::FileTimeToU64(LocalFt(2008, 12, 31, 22, 45)));
  EXPECT_EQ(dvr::FileTimeToU64(first.end), dvr::FileTimeToU64(LocalFt(2008, 12, 31, 23, 10)));
  EXPECT_EQ(first.recordType, 1);
  for (const auto& h : g_hits) {
    if (std::string(h.path).find("_X_") != std::string::npos) {
      EXPECT_EQ(h.recordType, 0xFF);
    }
  }
}

TEST_F(Search, SourceFolderOfARecordCentre) {
  Rec("d/Rec/20081231/192.168.1.20/01/20081231224500_M_ab.avi", 2008, 12, 31, 23, 10);
  Rec("d/Rec/20081231/192.168.1.20/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40, 3);
  Rec("d/Rec/20081231/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1, 0, {"192.168.1.20"})), 1);
  ASSERT_EQ(g_hits.size(), 1u);
  EXPECT_STREQ(g_hits[0].path, "D:\\Rec\\20081231\\192.168.1.20\\01\\20081231233000_M_ab.avi");
  EXPECT_EQ(dvr::FileTimeToU64(g_hits[0].end), 0u);
  EXPECT_EQ(g_hits[0].size, 3u);
  // Without the source folder: the recorder's own files.
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1)), 1);
  EXPECT_STREQ(g_hits[0].path, "D:\\Rec\\20081231\\01\\20081231233000_M_ab.avi");
  // The source folder is found in any case.
  store_.File("d/Rec/20081231/Recorder-A/01/20081231233000_M_ab.avi");
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1, 0, {"recorder-a"})), 1);
  EXPECT_STREQ(g_hits[0].path, "D:\\Rec\\20081231\\Recorder-A\\01\\20081231233000_M_ab.avi");
}

TEST_F(Search, HostileSourceFoldersAreRefused) {
  // Each of these would reach a hit if it were followed.
  Rec("d/Rec/20081231/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  Rec("d/Rec/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  Rec("d/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  Rec("outside/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  ASSERT_EQ(symlink(store_.Path("outside").c_str(), store_.Path("d/Rec/20081231/link").c_str()), 0);
  for (const char* bad : {"..", ".", "..\\..", "../..", "a/../..", "x\\y", "C:", "D:\\Rec", "/", "\\", "link"}) {
    EXPECT_EQ(Run(Cond(kBegin, kEnd, 1, 0, {bad})), 0) << bad;
    EXPECT_TRUE(g_hits.empty()) << bad;
  }
  // A hostile record folder name is refused too.
  settings_.record_folder = "Rec\\20081231\\..\\..";
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1)), 0);
}

TEST_F(Search, ChannelAndTypeTable) {
  Rec("d/Rec/20081231/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  Rec("d/Rec/20081231/01/20081231233001_S_ab.avi", 2008, 12, 31, 23, 40);
  Rec("d/Rec/20081231/01/20081231233002_A_ab.avi", 2008, 12, 31, 23, 40);
  Rec("d/Rec/20081231/01/20081231233003_E_ab_123_456_1000.avi", 2008, 12, 31, 23, 40);
  Rec("d/Rec/20081231/01/20081231233004_e_ab_999_456_20.avi", 2008, 12, 31, 23, 40);
  Rec("d/Rec/20081231/01/20081231233005_Q_ab.avi", 2008, 12, 31, 23, 40);
  Rec("d/Rec/20081231/00/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  Rec("d/Rec/20081231/05/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  struct Case {
    int channel, type;
    std::vector<std::string> texts;
    int hits;
  } cases[] = {
      {0, 0, {}, 0},  // channel 0: nothing
      {5, 0, {}, 0},  // above the channel count
      {1, 0, {}, 6},
      {1, 1, {}, 1},
      {1, 2, {}, 1},
      {1, 3, {"", "1*"}, 1},  // type 3 skips event files before their fields matter
      {1, 4, {}, 2},          // an event file with no patterns is a hit by time alone
      {1, 4, {"", "123"}, 1},
      {1, 4, {"", "1*3", "4?6"}, 1},
      {1, 4, {"", "", "", "5000"}, 1},  // amount below 500: only 20
      {1, 4, {"", "", "", "201"}, 1},   // amount equal to 20
      {1, 4, {"", "", "", "10002"}, 0},
      {1, 4, {"", "", "", "9992"}, 1},  // 1000 > 999
      {1, 4, {"", "", "", "0002"}, 2},
      {1, 4, {"", "", "", "", "x"}, 0},  // field 4 is empty: a pattern does not match it
      {1, 0, {"", "999"}, 5},            // non-event files ignore the patterns
      {1, 0xFF, {}, 0},
      {2, 0, {}, 0},  // no such channel folder
  };
  for (const Case& c : cases) {
    std::string texts;
    for (const std::string& t : c.texts) texts += "[" + t + "]";
    EXPECT_EQ(Run(Cond(kBegin, kEnd, c.channel, c.type, c.texts)), c.hits) << c.channel << " " << c.type << texts;
  }
}

// Opens of the record root seen by inotify while `run` goes.
template <typename Run>
int RootOpens(const std::string& root, Run run) {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 || inotify_add_watch(fd, root.c_str(), IN_OPEN) < 0) return -1;
  run();
  int events = 0;
  alignas(struct inotify_event) char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0)
    for (char* p = buf; p < buf + n; p += sizeof(struct inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
      ++events;
  close(fd);
  return events;
}

TEST_F(Search, ChannelZeroTouchesNoDisk) {
  Rec("d/Rec/20081231/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  EXPECT_EQ(RootOpens(store_.Path("d/Rec"), [&] { EXPECT_EQ(Run(Cond(kBegin, kEnd, 0)), 0); }), 0);
  EXPECT_EQ(RootOpens(store_.Path("d/Rec"), [&] { EXPECT_EQ(Run(Cond(kBegin, kEnd, 5)), 0); }), 0);
  EXPECT_GT(RootOpens(store_.Path("d/Rec"), [&] { EXPECT_EQ(Run(Cond(kBegin, kEnd, 1)), 1); }), 0);
}

TEST_F(Search, EveryDriveIncludingSystemAndBackup) {
  Rec("c/Rec/20081231/01/20081231233000_M_c.avi", 2008, 12, 31, 23, 40);
  Rec("d/Rec/20081231/01/20081231233000_M_d.avi", 2008, 12, 31, 23, 40);
  Rec("e/Rec/20090101/01/20090101003000_M_e.avi", 2009, 1, 1, 0, 40);
  Rec("g/Rec/20081231/01/20081231233000_M_g.avi", 2008, 12, 31, 23, 40);  // CD-ROM: not searched
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1)), 3);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"C:\\Rec\\20081231\\01\\20081231233000_M_c.avi",
                                               "D:\\Rec\\20081231\\01\\20081231233000_M_d.avi",
                                               "E:\\Rec\\20090101\\01\\20090101003000_M_e.avi"}));
}

TEST_F(Search, CallbackStopsAndCountsWithoutCallback) {
  for (int i = 0; i < 5; ++i)
    Rec("d/Rec/20081231/01/2008123123300" + std::to_string(i) + "_M_ab.avi", 2008, 12, 31, 23, 40);
  Rec("e/Rec/20081231/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  g_stop_after = 1;
  int calls = 0;
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1), &calls), 1);
  EXPECT_EQ(calls, 1);  // the user value reaches the callback
  g_stop_after = 3;
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1)), 3);
  g_stop_after = -1;
  settings_.search_callback = nullptr;
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1)), 6);
  EXPECT_TRUE(g_hits.empty());
  EXPECT_EQ(SearchRecordFiles(settings_, nullptr, nullptr), 0);
}

TEST_F(Search, TextAreaReadsOnly259Bytes) {
  Rec("d/Rec/20081231/01/20081231233000_E_ab_123_1_1.avi", 2008, 12, 31, 23, 40);
  dvr::RecSearchCond c = Cond(kBegin, kEnd, 1, 4);
  // Text 0 empty, text 1 = "1" and stars up to byte 258, then "999" in bytes
  // 259..261 that would spoil it if they were read.
  c.text[0] = 0;
  c.text[1] = '1';
  for (int i = 2; i < 259; ++i) c.text[i] = '*';
  c.text[259] = c.text[260] = c.text[261] = '9';
  EXPECT_EQ(Run(c), 1);
  // A source text of 259 characters without a NUL: cut there, no such folder.
  std::memset(c.text, 'A', sizeof(c.text));
  EXPECT_EQ(Run(c), 0);
}

TEST_F(Search, LinksAndLongPathsAreSkipped) {
  Rec("outside/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  Rec("outside/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  store_.Dir("d/Rec/20081231/01");
  ASSERT_EQ(symlink(store_.Path("outside/20081231233000_M_ab.avi").c_str(),
                    store_.Path("d/Rec/20081231/01/20081231233000_M_ab.avi").c_str()),
            0);
  ASSERT_EQ(symlink(store_.Path("outside").c_str(), store_.Path("d/Rec/20090101").c_str()), 0);
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1)), 0);

  // A record folder long enough that the letter path passes 259 characters.
  std::string longdir(225, 'r');
  settings_.record_folder = longdir;
  std::string name_ok = "20081231233000_M_ab.avi";  // 3+225+10+3+23 = 264: too long
  Rec("d/" + longdir + "/20081231/01/" + name_ok, 2008, 12, 31, 23, 40);
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1)), 0);
  std::string shorter(220, 'r');  // 3+220+10+3+23 = 259
  settings_.record_folder = shorter;
  Rec("d/" + shorter + "/20081231/01/" + name_ok, 2008, 12, 31, 23, 40);
  EXPECT_EQ(Run(Cond(kBegin, kEnd, 1)), 1);
  ASSERT_EQ(g_hits.size(), 1u);
  EXPECT_EQ(std::strlen(g_hits[0].path), 259u);
}

TEST_F(Search, HostileWindowCostsNothing) {
  Rec("d/Rec/20081231/01/20081231233000_M_ab.avi", 2008, 12, 31, 23, 40);
  store_.Dir("d/Rec/not-a-day/01");
  store_.Dir("d/Rec/1234/01");
  FILETIME from = LocalFt(1601, 1, 1, 0, 0);
  FILETIME to = dvr::U64ToFileTime(0x7FFFFFFFFFFFFFFFull);  // the year 30828
  EXPECT_EQ(Run(Cond(from, to, 1)), 1);
  // Begin after end, or a time beyond what a FILETIME converts: nothing.
  EXPECT_EQ(Run(Cond(kEnd, kBegin, 1)), 0);
  EXPECT_EQ(Run(Cond(kBegin, dvr::U64ToFileTime(~0ull), 1)), 0);
  // A directory with a record name counts like a file, with size 0.
  store_.Dir("d/Rec/20081231/01/20081231233500_M_dir.avi");
  EXPECT_EQ(Run(Cond(kBegin, LocalFt(2030, 1, 1, 0, 0), 1)), 2);
}

}  // namespace
}  // namespace filvane::test
