// FrameSocket: one TCP connection to a file server carrying 520-byte
// frames. Sends are whole or the socket is shut down (a frame cut short
// would leave the stream out of step for good); a reader blocked in Read
// is woken by Shutdown from any thread.
#pragma once

#include <cstddef>
#include <mutex>

#include "command_frame.h"

namespace ostrelcli {

// How long a connect may take, and a send may wait for room, before the
// server counts as gone.
constexpr int kConnectTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 2000;

// A connected socket to `address` (dotted IPv4 text) and `port`, or -1.
int ConnectToServer(const char* address, int port);

class FrameSocket {
 public:
  explicit FrameSocket(int fd) : fd_(fd) {}
  ~FrameSocket();
  FrameSocket(const FrameSocket&) = delete;
  FrameSocket& operator=(const FrameSocket&) = delete;

  // The bytes of the frame that went out: 520, or fewer when the server did
  // not take it in time or the connection failed; the socket is shut down
  // then. Sends from several threads never interleave.
  size_t Send(const PacketFrame& frame);
  // The next whole frame; false once the connection has ended.
  bool Read(PacketFrame* frame);
  void Shutdown();

 private:
  int fd_;
  std::mutex send_mutex_;
};

}  // namespace ostrelcli
