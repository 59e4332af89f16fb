// A temporary program folder whose drive map points at temporary folders,
// helpers to lay out record files with chosen last-write times, and the
// fake clock on a chosen day.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "testkit.h"

namespace filvane::test {

class Store {
 public:
  // `ini` is the text of drives.ini; each "@" in it stands for the home folder.
  explicit Store(const std::string& ini) {
    std::string text;
    for (char c : ini) text += c == '@' ? home_.path() : std::string(1, c);
    dvr::testkit::WriteFile(home_.File("drives.ini"), text);
  }
  std::string Path(const std::string& rel) const { return home_.File(rel); }
  bool Dir(const std::string& rel) const { return dvr::MakeDirectories(Path(rel)); }
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(Path(rel).c_str(), &st) == 0;
  }
  // A file of `size` bytes, last written at `local_mtime` when given.
  void File(const std::string& rel, size_t size = 0, const SYSTEMTIME* local_mtime = nullptr) const {
    dvr::testkit::WriteFile(Path(rel), std::string(size, 'x'));
    if (local_mtime) SetMtime(rel, *local_mtime);
  }
  void SetMtime(const std::string& rel, const SYSTEMTIME& local) const {
    FILETIME lft, uft;
    SystemTimeToFileTime(&local, &lft);
    LocalFileTimeToFileTime(&lft, &uft);
    uint64_t v = dvr::FileTimeToU64(uft) - 116444736000000000ULL;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = time_t(v / 10000000ULL);
    ts[0].tv_nsec = ts[1].tv_nsec = long(v % 10000000ULL) * 100;
    utimensat(AT_FDCWD, Path(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }

 private:
  dvr::testkit::TempHome home_;
};

// The fake clock at noon of a local day for the life of the object.
class FakeToday {
 public:
  FakeToday(int y, int m, int d) {
    DvrClockUseFake(TRUE);
    SYSTEMTIME t = dvr::testkit::MakeSystemTime(y, m, d, 12, 0, 0);
    DvrClockSetLocalTime(&t);
  }
  ~FakeToday() { DvrClockUseFake(FALSE); }
  FakeToday(const FakeToday&) = delete;
  FakeToday& operator=(const FakeToday&) = delete;
};

inline FILETIME LocalFt(int y, int mo, int d, int h, int mi, int s = 0) {
  SYSTEMTIME t = dvr::testkit::MakeSystemTime(y, mo, d, h, mi, s);
  FILETIME ft{};
  SystemTimeToFileTime(&t, &ft);
  return ft;
}

}  // namespace filvane::test
