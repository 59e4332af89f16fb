// A connection as the server's users hold it: a TCP connection in one of a
// listener's 256 slots, or the connection record of a UDP user's socket (so
// that sends to every kind of user go through the same call).
//
// Messages to a TCP peer on its command connection (answers, stream heads)
// never wait for the peer: they go into the connection's own bounded queue
// and are written as the socket takes them, by the caller at once and by the
// listener's receive thread later. A peer that lets the queue fill, or that
// takes nothing for a few seconds while answers wait, is closed.
//
// A slot is handed out with a generation count. When the slot is freed the
// connection is detached: its socket is closed and every later send, hold or
// release through it does nothing, so a user of the slot's old owner never
// writes to the slot's next owner.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "live_stream/net_protocol.h"
#include "base/net_socket.h"

namespace castrel {

class Connection {
 public:
  // Messages a peer may leave unread before its connection is closed, on
  // top of what its socket's buffers hold (64 KB a connection at most; a
  // burst of header changes to a viewer that reads fits).
  static constexpr size_t kMessageQueueLimit = 512;
  // How long queued answers may wait without the peer taking a byte.
  static constexpr uint32_t kMessageStallMs = 3000;
  // How long a new connection may take to deliver its first whole message.
  static constexpr uint32_t kFirstMessageMs = 3000;

  Connection(int index, uint32_t generation, std::shared_ptr<NetSocket> socket);

  int index() const { return index_; }
  uint32_t generation() const { return generation_; }
  // False once the slot was freed (or the UDP record removed).
  bool attached() const { return attached_.load(); }

  // The bounded blocking send of the socket: 1 sent, 0 not sent (also when
  // detached), -1 send error.
  int Send(const void* bytes, size_t n);
  // Queues one message for the peer and writes what the socket takes now,
  // without waiting. False when the connection is (now) closed: detached,
  // a send error, the queue full, or nothing taken for kMessageStallMs.
  bool QueueMessage(const uint8_t* bytes, size_t n);
  // Writes what the socket takes of the queued messages; false (and the
  // connection closed) as for QueueMessage.
  bool FlushMessages();
  bool hasQueuedMessages() const;

  // NetSocket::Receive; -1 when detached.
  int Receive(void* buffer, size_t n, int firstWaitMs);

  // Held connections are never closed by the listener's idle check.
  void Hold();
  // Lets the idle check close it after 5 checks.
  void Release();
  bool held() const { return held_.load(); }

  std::string peerText() const;
  uint16_t peerPortHost() const;
  NetSocket* socket() const { return socket_.get(); }

  // ---- For the listener ----
  // Collects TCP bytes into 128-byte messages; returns true when `message`
  // holds a complete one (the partial rest stays for the next read).
  bool AddBytes(const uint8_t* bytes, size_t n, size_t* used, CommandMessage* message);
  // When the connection was accepted (GetTickCount) and whether a whole
  // message has come on it since.
  void SetAcceptedTick(uint32_t tick) { accepted_tick_ = tick; }
  uint32_t acceptedTick() const { return accepted_tick_; }
  bool hadMessage() const { return had_message_.load(); }
  void MarkMessage() { had_message_ = true; }
  // Set when a login on this connection was accepted (a user index is
  // reserved for it): it no longer counts against its address's share of
  // connections that have not logged in.
  bool loggedIn() const { return logged_in_.load(); }
  void MarkLoggedIn() { logged_in_ = true; }
  int idleChecks() const { return idle_checks_; }
  int CountIdleCheck() { return ++idle_checks_; }
  void Detach();
  // The peer closed its side (or the socket failed): no more reads.
  bool readEnded() const { return read_ended_.load(); }
  void MarkReadEnded() { read_ended_ = true; }

 private:
  bool FlushLocked();

  const int index_;
  const uint32_t generation_;
  const std::shared_ptr<NetSocket> socket_;
  std::atomic<bool> attached_{true};
  std::atomic<bool> held_{false};
  std::atomic<int> idle_checks_{0};
  std::atomic<bool> read_ended_{false};
  std::atomic<bool> had_message_{false};
  std::atomic<bool> logged_in_{false};
  uint32_t accepted_tick_ = 0;
  // Messages waiting for the peer, the bytes of the first one already
  // written, and when the peer last took a byte (or the queue was empty).
  mutable std::mutex queue_lock_;
  std::deque<CommandMessage> queue_;
  size_t front_sent_ = 0;
  uint32_t last_progress_tick_ = 0;
  uint8_t partial_[kCommandSize] = {};
  size_t partial_length_ = 0;  // touched only by the listener's receive thread
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace castrel
