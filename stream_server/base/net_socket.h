// The wrapper every send and receive of the stream server goes through: one
// IPv4 socket (TCP or UDP) with a bounded blocking send, a short gathering
// receive and a send lock, so that 128-byte messages and 512-byte packets
// from different threads never interleave on one connection.
//
// Every send uses MSG_NOSIGNAL: a viewer that vanished gives an error, never
// a signal that would end the recorder. A send is tried at once; poll waits
// only after a send that did not take everything. OpenBoundSocket
// makes the descriptors of the listener, UDP and multicast sockets.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace castrel {

class NetSocket {
 public:
  enum Kind { kTcp = 1, kUdp = 2 };
  static constexpr int kStateOpen = 16;
  static constexpr int kStateClosed = 17;
  // Bounds of the blocking send: rounds of waiting for writability.
  static constexpr int kSendRounds = 5;
  static constexpr int kSendRoundMs = 300;
  static constexpr int kSendErrorPauseMs = 1000;
  static constexpr int kReceiveRounds = 5;
  static constexpr int kReceiveRoundMs = 3;

  // Takes ownership of fd (made non-blocking here); the socket is open.
  NetSocket(int fd, Kind kind, const sockaddr_in& peer);
  ~NetSocket();
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  // Sends all n bytes (TCP) or one datagram to the peer (UDP), waiting up to
  // 5 rounds of 300 ms for the socket to become writable. 1 when everything
  // went out; 0 when closed or nothing went out in time; -1 on a send error
  // (after a 1 s pause, as a dead peer would otherwise be retried at once).
  // A TCP message that went out in part gets 5 more rounds; when it still
  // cannot be finished the connection is closed and the result is -1, as
  // the peer's stream would be out of step from there on.
  int BlockingSend(const void* bytes, size_t n);
  int BlockingSendTo(const void* bytes, size_t n, const sockaddr_in& to);
  // `count` packets of packetSize bytes, back to back. TCP: one message of
  // all of them, under the bound above (one send while the socket has
  // room). UDP: one datagram per packet to the peer, sent in batches
  // (sendmmsg), each datagram under the bound of a send of its own. 1 when
  // every packet went out, 0 when some did not (UDP) or none did (TCP), -1
  // on an error (TCP: also a message left unfinished, which closes it).
  int BlockingSendPackets(const uint8_t* packets, int count, size_t packetSize);
  int BlockingSendDatagrams(const uint8_t* packets, int count, size_t packetSize, const sockaddr_in& to);

  // TCP only, never waits (for a writing thread that must not block): sends
  // what the socket takes now; *taken gets the bytes that went out. 1 when
  // that is everything; 0 otherwise (also when closed, when another send is
  // in progress, and on an error, which is left to the bounded send).
  int TrySend(const void* bytes, size_t n, size_t* taken);
  // The bounded send of the rest of a message; `started` says that its
  // first part went out already (TrySend), so it ends like a message sent in
  // part: 5 more rounds, then the connection is closed (-1).
  int FinishSend(const void* bytes, size_t n, bool started);

  // Waits up to firstWaitMs for data, then gathers up to n bytes in up to 5
  // rounds of 3 ms. UDP: one datagram, its source becomes the peer. -1 when
  // closed; otherwise the bytes received (0 when none).
  int Receive(void* buffer, size_t n, int firstWaitMs = kReceiveRoundMs);

  // State to closed; TCP sockets are shut down in both directions. The
  // descriptor itself is closed when the last user lets go of the object.
  void Close();

  bool IsOpen() const { return state_.load() == kStateOpen; }
  int state() const { return state_.load(); }
  int fd() const { return fd_; }
  Kind kind() const { return kind_; }
  sockaddr_in peer() const;
  void SetPeer(const sockaddr_in& peer);
  std::string peerText() const;
  uint16_t peerPortHost() const;

 private:
  int SendLocked(const void* bytes, size_t n, const sockaddr_in* to, bool started = false);

  const int fd_;
  const Kind kind_;
  std::atomic<int> state_{kStateOpen};
  mutable std::mutex peer_lock_;
  sockaddr_in peer_{};
  std::mutex send_lock_;
};

// Opens an IPv4 socket of `type` (SOCK_STREAM or SOCK_DGRAM, close-on-exec)
// with address reuse (SOCK_STREAM only; never on UDP) and send and receive
// buffers of bufferBytes, bound to
// bindAddress (dotted text; null = any) and port (host order, 0 = any free
// port). The descriptor, with the port actually bound in *boundPort; -1, with
// nothing left open, when the text is no address or a call fails.
int OpenBoundSocket(int type, uint16_t port, const char* bindAddress, int bufferBytes, uint16_t* boundPort);

}  // namespace castrel
