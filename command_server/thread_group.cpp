/*
 * Runs each body on a thread that raises a done flag afterwards; Spawn joins the flagged ones, and
 * JoinAll takes whole batches until the list is empty.
 */
#include "thread_group.h"

namespace ostrel {

void ThreadGroup::Spawn(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mutex_);
  ReapLocked();
  members_.push_back(Member{std::thread([body = std::move(body), done] {
                              body();
                              done->store(true);
                            }),
                            done});
}

void ThreadGroup::ReapLocked() {
  for (auto it = members_.begin(); it != members_.end();) {
    if (it->done->load()) {
      it->thread.join();  // its body has returned; the join only waits for the exit
      it = members_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadGroup::JoinAll() {
  for (;;) {
    std::list<Member> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (members_.empty()) return;
      batch.swap(members_);
    }
    // Joined without the lock, so a body still running can call Spawn; the next round joins what
    // it added.
    for (Member& m : batch) m.thread.join();
  }
}

}  // namespace ostrel
