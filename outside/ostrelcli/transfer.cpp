// Transfer: the download request and the thread that receives the file.

#include "transfer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace ostrelcli {

void ThreadCount::Add() {
  std::lock_guard<std::mutex> guard(mutex_);
  ++running_;
}

void ThreadCount::Done() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (--running_ == 0) none_.notify_all();
}

void ThreadCount::WaitForNone() {
  std::unique_lock<std::mutex> lock(mutex_);
  none_.wait(lock, [this] { return running_ == 0; });
}

Transfer::Transfer(DWORD handle, int socket_fd, int file_fd, const std::atomic<TcpClientReceiveCallback>* callback,
                   ThreadCount* threads)
    : handle_(handle), socket_(socket_fd), file_fd_(file_fd), callback_(callback), threads_(threads) {}

Transfer::~Transfer() {
  if (file_fd_ >= 0) close(file_fd_);
}

bool Transfer::Start(const std::string& remote_path) {
  uint8_t request[dvr::kRequestPathOffset + dvr::kRequestPathMax + 1] = {};
  std::memcpy(request + dvr::kRequestPathOffset, remote_path.data(), remote_path.size());
  const size_t length = dvr::kRequestPathOffset + remote_path.size() + 1;
  if (socket_.Send(dvr::MakeFileFrame(dvr::kCmdFileRequest, request, length)) < sizeof(PacketFrame)) {
    return false;
  }
  threads_->Add();
  std::thread([self = shared_from_this()]() mutable {
    ThreadCount* threads = self->threads_;
    self->Run();
    // Let go of the transfer before the count drops: the library's exit
    // waits on the count and must find nothing of it left.
    self.reset();
    threads->Done();
  }).detach();
  return true;
}

void Transfer::Stop() {
  stopped_.store(true);
  socket_.Shutdown();
}

bool Transfer::WriteData(const PacketFrame& frame) {
  const size_t length = dvr::UsableLength(frame.length);
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write(file_fd_, frame.payload + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += size_t(n);
  }
  return true;
}

void Transfer::Run() {
  PacketFrame frame;
  while (!stopped_.load() && socket_.Read(&frame)) {
    const uint32_t length = uint32_t(frame.length);
    if (length > dvr::kFileFrameLengthLimit) break;    // out of step: the transfer ends
    if (length > dvr::kFramePayloadBytes) continue;     // more than a frame holds: ignored
    if (frame.command == dvr::kCmdKeepAlive) continue;  // the connection's, not the transfer's
    // A local file that takes no more ends the transfer: what follows could
    // only leave a hole in it.
    if (frame.command == dvr::kCmdFileData && !WriteData(frame)) break;
    const TcpClientReceiveCallback callback = callback_->load();
    if (stopped_.load()) break;
    if (callback != nullptr) callback(handle_, reinterpret_cast<const BYTE*>(&frame), DWORD(sizeof frame));
    if (frame.command == dvr::kCmdFileEnd || frame.command == dvr::kCmdFileError) break;
  }
  close(file_fd_);
  file_fd_ = -1;
  socket_.Shutdown();
}

}  // namespace ostrelcli
