// FramePacer: holds an encoder thread to its frame rate. It reads time only
// through the platform clock, so tests drive it with the fake clock; the
// sleep is replaceable for the same reason.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace encoril {

using SleepFunction = void (*)(DWORD milliseconds);

class FramePacer {
 public:
  // The first frame after Restart counts as on time.
  void Restart(int frame_rate);

  // Called as each frame is taken from the queue. When the frame comes
  // earlier than 1000 / frame rate after the previous one, sleeps until
  // 10 ms before its time. Returns the time since the previous frame as it
  // was before the sleep (what the late counter judges).
  uint32_t Pace(int frame_rate);

  static void SetSleepForTesting(SleepFunction sleep);

 private:
  DWORD previous_ = 0;
};

}  // namespace encoril
