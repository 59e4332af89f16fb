/*
 * Sends whole frames over non-blocking socket calls and keeps a table of live connections by id.
 * Send holds one mutex for its full run, so frames from several threads do not mix. The table
 * hands out shared pointers, so a connection found there outlives its removal while a caller still
 * uses it.
 */
#include "connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {
// Limits each single wait, not the whole Send; any progress starts it anew.
constexpr int kWritableWaitMs = 2000;
}

Connection::~Connection() { close(fd_); }

int Connection::Send(const void* data, size_t length) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  const char* p = static_cast<const char*>(data);
  size_t sent = 0;
  int result = int(length);
  // Send first and wait for room only when the socket had none: a frame
  // normally costs one system call.
  while (sent < length) {
    ssize_t n = send(fd_, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      result = -1;
      break;
    }
    pollfd w{fd_, POLLOUT, 0};
    int r;
    do {
      r = poll(&w, 1, kWritableWaitMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
      result = r == 0 ? 0 : -1;
      break;
    }
  }
  // A peer left in mid-frame cannot find the next one, so the connection ends. A timeout with
  // nothing sent returns 0 and leaves it usable.
  if (sent != 0 && sent != length) {
    good_ = false;
    shutdown(fd_, SHUT_RDWR);
  }
  return result;
}

void Connection::Shutdown() {
  good_ = false;
  shutdown(fd_, SHUT_RDWR);
}

void ConnectionTable::Add(const std::shared_ptr<Connection>& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_[connection->id()] = connection;
}

void ConnectionTable::Remove(const Connection* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = live_.find(connection->id());
  // Comparing the pointer keeps a late removal from dropping a newer connection under the same id.
  if (it != live_.end() && it->second.get() == connection) live_.erase(it);
}

std::shared_ptr<Connection> ConnectionTable::Find(int id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = live_.find(id);
  return it == live_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Connection>> ConnectionTable::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Connection>> all;
  for (const auto& [id, c] : live_) all.push_back(c);
  return all;
}

}  // namespace ostrel
