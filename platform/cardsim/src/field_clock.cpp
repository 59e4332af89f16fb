// Simulator time: the thread that runs the chips' field clocks from the
// platform clock, and manual stepping for tests that want every field on
// their own thread.

#include "field_clock.h"

#include <chrono>
#include <thread>

#include "chip.h"
#include "platform/clock.h"

namespace dvr::cardsim {
namespace {

// A chip more than this far behind is moved on instead of catching up field
// by field (the process was stopped, or a fake clock jumped).
constexpr uint64_t kMaxLagNs = 2000000000ull;

bool ThreadWanted(const CardSet& s) {
  return s.timing == DVR_SIM_TIMING_THREAD && s.counts.openFunctions > 0 && !s.threadStop;
}

void ThreadMain() {
  CardSet& s = Sim();
  for (;;) {
    // One chip event per hold of the lock, so that commands and register
    // writes (the I2C master's bit-banging) wait for one field at most.
    for (bool more = true; more;) {
      std::lock_guard<std::mutex> lock(s.mu);
      if (!ThreadWanted(s)) {
        s.threadRunning = false;
        return;
      }
      more = RunNext(s, NowNs(s));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Stops the thread when the library goes, before the platform's own state
// does.
struct ThreadGuard {
  ~ThreadGuard() { StopClockThread(Sim()); }
} g_guard;

}  // namespace

uint64_t NowNs(CardSet& s) {
  if (s.timing == DVR_SIM_TIMING_MANUAL) return s.manualNs;
  return GetTickCount64() * 1000000ull;
}

bool RunNext(CardSet& s, uint64_t until) {
  Chip* next = nullptr;
  uint64_t best = UINT64_MAX;
  for (auto& c : s.chips) {
    uint64_t t = NextChipEvent(*c);
    if (t == UINT64_MAX) continue;
    if (t > until + kMaxLagNs || t + kMaxLagNs < until) {
      // The clock jumped (backwards, or far ahead): restart this chip's fields.
      c->nextFieldNs = until;
      c->audio.nextDueNs = until;
      t = until;
    }
    if (t < best) {
      best = t;
      next = c.get();
    }
  }
  if (!next || best > until) return false;
  RunChipEvent(s, *next);
  return true;
}

void RunUntil(CardSet& s, uint64_t until) {
  while (RunNext(s, until)) {
  }
}

void UpdateClockThread(CardSet& s) {
  if (s.threadRunning || !ThreadWanted(s)) return;
  s.threadRunning = true;
  std::thread(ThreadMain).detach();
}

void StopClockThread(CardSet& s) {
  std::unique_lock<std::mutex> lock(s.mu);
  s.threadStop = true;
  while (s.threadRunning) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  s.threadStop = false;
}

}  // namespace dvr::cardsim

using namespace dvr::cardsim;

void DvrCardSimSetTiming(int mode) {
  CardSet& s = Sim();
  if (mode != DVR_SIM_TIMING_THREAD && mode != DVR_SIM_TIMING_MANUAL) return;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.timing == mode) return;
    if (mode == DVR_SIM_TIMING_MANUAL) s.manualNs = GetTickCount64() * 1000000ull;
  }
  if (mode == DVR_SIM_TIMING_MANUAL) {
    StopClockThread(s);
    std::lock_guard<std::mutex> lock(s.mu);
    s.timing = mode;
  } else {
    std::lock_guard<std::mutex> lock(s.mu);
    s.timing = mode;
    // Continue from platform time.
    for (auto& c : s.chips)
      if (c->openedBy) StartChipClock(s, *c, NowNs(s));
    UpdateClockThread(s);
  }
}

BOOL DvrCardSimStep(DWORD ms) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.timing != DVR_SIM_TIMING_MANUAL) return FALSE;
  // In slices, so that a long step runs every field instead of skipping.
  while (ms) {
    DWORD slice = ms > 500 ? 500 : ms;
    s.manualNs += uint64_t(slice) * 1000000ull;
    RunUntil(s, s.manualNs);
    ms -= slice;
  }
  return TRUE;
}
