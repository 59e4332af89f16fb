// Test helper: sets the simulated card set's stage for the board library
// and reads what the library left behind.
#pragma once

#include <dirent.h>

#include <cstring>
#include <vector>

#include "platform/cardsim.h"

namespace corvak::test {

// A clean card set in manual timing (no simulator thread moves the chips).
inline void FreshCardSet() {
  DvrCardSimReset();
  DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
}

inline DvrCardSimCounts Counts() {
  DvrCardSimCounts c;
  std::memset(&c, 0, sizeof c);
  DvrCardSimGetCounts(&c);
  return c;
}

inline std::vector<DvrCardSimRegWrite> WriteLog(int chip) {
  std::vector<DvrCardSimRegWrite> log(DvrCardSimGetWriteLog(chip, nullptr, 0));
  if (!log.empty()) log.resize(DvrCardSimGetWriteLog(chip, log.data(), DWORD(log.size())));
  return log;
}

// Threads of this process.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

}  // namespace corvak::test
