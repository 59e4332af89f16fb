// FramePacer: integer milliseconds of the 32-bit wrapping timer.

#include "frame_pacer.h"

#include <atomic>

#include "platform/clock.h"
#include "platform/kernel.h"

namespace encoril {

namespace {
std::atomic<SleepFunction> g_sleep{&Sleep};
constexpr uint32_t kMarginMs = 10;

// Whole milliseconds: 30 frames a second gives 33, and a rate of zero or less gives 40.
uint32_t FrameInterval(int frame_rate) { return frame_rate > 0 ? uint32_t(1000 / frame_rate) : 40u; }
}  // namespace

void FramePacer::SetSleepForTesting(SleepFunction sleep) { g_sleep.store(sleep ? sleep : &Sleep); }

void FramePacer::Restart(int frame_rate) { previous_ = timeGetTime() - FrameInterval(frame_rate); }

uint32_t FramePacer::Pace(int frame_rate) {
  DWORD now = timeGetTime();
  // Unsigned subtraction stays right when the timer wraps: 5 - 0xFFFFFFFB is 10.
  const uint32_t elapsed = uint32_t(now - previous_);
  const uint32_t interval = FrameInterval(frame_rate);
  if (elapsed < interval) {
    // Signed, so that 40 - 35 - 10 gives -5 and no sleep instead of a huge one.
    const int64_t pause = int64_t(interval) - elapsed - kMarginMs;
    if (pause > 0) g_sleep.load()(DWORD(pause));
    now = timeGetTime();
  }
  previous_ = now;
  return elapsed;
}

}  // namespace encoril
