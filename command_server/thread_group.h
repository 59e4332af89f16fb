// The threads of one server instance: accept, connections, downloads, the
// UDP receive loop and custom-payload workers. Finished threads are reaped
// as new ones start; stopping joins every one, including threads started
// while the join runs, so nothing outlives the server that owns it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  void Spawn(std::function<void()> body);
  void JoinAll();

 private:
  struct Member {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapLocked();

  std::mutex mutex_;
  std::list<Member> members_;
};

}  // namespace ostrel
