// A TCP listener with a fixed table of 256 connection slots and three
// threads: accept (hands each new connection to the accept callback),
// receive (polls every connection in use and hands each complete 128-byte
// message to the message callback) and idle check (once a second; a
// connection that is not held is closed at its fifth check).
//
// What one address can hold is bounded: at most the pending share
// (kDefaultPendingPerAddress unless set) of connections of an address that
// are neither held nor logged in at a time, a newcomer past that is closed
// at once; and a connection that has not
// delivered a whole message within Connection::kFirstMessageMs of its
// accept is closed by the idle check. Messages queued on a connection
// (Connection::QueueMessage) are written by the receive thread as the peer
// takes them; a connection closed by its queue leaves its slot at once.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/connection.h"

namespace castrel {

class TcpListener {
 public:
  static constexpr int kMaxConnections = 256;
  static constexpr int kSocketBufferBytes = 64000;
  static constexpr int kBacklog = 256;
  static constexpr int kIdleCheckMs = 1000;
  static constexpr int kIdleChecksToClose = 5;
  static constexpr int kDefaultPendingPerAddress = 16;

  // Called on the accept thread with each new connection (not held yet).
  using AcceptCallback = std::function<void(const ConnectionPtr& connection)>;
  // Called on the receive thread, outside the listener lock, with each
  // complete 128-byte message.
  using MessageCallback = std::function<void(const ConnectionPtr& connection, const uint8_t* message, size_t n)>;

  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Set before Listen. Without a message callback there is no receive thread.
  void SetAcceptCallback(AcceptCallback cb) { accept_callback_ = std::move(cb); }
  void SetMessageCallback(MessageCallback cb) { message_callback_ = std::move(cb); }
  // Connections one address may hold that are neither held nor logged in.
  void SetPendingPerAddress(int n) { pending_per_address_ = n; }

  // Binds (address reuse, 64000-byte buffers) to bindAddress (dotted text;
  // null = any) and port (0 = any free port), listens and starts the
  // threads. False, with the socket closed, on any failure.
  bool Listen(uint16_t port, const char* bindAddress = nullptr);
  // The port actually bound (after Listen).
  uint16_t port() const { return port_; }
  bool running() const { return running_.load(); }
  // Ends the threads (idle, receive, accept), closes every connection and
  // the listening socket. Safe to call twice; not from the listener's own
  // callbacks (it waits for their threads).
  void Stop();

  // The connection's blocking send; 0 for a null or detached connection.
  int Send(const ConnectionPtr& connection, const void* bytes, size_t n);
  void Hold(const ConnectionPtr& connection);
  void Release(const ConnectionPtr& connection);
  // The connection now in slot `index` when it still has that generation.
  ConnectionPtr Lookup(int index, uint32_t generation) const;
  // Closes a connection now and frees its slot.
  void Close(const ConnectionPtr& connection);
  int connectionCount() const;

 private:
  void AcceptLoop();
  void ReceiveLoop();
  void IdleLoop();
  void FreeSlotLocked(int index);
  // Slots whose connection was closed from outside (its message queue) are freed.
  void FreeDetachedLocked();
  int PendingFromLocked(uint32_t address) const;

  AcceptCallback accept_callback_;
  MessageCallback message_callback_;
  int pending_per_address_ = kDefaultPendingPerAddress;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> running_{false};
  mutable std::mutex lock_;  // guards the slots and the counts
  ConnectionPtr slots_[kMaxConnections];
  uint32_t generations_[kMaxConnections] = {};
  int in_use_ = 0;
  std::thread accept_thread_, receive_thread_, idle_thread_;
};

}  // namespace castrel
