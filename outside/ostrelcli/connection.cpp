// Connection: the reader thread and custom payloads out.

#include "connection.h"

namespace ostrelcli {

Connection::Connection(DWORD handle, int fd, const std::atomic<TcpClientCustomReceiveCallback>* callback)
    : handle_(handle), socket_(fd), callback_(callback) {}

Connection::~Connection() {
  if (reader_.joinable()) reader_.detach();
}

void Connection::Start() {
  // The thread keeps the connection alive until it has left its last callback.
  reader_ = std::thread([self = shared_from_this()] { self->ReadLoop(); });
}

int Connection::Send(const void* payload, int length) {
  if (closed_.load()) return -1;
  const PacketFrame frame = dvr::MakeFileFrame(dvr::kCmdCustom, payload, size_t(length));
  const size_t sent = socket_.Send(frame);
  if (sent < sizeof frame) {
    // A frame cut short leaves the server out of step: the connection ends.
    closed_.store(true);
    return sent > dvr::kFrameHeaderBytes ? int(sent - dvr::kFrameHeaderBytes) : 0;
  }
  return length;
}

void Connection::Close() {
  closed_.store(true);
  socket_.Shutdown();
  if (reader_.get_id() == std::this_thread::get_id()) return;  // the loop sees closed_ on return
  if (reader_.joinable()) reader_.join();
}

void Connection::ReadLoop() {
  PacketFrame frame;
  while (!closed_.load() && socket_.Read(&frame)) {
    // A length no frame may carry means the stream is out of step.
    if (uint32_t(frame.length) > dvr::kFileFrameLengthLimit) break;
    // A frame claiming more payload than it holds is not the server's: ignored.
    if (frame.command != dvr::kCmdCustom || frame.length <= 0 || size_t(frame.length) > dvr::kFramePayloadBytes) {
      continue;
    }
    const TcpClientCustomReceiveCallback callback = callback_->load();
    if (callback == nullptr || closed_.load()) continue;
    callback(handle_, frame.payload, DWORD(frame.length));
  }
  closed_.store(true);
  socket_.Shutdown();
}

}  // namespace ostrelcli
