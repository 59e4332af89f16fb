/*
 * Passes buffer pointers from producers to callback threads in first-in, first-out order, with one
 * mutex over both the pointer list and the wake events.
 */
#include "frame_queue.h"

#include <algorithm>

#include "platform/kernel.h"

namespace corvak {

void FrameQueue::Push(FrameBuffer* buffer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (std::find(buffers_.begin(), buffers_.end(), buffer) == buffers_.end()) buffers_.push_back(buffer);
  // Signalling after the insert means a woken thread cannot look before the buffer is listed.
  for (HANDLE event : wake_events_) SetEvent(event);
}

FrameBuffer* FrameQueue::Pop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (buffers_.empty()) return nullptr;
  FrameBuffer* buffer = buffers_.front();
  buffers_.pop_front();
  return buffer;
}

void FrameQueue::AddWakeEvent(HANDLE event) {
  std::lock_guard<std::mutex> guard(lock_);
  if (std::find(wake_events_.begin(), wake_events_.end(), event) == wake_events_.end()) wake_events_.push_back(event);
}

void FrameQueue::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  // Drops the pointers only; no buffer is freed here.
  buffers_.clear();
  wake_events_.clear();
}

size_t FrameQueue::Size() {
  std::lock_guard<std::mutex> guard(lock_);
  return buffers_.size();
}

}  // namespace corvak
