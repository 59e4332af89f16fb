// Record search speed: a store of 1,000,000 empty record files in real day
// and channel folders (250 days x 16 channels x 250 files), searched for a
// one-day and a one-month window through libFilvane.so, against find(1)
// with the same name filter over the same tree, in one run.
//
//   filvane_search_bench [--dir=FOLDER] [--keep] [--repeat=N]
//
// The store is made under FOLDER (default: a new folder in $TMPDIR or /tmp)
// and removed at the end unless --keep is given; a kept store is reused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Filvane.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

constexpr int kDays = 250;
constexpr int kChannels = 16;
constexpr int kFilesPerFolder = 250;
constexpr int kSecondsPerFile = 86400 / kFilesPerFolder;  // 345: a file every 5 3/4 minutes
constexpr int kFirstYear = 2008;                          // from 1 January 2008

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

SYSTEMTIME DayOf(int index) {
  FILETIME ft;
  SYSTEMTIME t{};
  t.wYear = kFirstYear;
  t.wMonth = 1;
  t.wDay = 1;
  SystemTimeToFileTime(&t, &ft);
  ft = dvr::U64ToFileTime(dvr::FileTimeToU64(ft) + uint64_t(index) * 864000000000ULL);
  FileTimeToSystemTime(&ft, &t);
  return t;
}

// Every 16th file is an event recording with bank fields, the rest manual.
std::string FileName(const SYSTEMTIME& day, int i) {
  int s = i * kSecondsPerFile;
  char buf[96];
  if (i % 16 == 5)
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d_E_ab_%d_%d_%d.avi", day.wYear, day.wMonth, day.wDay,
                  s / 3600, s / 60 % 60, s % 60, 1000 + i, 2000 + i, 10 * i);
  else
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%02d%02d%02d_M_ab.avi", day.wYear, day.wMonth, day.wDay, s / 3600,
                  s / 60 % 60, s % 60);
  return buf;
}

// Unix time of a local date-time (through the process's own zone rules).
struct timespec LocalToUnix(const SYSTEMTIME& day, int seconds_of_day) {
  SYSTEMTIME t = day;
  t.wHour = WORD(seconds_of_day / 3600);
  t.wMinute = WORD(seconds_of_day / 60 % 60);
  t.wSecond = WORD(seconds_of_day % 60);
  FILETIME local, utc;
  SystemTimeToFileTime(&t, &local);
  LocalFileTimeToFileTime(&local, &utc);
  uint64_t v = dvr::FileTimeToU64(utc) - 116444736000000000ULL;
  struct timespec ts;
  ts.tv_sec = time_t(v / 10000000ULL);
  ts.tv_nsec = 0;
  return ts;
}

// Makes the store under root/Rec; each file is last written 5 minutes after
// its start. Returns false on the first failure.
bool MakeStore(const std::string& rec) {
  if (!dvr::MakeDirectories(rec)) return false;
  for (int d = 0; d < kDays; ++d) {
    SYSTEMTIME day = DayOf(d);
    char day_name[16];
    std::snprintf(day_name, sizeof(day_name), "%04d%02d%02d", day.wYear, day.wMonth, day.wDay);
    for (int ch = 1; ch <= kChannels; ++ch) {
      char rel[32];
      std::snprintf(rel, sizeof(rel), "/%s/%02d", day_name, ch);
      std::string folder = rec + rel;
      if (!dvr::MakeDirectories(folder)) return false;
      int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) return false;
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::string name = FileName(day, i);
        int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
          close(dir);
          return false;
        }
        struct timespec ts[2];
        ts[0] = ts[1] = LocalToUnix(day, i * kSecondsPerFile + 300);
        futimens(fd, ts);
        close(fd);
      }
      close(dir);
    }
    if ((d + 1) % 50 == 0) std::fprintf(stderr, "  %d of %d days made\n", d + 1, kDays);
  }
  return true;
}

struct Window {
  const char* label;
  int first_day, days;    // day indexes
  std::string find_glob;  // the day folders' and names' date glob for find
};

int g_hits = 0;
int __stdcall CountHit(const dvr::RecFileInfo*, void*) {
  ++g_hits;
  return 1;
}

