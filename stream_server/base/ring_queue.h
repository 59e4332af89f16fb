// The single-producer single-consumer ring of unit slots between the thread
// that writes units into a channel's user list (producer) and a sender's own
// thread (consumer). A queue of n slots holds at most n - 1 units: it is
// empty when the indexes are equal and full when write + 1 equals read.
//
// Clearing is asked for by the producer and done by the consumer: the
// producer marks how far the queue is to be dropped (RequestClear) and the
// consumer drops up to that mark before it reads again. So a slot the
// consumer is copying is never overwritten, and a unit committed after the
// request (say, the key frame that caused it) is never lost. While a clear
// is pending and the consumer holds no peeked slot, the producer may reuse
// the marked slots, so a full queue that is cleared takes the next unit at
// once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/byte_buffer.h"

namespace castrel {

// One unit's slot: the numbers that go into its packets, and its bytes.
struct QueueSlot {
  uint32_t id = 0;       // video: frame sequence (low 8 bits); audio: block sequence or 0
  uint32_t aux = 0;      // video: tick when queued; audio: 1, or 5 (packet offset 4)
  uint32_t channel = 0;  // low 8 bits used
  uint32_t type = 0;     // unit type for packet offset 1 (low 8 bits used)
  ByteBuffer* buffer = nullptr;
};

class RingQueue {
 public:
  RingQueue() = default;
  virtual ~RingQueue();
  RingQueue(const RingQueue&) = delete;
  RingQueue& operator=(const RingQueue&) = delete;

  // Releases any previous slots and makes `count` slots, each with a buffer
  // of slotBytes zero bytes; both indexes 0. False for a count below 2 (a
  // ring of one slot can hold nothing) or when memory is short.
  bool Create(int count, size_t slotBytes);
  // Releases every slot and buffer; size 0.
  void Destroy();

  int size() const { return size_; }
  // Units queued and not marked for dropping. Lock-free; may be one step stale.
  int Count() const;
  // True when the producer cannot commit.
  bool IsFull() const;

  // ---- Producer ----
  // The slot at the write index, or null when the queue has no slots or is full.
  QueueSlot* PeekWrite();
  // Publishes the slot at the write index; null when the queue is full.
  QueueSlot* Commit();
  // Marks every unit queued now for dropping. Returns how many units this
  // request adds to the drop: not those an earlier pending request marked,
  // nor the slot the consumer has peeked (that one is being sent).
  int RequestClear();

  // ---- Consumer ----
  // The slot at the read index (after dropping what a clear request marked),
  // or null when empty.
  QueueSlot* PeekRead();
  // Removes the slot at the read index and returns it; null when empty.
  QueueSlot* Take();
  // PeekRead, copy the unit's bytes into dest (growing it) and its numbers
  // into meta, and Take, all in one step. False when empty or when dest
  // cannot grow (the unit then stays queued).
  bool TakeCopy(ByteBuffer* dest, QueueSlot* meta);
  // Drops every queued unit at once (the consumer's own clearing).
  void Clear();

  // Slot i when i is below size, else null (no lock).
  QueueSlot* SlotAt(int i);

 private:
  // No slots, no units, no clear pending.
  void ResetLocked();
  void ApplyClearLocked();
  bool FullLocked() const;

  mutable std::mutex lock_;
  std::atomic<int> read_index_{0};
  std::atomic<int> write_index_{0};
  std::atomic<int> clear_mark_{-1};  // -1: no clear pending
  bool holding_ = false;            // the consumer peeked a slot and has not taken it
  int size_ = 0;
  std::vector<QueueSlot> slots_;
  std::vector<std::unique_ptr<ByteBuffer>> buffers_;
};

}  // namespace castrel
