// The queue between the command sockets (TCP command listener and UDP
// command socket) and the command thread. Bounded: when the command thread
// falls behind, further messages are dropped rather than piling up without
// limit while a viewer floods the port.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "base/connection.h"
#include "base/net_protocol.h"

namespace castrel {

struct QueuedCommand {
  ConnectionPtr connection;  // the TCP command connection, or null for UDP
  CommandMessage message{};
  sockaddr_in source{};  // UDP: the datagram's source
  bool hasSource = false;
};

class CommandQueue {
 public:
  static constexpr size_t kDefaultLimit = 4096;

  explicit CommandQueue(size_t limit = kDefaultLimit) : limit_(limit) {}

  // False (and nothing queued) when the queue is full.
  bool Push(QueuedCommand command);
  // The oldest entry; false when empty.
  bool Pop(QueuedCommand* out);
  // The oldest entry, waiting up to ms for one to arrive.
  bool WaitPop(QueuedCommand* out, int ms);
  void Clear();
  size_t size() const;
  size_t dropped() const;

 private:
  const size_t limit_;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<QueuedCommand> entries_;
  size_t dropped_ = 0;
};

}  // namespace castrel
