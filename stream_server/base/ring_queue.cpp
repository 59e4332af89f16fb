// Single-producer single-consumer ring of unit slots, cleared by its consumer.
#include "base/ring_queue.h"

#include <new>

namespace castrel {

// Keeps a fixed ring of slots, each pointing to a buffer the queue owns, and moves units from one
// producer to one consumer by advancing two indexes under a lock. The producer fills the slot from
// PeekWrite and publishes it with Commit; the consumer peeks and then takes, or does both in one
// step with TakeCopy. A clear request only sets a mark, which later becomes the read index, so a
// peeked slot is not reused before it is taken.
RingQueue::~RingQueue() { Destroy(); }

void RingQueue::ResetLocked() {
  slots_.clear();
  buffers_.clear();
  size_ = 0;
  read_index_ = write_index_ = 0;
  clear_mark_ = -1;
  holding_ = false;
}

bool RingQueue::Create(int count, size_t slotBytes) {
  std::lock_guard<std::mutex> g(lock_);
  ResetLocked();
  if (count < 2) return false;
  try {
    slots_.resize(size_t(count));
    buffers_.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
      buffers_.push_back(std::make_unique<ByteBuffer>());
      // A failed allocation joins the bad_alloc path, so a partly built ring is released and the
      // queue stays at size 0.
      if (slotBytes && !buffers_.back()->Allocate(slotBytes)) throw std::bad_alloc();
      slots_[size_t(i)].buffer = buffers_.back().get();
    }
  } catch (const std::bad_alloc&) {
    ResetLocked();
    return false;
  }
  size_ = count;
  return true;
}

void RingQueue::Destroy() {
  std::lock_guard<std::mutex> g(lock_);
  ResetLocked();
}

int RingQueue::Count() const {
  int n = size_;
  if (n == 0) return 0;
  int w = write_index_.load();
  int mark = clear_mark_.load();
  int r = mark >= 0 ? mark : read_index_.load();
  // The write index may have wrapped below the read index: with 8 slots, write 1 and read 6 give
  // -5, which becomes 3 units.
  return ((w - r) % n + n) % n;
}

bool RingQueue::FullLocked() const {
  if (size_ == 0) return true;
  int mark = clear_mark_.load();
  // With a clear pending and no slot held by the consumer, the marked slots
  // are free: the consumer will skip them before it reads again.
  int limit = (mark >= 0 && !holding_) ? mark : read_index_.load();
  return (write_index_.load() + 1) % size_ == limit;
}

bool RingQueue::IsFull() const {
  std::lock_guard<std::mutex> g(lock_);
  return FullLocked();
}

QueueSlot* RingQueue::PeekWrite() {
  std::lock_guard<std::mutex> g(lock_);
  if (FullLocked()) return nullptr;
  return &slots_[size_t(write_index_.load())];
}

QueueSlot* RingQueue::Commit() {
  std::lock_guard<std::mutex> g(lock_);
  if (FullLocked()) return nullptr;
  int w = write_index_.load();
  write_index_ = (w + 1) % size_;
  return &slots_[size_t(w)];
}

int RingQueue::RequestClear() {
  std::lock_guard<std::mutex> g(lock_);
  if (size_ == 0) return 0;
  int w = write_index_.load();
  int mark = clear_mark_.load();
  int from;
  if (mark >= 0) {
    from = mark;
  } else {
    from = read_index_.load();
    // The peeked slot is not part of the drop: with 8 slots, read 2 held and write 6, counting
    // starts at 3 and gives 3.
    if (holding_ && from != w) from = (from + 1) % size_;
  }
  int dropped = ((w - from) % size_ + size_) % size_;
  clear_mark_ = w;
  return dropped;
}

void RingQueue::ApplyClearLocked() {
  int mark = clear_mark_.load();
  if (mark < 0) return;
  read_index_ = mark;
  clear_mark_ = -1;
}

// Until the slot is taken, repeated calls return the same one, because a pending clear is not
// applied while it is held.
QueueSlot* RingQueue::PeekRead() {
  std::lock_guard<std::mutex> g(lock_);
  if (size_ == 0) return nullptr;
  if (!holding_) ApplyClearLocked();
  int r = read_index_.load();
  if (r == write_index_.load()) return nullptr;
  holding_ = true;
  return &slots_[size_t(r)];
}

QueueSlot* RingQueue::Take() {
  std::lock_guard<std::mutex> g(lock_);
  if (size_ == 0) return nullptr;
  if (holding_) {
    // The peeked slot goes first; a clear requested meanwhile applies after it.
    holding_ = false;
    int r = read_index_.load();
    read_index_ = (r + 1) % size_;
    ApplyClearLocked();
    return &slots_[size_t(r)];
  }
  ApplyClearLocked();
  int r = read_index_.load();
  if (r == write_index_.load()) return nullptr;
  read_index_ = (r + 1) % size_;
  return &slots_[size_t(r)];
}

bool RingQueue::TakeCopy(ByteBuffer* dest, QueueSlot* meta) {
  std::lock_guard<std::mutex> g(lock_);
  if (size_ == 0) return false;
  if (!holding_) ApplyClearLocked();
  int r = read_index_.load();
  if (r == write_index_.load()) return false;
  QueueSlot& s = slots_[size_t(r)];
  size_t n = s.buffer ? s.buffer->unitLength() : 0;
  // Growing comes before any index changes, so a failure leaves the unit where it was. The lock is
  // held through the copy, which keeps the producer out meanwhile.
  if (!dest->Reserve(n)) return false;
  if (n) dest->Append(s.buffer->unit(), n);
  if (meta) {
    *meta = s;
    // The buffer stays with the ring, so the copied numbers carry no pointer to it.
    meta->buffer = nullptr;
  }
  holding_ = false;
  read_index_ = (r + 1) % size_;
  ApplyClearLocked();
  return true;
}

void RingQueue::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  read_index_ = write_index_.load();
  clear_mark_ = -1;
  holding_ = false;
}

QueueSlot* RingQueue::SlotAt(int i) {
  if (i < 0 || i >= size_) return nullptr;
  return &slots_[size_t(i)];
}

}  // namespace castrel
