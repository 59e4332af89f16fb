// Client: handles, connect and disconnect, transfers started and stopped.

#include "client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace ostrelcli {

// Keeps connections and downloads in two maps by handle and turns the exports' calls into work on
// them. Starting one opens the socket, draws a handle, enters the object in its map and only then
// calls its Start. Ending goes the other way: Take removes the entry under the mutex, and Close or
// Stop runs once the lock is released. A started entry stays in its map until taken, even when its
// connection has already failed.
Client& Client::Instance() {
  static Client client;
  return client;
}

Client::~Client() {
  std::map<DWORD, std::shared_ptr<Connection>> connections;
  std::map<DWORD, std::shared_ptr<Transfer>> transfers;
  {
    // Both maps are emptied under the lock but closed outside it: Close joins the reader, and a
    // callback still running there may need the mutex to send or disconnect.
    std::lock_guard<std::mutex> guard(mutex_);
    connections.swap(connections_);
    transfers.swap(transfers_);
  }
  for (auto& [handle, connection] : connections) connection->Close();
  for (auto& [handle, transfer] : transfers) transfer->Stop();
  transfers.clear();
  transfer_threads_.WaitForNone();
}

DWORD Client::NextHandle() {
  std::lock_guard<std::mutex> guard(mutex_);
  // 0 means failure; after a wrap a number still in use is passed over.
  do {
    // Counting past 0xFFFFFFFF gives 0, which is skipped, so the next handle is 1 unless either
    // map still holds 1.
    ++last_handle_;
  } while (last_handle_ == 0 || connections_.count(last_handle_) != 0 || transfers_.count(last_handle_) != 0);
  return last_handle_;
}

DWORD Client::Connect(const ConnectParams& params) {
  const int fd = ConnectToServer(params.server_address, params.port);
  if (fd < 0) return 0;
  const DWORD handle = NextHandle();
  auto connection = std::make_shared<Connection>(handle, fd, &custom_callback_);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Entered before Start, so that a callback for the very first payload can already use the
    // handle.
    connections_[handle] = connection;
  }
  connection->Start();
  return handle;
}

int Client::Send(DWORD handle, const void* payload, int length) {
  if (payload == nullptr || length < 1 || size_t(length) > dvr::kFramePayloadBytes) return -1;
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = connections_.find(handle);
    if (it == connections_.end()) return -1;
    // The shared pointer keeps the connection alive through a send that may wait seconds, even if
    // Disconnect removes the entry meanwhile.
    connection = it->second;
  }
  return connection->Send(payload, length);
}

template <typename T>
std::shared_ptr<T> Client::Take(std::map<DWORD, std::shared_ptr<T>>& entries, DWORD handle) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = entries.find(handle);
  if (it == entries.end()) return nullptr;
  std::shared_ptr<T> entry = std::move(it->second);
  entries.erase(it);
  return entry;
}

bool Client::Disconnect(DWORD handle) {
  std::shared_ptr<Connection> connection = Take(connections_, handle);
  if (connection == nullptr) return false;
  connection->Close();
  return true;
}

DWORD Client::GetRemoteFile(const RemoteFileParams& params) {
  if (params.remote_path == nullptr || params.local_path == nullptr) return 0;
  const std::string remote = params.remote_path;
  if (remote.empty() || remote.size() > dvr::kRequestPathMax) return 0;
  // Connecting comes first so that an unreachable server leaves an existing local file as it was;
  // the open below truncates it.
  const int socket_fd = ConnectToServer(params.server_address, params.port);
  if (socket_fd < 0) return 0;
  // Readers (the player) open the file while it grows; nothing locks it.
  const int file_fd = open(params.local_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file_fd < 0) {
    close(socket_fd);
    return 0;
  }
  const DWORD handle = NextHandle();
  auto transfer = std::make_shared<Transfer>(handle, socket_fd, file_fd, &transfer_callback_, &transfer_threads_);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    transfers_[handle] = transfer;
  }
  if (!transfer->Start(remote)) {
    std::lock_guard<std::mutex> guard(mutex_);
    transfers_.erase(handle);
    return 0;
  }
  return handle;
}

bool Client::StopTransfer(DWORD handle) {
  std::shared_ptr<Transfer> transfer = Take(transfers_, handle);
  if (transfer == nullptr) return false;
  transfer->Stop();
  return true;
}

}  // namespace ostrelcli
