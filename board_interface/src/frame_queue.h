// A process-wide queue of filled frame buffers waiting for a callback
// thread: the video queue and the audio queue. A buffer is queued at most
// once; every push wakes the registered callback threads.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace corvak {

struct FrameBuffer;

class FrameQueue {
 public:
  // Appends the buffer unless it is queued already, then signals every
  // wake event (also when it was).
  void Push(FrameBuffer* buffer);
  // The oldest buffer, or null.
  FrameBuffer* Pop();
  void AddWakeEvent(HANDLE event);
  // Forgets every queued buffer and every wake event (shut-down).
  void Clear();
  size_t Size();

 private:
  std::mutex lock_;
  std::deque<FrameBuffer*> buffers_;
  std::vector<HANDLE> wake_events_;
};

}  // namespace corvak
