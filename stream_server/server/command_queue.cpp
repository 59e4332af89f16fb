// The bounded command queue.
#include "server/command_queue.h"

namespace castrel {

bool CommandQueue::Push(QueuedCommand command) {
  std::lock_guard<std::mutex> guard(lock_);
  if (entries_.size() >= limit_) {
    ++dropped_;
    return false;
  }
  entries_.push_back(std::move(command));
  arrived_.notify_one();
  return true;
}

bool CommandQueue::WaitPop(QueuedCommand* out, int ms) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!arrived_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !entries_.empty(); })) return false;
  *out = std::move(entries_.front());
  entries_.pop_front();
  return true;
}

bool CommandQueue::Pop(QueuedCommand* out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (entries_.empty()) return false;
  *out = std::move(entries_.front());
  entries_.pop_front();
  return true;
}

void CommandQueue::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.clear();
}

size_t CommandQueue::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return entries_.size();
}

size_t CommandQueue::dropped() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dropped_;
}

}  // namespace castrel
