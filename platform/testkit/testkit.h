// Test helpers: a private program folder per test and small file utilities.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace dvr::testkit {

// Creates a fresh folder, points DVR_HOME at it, and removes it (and restores
// DVR_HOME) when it goes.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& relative) const;

 private:
  std::string path_;
  std::string old_home_;
  bool had_home_ = false;
};

// A fresh temporary folder removed when it goes (without touching DVR_HOME).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& data);
void RemoveTree(const std::string& path);
// A SYSTEMTIME from its fields (day of week left 0).
SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);

// Folder of the test binaries and the libraries (build/bin).
std::string BinFolder();

}  // namespace dvr::testkit