dvr::RecSearchCond Condition(const Window& w, int channel) {
  dvr::RecSearchCond c;
  std::memset(&c, 0, sizeof(c));
  SYSTEMTIME b = DayOf(w.first_day), e = DayOf(w.first_day + w.days - 1);
  e.wHour = 23;
  e.wMinute = 59;
  e.wSecond = 59;
  SystemTimeToFileTime(&b, &c.begin);
  SystemTimeToFileTime(&e, &c.end);
  c.channel = uint8_t(channel);
  return c;
}

// find over the whole store with the window's channel folders and names as
// its filter; the number of names it prints.
long RunFind(const std::string& rec, const std::string& date_glob, const std::string& channel_glob) {
  std::string cmd =
      "find '" + rec + "' -path '*/" + date_glob + "/" + channel_glob + "/*' -name '" + date_glob + "*_*'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  long lines = 0;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    for (size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  pclose(p);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool keep = false;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--dir=", 0) == 0)
      dir = a.substr(6);
    else if (a == "--keep")
      keep = true;
    else if (a.rfind("--repeat=", 0) == 0)
      repeat = std::max(1, std::atoi(a.c_str() + 9));
    else {
      std::fprintf(stderr, "usage: %s [--dir=FOLDER] [--keep] [--repeat=N]\n", argv[0]);
      return 2;
    }
  }
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/filvane-bench-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) return 1;
    dir = buf.data();
  }
  const std::string rec = dir + "/d/Rec";
  FILE* ini = nullptr;
  if (dvr::MakeDirectories(dir)) ini = std::fopen((dir + "/drives.ini").c_str(), "w");
  if (!ini) {
    std::fprintf(stderr, "cannot write %s/drives.ini\n", dir.c_str());
    return 1;
  }
  std::fprintf(ini, "[D]\nFolder=%s/d\nType=fixed\n", dir.c_str());
  std::fclose(ini);
  setenv("DVR_HOME", dir.c_str(), 1);

  struct stat st;
  if (stat((rec + "/" + "20080101").c_str(), &st) != 0) {
    std::printf("making %d record files under %s ...\n", kDays * kChannels * kFilesPerFolder, rec.c_str());
    double t0 = Now();
    if (!MakeStore(rec)) {
      std::fprintf(stderr, "could not make the store\n");
      return 1;
    }
    std::printf("store made in %.1f s\n", Now() - t0);
  } else {
    std::printf("reusing the store under %s\n", rec.c_str());
  }

  ZR_SetRecDirName("Rec");
  ZR_SetMaxChnNum(kChannels);
  ZR_SetSearchRecFileCallBack(CountHit);
  // 15 June 2008 is day 166; June is days 152..181.
  const Window windows[] = {
      {"one day  (2008-06-15)", 166, 1, "20080615"},
      {"one month (2008-06)  ", 152, 30, "200806??"},
  };
  std::printf("\n%-22s %-9s %12s %8s %12s %8s %8s\n", "window", "channels", "search ms", "hits", "find ms", "names",
              "ratio");
  for (const Window& w : windows) {
    for (int channels : {1, kChannels}) {
      double best_search = 1e9, best_find = 1e9;
      long hits = 0, names = 0;
      for (int r = 0; r < repeat; ++r) {
        double t0 = Now();
        g_hits = 0;
        long total = 0;
        for (int ch = 1; ch <= channels; ++ch) {
          dvr::RecSearchCond c = Condition(w, ch);
          total += ZR_SearchRecFile(&c, nullptr);
        }
        best_search = std::min(best_search, Now() - t0);
        hits = total;
        t0 = Now();
        long found = RunFind(rec, w.find_glob, channels == 1 ? "01" : "[01][0-9]");
        best_find = std::min(best_find, Now() - t0);
        names = found;
      }
      std::printf("%-22s %-9d %12.2f %8ld %12.2f %8ld %7.0fx\n", w.label, channels, best_search * 1e3, hits,
                  best_find * 1e3, names, best_find / best_search);
    }
  }
  std::printf(
      "\n(best of %d; search: one ZR_SearchRecFile per channel; find: one run over the whole\n"
      " tree with the same channel folder and date filter)\n",
      repeat);
  if (!keep) {
    std::string cmd = "rm -rf '" + dir + "'";
    if (dir.size() > 8 && std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  return 0;
}
