// Transfer: one download on a connection of its own. Its thread writes the
// file data into the local file as it arrives (others may read it
// meanwhile) and hands every frame of the transfer to the host's transfer
// callback, data only once it is in the file.
//
// Stop never waits for the thread: the host may hold a lock its callback
// takes. The thread leaves at its next frame or when the socket wakes it,
// and closes the file itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "Ostrelcli.h"
#include "frame_socket.h"

namespace ostrelcli {

// Counts the transfer threads still running, so the library's exit can
// wait for them.
class ThreadCount {
 public:
  void Add();
  void Done();
  void WaitForNone();

 private:
  std::mutex mutex_;
  std::condition_variable none_;
  int running_ = 0;
};

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(DWORD handle, int socket_fd, int file_fd, const std::atomic<TcpClientReceiveCallback>* callback,
           ThreadCount* threads);
  ~Transfer();

  // Sends the download request and starts the thread; false when the
  // request did not go out.
  bool Start(const std::string& remote_path);
  void Stop();

 private:
  void Run();
  bool WriteData(const PacketFrame& frame);

  const DWORD handle_;
  FrameSocket socket_;
  int file_fd_;
  const std::atomic<TcpClientReceiveCallback>* callback_;
  ThreadCount* threads_;
  std::atomic<bool> stopped_{false};
};

}  // namespace ostrelcli
