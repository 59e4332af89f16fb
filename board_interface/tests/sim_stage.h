// Test helper: sets the simulated card set's stage for the board library
// and reads what the library left behind.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

namespace corvak::test {

// Waits until pred() holds, for at most limit_ms of real time; whether it did.
template <typename Pred>
bool WaitUntil(Pred pred, int limit_ms = 20000) {
  for (int waited = 0; waited < limit_ms; ++waited) {
    if (pred()) return true;
    usleep(1000);
  }
  return pred();
}

// Whether every thread of the process but the caller is asleep: then none
// is in the middle of a pass of its loop (the library never sleeps holding
// work), and what the last pass started is done.
inline bool OthersAsleep() {
  pid_t self = pid_t(syscall(SYS_gettid));
  DIR* d = opendir("/proc/self/task");
  if (!d) return true;
  bool asleep = true;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || atoi(e->d_name) == self) continue;
    char path[300];
    snprintf(path, sizeof path, "/proc/self/task/%s/stat", e->d_name);
    FILE* f = fopen(path, "r");
    if (!f) continue;
    char line[512] = {};
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = 0;
    const char* close = strrchr(line, ')');
    if (close && close[1] == ' ' && close[2] == 'R') asleep = false;
  }
  closedir(d);
  return asleep;
}

// Waits until the library's threads are asleep twice in a row.
inline bool WaitIdle() {
  return WaitUntil([] { return OthersAsleep() && (usleep(200), OthersAsleep()); });
}

}  // namespace corvak::test
