// InputFrameQueue: four slots of YUY2 frames between the host's frame input
// (one producer, under the channel lock) and the channel's encoder thread
// (one consumer). A frame that finds no free slot is dropped; the producer
// never waits. The queue holds up to four frames: a commit that makes the
// write index reach the read index sets the full flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace encoril {

constexpr int kInputSlots = 4;

// Room for one frame of width x height: the YUY2 bytes, an optional block
// map behind them (one 16-bit value per 8x8 block) and 8 spare bytes.
constexpr size_t FrameBytes(int width, int height) { return size_t(width) * size_t(height) * 2; }
constexpr size_t CallerMapBytes(int width, int height) { return FrameBytes(width, height) / 64; }
constexpr size_t SlotBytes(int width, int height) {
  return FrameBytes(width, height) + CallerMapBytes(width, height) + 8;
}

struct FrameSlot {
  FrameSlot() = default;
  ~FrameSlot() { Free(); }
  FrameSlot(const FrameSlot&) = delete;
  FrameSlot& operator=(const FrameSlot&) = delete;

  int state = -1;  // 0 while a buffer is allocated, -1 when none
  uint8_t* buffer = nullptr;
  size_t capacity = 0;
  int length = 0;  // valid bytes: the frame, or the frame and the caller's map
  // The picture size the buffer was made for.
  int width = 0;
  int height = 0;

  bool Make(int width, int height);
  void Free();
};

class InputFrameQueue {
 public:
  InputFrameQueue() = default;
  InputFrameQueue(const InputFrameQueue&) = delete;
  InputFrameQueue& operator=(const InputFrameQueue&) = delete;

  // Used only while no thread runs on the queue.
  void BindSlots(int count);
  void SetSlot(int index, FrameSlot* slot);

  void Reset();
  FrameSlot* ProducerPeek();
  FrameSlot* ProducerCommit();
  FrameSlot* ConsumerPeek();
  FrameSlot* ConsumerRelease();

  int count() const { return count_; }

 private:
  std::mutex lock_;
  std::vector<FrameSlot*> slots_;  // not owned
  int count_ = 0;
  int read_ = 0;
  int write_ = 0;
  bool full_ = false;
};

// Result codes of the frame input exports.
enum WriteFrameResult { kFrameQueued = 0, kFrameRefused = 1, kFrameDropped = 2 };

// Copies one frame (and the caller's map, when both map pointer and length
// are given) into the producer slot of `queue` and commits it, for a
// picture of width x height. Refuses (1, nothing committed) a frame that
// does not fit the slot, a non-positive length or a map of another length
// than CallerMapBytes; a full queue gives 2.
int QueueFrame(InputFrameQueue& queue, int width, int height, const void* yuy2, int length,
               const void* map, int map_length);

}  // namespace encoril
