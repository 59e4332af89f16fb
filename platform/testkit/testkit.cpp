/*
 * Gives each test its own scratch folder and deletes it when the owning object goes, with helpers
 * for files, paths and times beside it. TempHome and TempDir both get their folder from MakeTemp
 * and end in RemoveTree. TempHome also swaps the process-wide DVR_HOME, so nested ones must go in
 * reverse order to restore it.
 */
#include "testkit.h"

#include <ftw.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace dvr::testkit {

namespace {
std::string MakeTemp() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dvr-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) return "";
  return buf.data();
}
}  // namespace

TempHome::TempHome() : path_(MakeTemp()) {
  if (const char* h = getenv("DVR_HOME")) {
    had_home_ = true;
    old_home_ = h;
  }
  setenv("DVR_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  // An unset variable and an empty one are different states, hence the separate flag.
  if (had_home_)
    setenv("DVR_HOME", old_home_.c_str(), 1);
  else
    unsetenv("DVR_HOME");
  RemoveTree(path_);
}

std::string TempHome::File(const std::string& relative) const { return JoinPath(path_, relative); }

TempDir::TempDir() : path_(MakeTemp()) {}
TempDir::~TempDir() { RemoveTree(path_); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) MakeDirectories(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  return bool(out);
}

void RemoveTree(const std::string& path) {
  // This also catches the empty path that MakeTemp returns on failure.
  if (path.size() < 6) return;  // never a root-ish folder
  // FTW_DEPTH visits the contents before their folder, since remove() takes only empty folders.
  // FTW_PHYS removes symbolic links themselves and leaves their targets alone.
  nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  SYSTEMTIME t{};
  t.wYear = WORD(year);
  t.wMonth = WORD(month);
  t.wDay = WORD(day);
  t.wHour = WORD(hour);
  t.wMinute = WORD(minute);
  t.wSecond = WORD(second);
  t.wMilliseconds = WORD(millisecond);
  return t;
}

std::string BinFolder() { return ExecutableFolder(); }

}  // namespace dvr::testkit
