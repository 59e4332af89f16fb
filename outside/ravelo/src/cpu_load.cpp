// Busy share between two readings of the first "cpu" line of /proc/stat.

#include "cpu_load.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace ravelo {
namespace {

// Turns the kernel's running counters into a load figure: SystemCpuLoad reads a sample, compares
// it with the one kept from the call before, and stores it for the next.
struct CpuTimes {
  uint64_t busy = 0;
  uint64_t total = 0;
};

bool ReadCpuTimes(CpuTimes* out) {
  FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return false;
  unsigned long long user, nice, system, idle, iowait = 0, irq = 0, softirq = 0, steal = 0;
  int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait,
                      &irq, &softirq, &steal);
  std::fclose(f);
  // The first four counters are required; the later ones count as 0 when absent.
  if (n < 4) return false;
  out->busy = user + nice + system + irq + softirq + steal;
  out->total = out->busy + idle + iowait;
  return true;
}

}  // namespace

int SystemCpuLoad() {
  static std::mutex mutex;
  static CpuTimes previous;
  static int last = 0;
  std::lock_guard<std::mutex> lock(mutex);
  CpuTimes now;
  if (!ReadCpuTimes(&now)) return last;
  // Without progress in total there is nothing to divide by, so the last result stands. Busy up 50
  // and total up 200 gives 25.
  if (now.total > previous.total) {
    last = int((now.busy - previous.busy) * 100 / (now.total - previous.total));
  }
  previous = now;
  return last;
}

}  // namespace ravelo
