// Connection: a command connection to a file server. Its reader thread
// hands each custom payload the server sends to the host's custom-receive
// callback; the host sends custom payloads on it from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "Ostrelcli.h"
#include "frame_socket.h"

namespace ostrelcli {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(DWORD handle, int fd, const std::atomic<TcpClientCustomReceiveCallback>* callback);
  ~Connection();

  void Start();
  // The payload bytes that went out (all of them, or fewer when the send
  // fell short and the connection was closed); -1 when closed already.
  int Send(const void* payload, int length);
  // Ends the connection. From another thread it waits for the reader, so no
  // callback follows; from within the connection's own callback it returns
  // at once and the reader stops when the callback does.
  void Close();

 private:
  void ReadLoop();

  const DWORD handle_;
  FrameSocket socket_;
  const std::atomic<TcpClientCustomReceiveCallback>* callback_;
  std::atomic<bool> closed_{false};
  std::thread reader_;
};

}  // namespace ostrelcli
