// The objects that platform sinks (posted messages, shown pictures) reach.
// A sink call can still be under way on another thread when its window is
// destroyed, so a sink gets a number, not a pointer: the number is looked
// up under a lock, and an object that has gone is simply not found.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace lumora {

template <typename T>
class SinkTargets {
 public:
  void* Add(T* target) {
    std::lock_guard<std::mutex> guard(lock_);
    const uintptr_t id = ++next_id_;
    targets_[id] = target;
    return reinterpret_cast<void*>(id);
  }
  void Remove(void* id) {
    std::lock_guard<std::mutex> guard(lock_);
    targets_.erase(reinterpret_cast<uintptr_t>(id));
  }
  // Runs `use` on the target while it cannot go; nothing when it has gone.
  template <typename F>
  void With(void* id, F&& use) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = targets_.find(reinterpret_cast<uintptr_t>(id));
    if (it != targets_.end()) use(it->second);
  }

 private:
  std::mutex lock_;
  std::map<uintptr_t, T*> targets_;
  uintptr_t next_id_ = 0;
};

}  // namespace lumora
