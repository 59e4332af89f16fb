// One running file server: the listening TCP socket with its accept thread,
// one worker per connection, one thread per download, and the UDP side.
// Each start makes a new instance, so threads of a stopped server never
// see the state of the next one. Stop ends and joins every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "command_frame.h"
#include "connection.h"
#include "thread_group.h"

namespace ostrel {

class UdpPeers;

// A download as its thread gets it: the client and the request's payload
// (at most 264 bytes copied, the rest zero), the path at payload offset 4.
struct FileRequest {
  int client = 0;
  uint8_t payload[264] = {};
};

class FileServer {
 public:
  FileServer();
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // True when both the TCP and the UDP side started.
  bool Start(int port);
  void Stop();

  bool running() const { return running_.load(); }
  ThreadGroup& threads() { return threads_; }
  void SetLastError(int error) { last_error_ = error; }
  int last_error() const { return last_error_.load(); }

  // A custom payload (254) to a TCP or UDP client: the length, 0 when a
  // send failed.
  int SendCustom(int client, const void* data, int length);

  // Sends one frame of `length` bytes to a TCP client in whole; the send
  // callback hears of every complete send. The bytes sent, 0 or -1.
  int SendToConnection(Connection& connection, const void* data, int length);

 private:
  void AcceptLoop();
  void ServeConnection(const std::shared_ptr<Connection>& connection);
  void SendFileTcp(const std::shared_ptr<Connection>& connection, const FileRequest& request);

  std::atomic<bool> running_{false};
  std::atomic<int> last_error_{0};
  int listen_fd_ = -1;
  ConnectionTable connections_;
  std::unique_ptr<UdpPeers> udp_;
  ThreadGroup threads_;  // last: joined before the rest goes
};

// Bytes a second one TCP download may take; the protocol's figure is
// 1,250,000. Benches raise it to measure the server rather than its pacing.
void SetDownloadRate(uint32_t bytes_per_second);
uint32_t DownloadRate();

// A FileRequest from a received payload.
FileRequest MakeFileRequest(int client, const uint8_t* payload);

}  // namespace ostrel
