// The library's lock interface and its two implementations: SectionLock over
// a recursive critical section (channels, sources, threads) and MutexLock, a
// recursive mutex with a bounded wait that knows its owner (the I2C bus).
// Every lock is taken through a scoped guard, so every path out of a guarded
// stretch, exceptions included, leaves it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace corvak {

class LockBase {
 public:
  virtual ~LockBase() = default;
  // 1 when the lock is held after the call.
  virtual int Lock(uint32_t timeout_ms) = 0;
  virtual void Enter() = 0;
  // false when the calling thread does not hold the lock.
  virtual bool Leave() = 0;
  virtual void* NativeHandle() = 0;
};

// Scoped Enter/Leave of a LockBase.
class LockGuard {
 public:
  explicit LockGuard(LockBase& lock) : lock_(lock) { lock_.Enter(); }
  ~LockGuard() { lock_.Leave(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  LockBase& lock_;
};

class SectionLock final : public LockBase {
 public:
  int Lock(uint32_t) override {
    section_.lock();
    return 1;
  }
  void Enter() override { section_.lock(); }
  bool Leave() override {
    section_.unlock();
    return true;
  }
  void* NativeHandle() override { return &section_; }
  std::recursive_mutex& Section() { return section_; }

 private:
  std::recursive_mutex section_;
};

// Recursive for its owning thread; Lock waits at most the given time;
// Leave from a thread that does not hold it is refused.
class MutexLock final : public LockBase {
 public:
  int Lock(uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> guard(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == self) {
      ++depth_;
      return 1;
    }
    auto free = [this] { return depth_ == 0; };
    if (timeout_ms == 0xFFFFFFFFu) {
      released_.wait(guard, free);
    } else if (!released_.wait_for(guard, std::chrono::milliseconds(timeout_ms), free)) {
      return 0;
    }
    owner_ = self;
    depth_ = 1;
    return 1;
  }
  void Enter() override { Lock(0xFFFFFFFFu); }
  bool Leave() override {
    std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
      owner_ = std::thread::id();
      released_.notify_one();
    }
    return true;
  }
  void* NativeHandle() override { return this; }
  bool HeldByCaller() {
    std::lock_guard<std::mutex> guard(mutex_);
    return depth_ > 0 && owner_ == std::this_thread::get_id();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  uint32_t depth_ = 0;
};

}  // namespace corvak
