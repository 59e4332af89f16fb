// The bounded, fair command queue.
#include "server/command_queue.h"

namespace castrel {

// Keeps waiting commands in one deque per sender, while turns_ lists each waiting sender once.
// Push adds a sender to turns_ only when it creates that sender's deque, and a pop puts it back
// only while entries remain, so waiting_ holds no empty deque and size_ is the total. One mutex
// guards this state, and PopLocked must be called with it held.
CommandQueue::Sender CommandQueue::SenderOf(const QueuedCommand& c) {
  if (c.connection) return Sender{c.connection.get(), 0, 0};
  return Sender{nullptr, c.source.sin_addr.s_addr, c.source.sin_port};
}

bool CommandQueue::Push(QueuedCommand command) {
  std::lock_guard<std::mutex> guard(lock_);
  const Sender sender = SenderOf(command);
  auto it = waiting_.find(sender);
  if (size_ >= limit_ || (it != waiting_.end() && it->second.size() >= share_)) {
    ++dropped_;
    return false;
  }
  if (it == waiting_.end()) {
    it = waiting_.emplace(sender, std::deque<QueuedCommand>()).first;
    turns_.push_back(sender);
  }
  it->second.push_back(std::move(command));
  ++size_;
  arrived_.notify_one();
  return true;
}

// With two entries from A and then one from B, the order is A, B, A. A sender in turns_ has at
// least one entry, so find() and front() need no check.
bool CommandQueue::PopLocked(QueuedCommand* out) {
  if (turns_.empty()) return false;
  const Sender sender = turns_.front();
  turns_.pop_front();
  auto it = waiting_.find(sender);
  *out = std::move(it->second.front());
  it->second.pop_front();
  --size_;
  if (it->second.empty()) {
    waiting_.erase(it);
  } else {
    turns_.push_back(sender);
  }
  return true;
}

bool CommandQueue::WaitPop(QueuedCommand* out, int ms) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!arrived_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return size_ > 0; })) return false;
  return PopLocked(out);
}

bool CommandQueue::Pop(QueuedCommand* out) {
  std::lock_guard<std::mutex> guard(lock_);
  return PopLocked(out);
}

// dropped_ is kept, so refused commands stay counted across a clear.
void CommandQueue::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  waiting_.clear();
  turns_.clear();
  size_ = 0;
}

size_t CommandQueue::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return size_;
}

size_t CommandQueue::dropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

}  // namespace castrel
