// InputFrameQueue: indexes under the queue lock; the frame bytes are copied
// outside it, which is safe because the producer only touches the write
// slot and the consumer only the read slot.

#include "input_frame_queue.h"

#include <cstdlib>
#include <cstring>

namespace encoril {

// Frees the old buffer first, so after a failure the slot is empty with state -1, and QueueFrame
// refuses it.
bool FrameSlot::Make(int w, int h) {
  Free();
  if (w <= 0 || h <= 0) return false;
  const size_t bytes = SlotBytes(w, h);
  buffer = static_cast<uint8_t*>(std::calloc(1, bytes));
  if (buffer == nullptr) return false;
  capacity = bytes;
  width = w;
  height = h;
  length = 0;
  state = 0;
  return true;
}

void FrameSlot::Free() {
  std::free(buffer);
  buffer = nullptr;
  capacity = 0;
  length = 0;
  width = height = 0;
  state = -1;
}

void InputFrameQueue::BindSlots(int count) {
  slots_.assign(size_t(count > 0 ? count : 0), nullptr);
  count_ = int(slots_.size());
  read_ = write_ = 0;
  full_ = false;
}

void InputFrameQueue::SetSlot(int index, FrameSlot* slot) {
  if (index >= 0 && index < count_) slots_[size_t(index)] = slot;
}

// Forgets queued frames but keeps the slots bound and their buffers allocated.
void InputFrameQueue::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  read_ = write_ = 0;
  full_ = false;
}

// Does not move the write index, so the slot can be filled without the lock while the consumer
// still cannot see it.
FrameSlot* InputFrameQueue::ProducerPeek() {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ == 0 || full_) return nullptr;
  return slots_[size_t(write_)];
}

FrameSlot* InputFrameQueue::ProducerCommit() {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ == 0 || full_) return nullptr;
  FrameSlot* slot = slots_[size_t(write_)];
  // Equal indexes could mean empty or full, so the flag tells them apart. With four slots, read 0
  // and write 3, this commit wraps write to 0 and sets it.
  if ((write_ + 1) % count_ == read_) full_ = true;
  write_ = (write_ + 1) % count_;
  return slot;
}

FrameSlot* InputFrameQueue::ConsumerPeek() {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ == 0 || (read_ == write_ && !full_)) return nullptr;
  return slots_[size_t(read_)];
}

// Hands the slot back to the producer, so the consumer must have finished with the bytes it got
// from ConsumerPeek.
FrameSlot* InputFrameQueue::ConsumerRelease() {
  std::lock_guard<std::mutex> guard(lock_);
  if (count_ == 0 || (read_ == write_ && !full_)) return nullptr;
  full_ = false;
  FrameSlot* slot = slots_[size_t(read_)];
  read_ = (read_ + 1) % count_;
  return slot;
}

int QueueFrame(InputFrameQueue& queue, int width, int height, const void* yuy2, int length,
               const void* map, int map_length) {
  if (yuy2 == nullptr || length <= 0) return kFrameRefused;
  FrameSlot* slot = queue.ProducerPeek();
  if (slot == nullptr) return kFrameDropped;
  // The slot must have been made for this very picture, or it may be too
  // small for the frame.
  if (slot->buffer == nullptr || slot->width != width || slot->height != height) return kFrameRefused;
  const size_t frame_bytes = FrameBytes(width, height);
  // Up to 7 bytes beyond the frame still fit, thanks to the slot's 8 spare ones. For 352x288 the
  // longest input is 202759 bytes; with the map of 3168 that makes 205927 of 205928.
  if (size_t(length) >= frame_bytes + 8) return kFrameRefused;
  const bool with_map = map != nullptr && map_length != 0;
  if (with_map) {
    if (map_length < 0 || size_t(map_length) != CallerMapBytes(width, height)) return kFrameRefused;
    std::memcpy(slot->buffer, yuy2, size_t(length));
    // The map follows the bytes actually given, at offset length, which need not equal the frame
    // size.
    std::memcpy(slot->buffer + length, map, size_t(map_length));
    slot->length = length + map_length;
  } else {
    std::memcpy(slot->buffer, yuy2, size_t(length));
    slot->length = length;
  }
  // Committed only after the copy, or the consumer could read a half-written frame.
  queue.ProducerCommit();
  return kFrameQueued;
}

}  // namespace encoril
