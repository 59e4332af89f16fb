// A connection as the server's users hold it: a TCP connection in one of a
// listener's 256 slots, or the connection record of a UDP user's socket (so
// that sends to every kind of user go through the same call).
//
// A slot is handed out with a generation count. When the slot is freed the
// connection is detached: its socket is closed and every later send, hold or
// release through it does nothing, so a user of the slot's old owner never
// writes to the slot's next owner.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/net_protocol.h"
#include "base/net_socket.h"

namespace castrel {

class Connection {
 public:
  Connection(int index, uint32_t generation, std::shared_ptr<NetSocket> socket);

  int index() const { return index_; }
  uint32_t generation() const { return generation_; }
  // False once the slot was freed (or the UDP record removed).
  bool attached() const { return attached_.load(); }

  // The bounded blocking send of the socket: 1 sent, 0 not sent (also when
  // detached), -1 send error.
  int Send(const void* bytes, size_t n);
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
  int idleChecks() const { return idle_checks_; }
  int CountIdleCheck() { return ++idle_checks_; }
  void Detach();
  // The peer closed its side (or the socket failed): no more reads.
  bool readEnded() const { return read_ended_.load(); }
  void MarkReadEnded() { read_ended_ = true; }

 private:
  const int index_;
  const uint32_t generation_;
  const std::shared_ptr<NetSocket> socket_;
  std::atomic<bool> attached_{true};
  std::atomic<bool> held_{false};
  std::atomic<int> idle_checks_{0};
  std::atomic<bool> read_ended_{false};
  uint8_t partial_[kCommandSize] = {};
  size_t partial_length_ = 0;  // touched only by the listener's receive thread
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace castrel
