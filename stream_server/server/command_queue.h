// The queue between the command sockets (TCP command listener and UDP
// command socket) and the command thread. Bounded in all, and fair: every
// sender (a TCP connection, or a UDP source address and port) has a queue of
// its own with a bounded share, and the command thread takes one message of
// each waiting sender in turn. A peer that floods the port fills only its
// own share and delays another sender's message by at most one message of
// its own; messages of one sender keep their arrival order.
#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "base/connection.h"
#include "live_stream/net_protocol.h"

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
  static constexpr size_t kDefaultShare = 64;

  explicit CommandQueue(size_t limit = kDefaultLimit, size_t share = kDefaultShare)
      : limit_(limit), share_(share) {}

  // False (and nothing queued) when the queue or the sender's share is full.
  bool Push(QueuedCommand command);
  // The next entry in turn; false when empty.
  bool Pop(QueuedCommand* out);
  // The next entry in turn, waiting up to ms for one to arrive.
  bool WaitPop(QueuedCommand* out, int ms);
  void Clear();
  size_t size() const;
  size_t dropped() const;

 private:
  // A sender: its connection, or its UDP source address and port.
  using Sender = std::tuple<const Connection*, uint32_t, uint16_t>;
  static Sender SenderOf(const QueuedCommand& c);
  bool PopLocked(QueuedCommand* out);

  const size_t limit_;
  const size_t share_;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::map<Sender, std::deque<QueuedCommand>> waiting_;
  std::deque<Sender> turns_;  // senders with entries, next one first
  size_t size_ = 0;
  size_t dropped_ = 0;
};

}  // namespace castrel
