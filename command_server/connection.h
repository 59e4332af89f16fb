// One TCP client of the file server. The object is shared by the client's
// worker and its downloads, and the descriptor is closed only when the last
// of them lets go, so an id can never reach a descriptor that was reused.
// Frames to one client are sent whole, one at a time.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel {

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int id() const { return fd_; }
  int fd() const { return fd_; }
  bool good() const { return good_.load(); }

  // Sends all bytes: the count, 0 when the peer took nothing for 2 s, -1 on
  // an error. A send that stopped part-way marks the connection bad and
  // shuts it down, since the client could never find the next frame.
  int Send(const void* data, size_t length);
  // Ends the connection for both sides; the worker sees it at its next read.
  void Shutdown();

 private:
  const int fd_;
  std::mutex send_mutex_;
  std::atomic<bool> good_{true};
};

// The live connections by client id.
class ConnectionTable {
 public:
  void Add(const std::shared_ptr<Connection>& connection);
  void Remove(const Connection* connection);
  std::shared_ptr<Connection> Find(int id) const;
  std::vector<std::shared_ptr<Connection>> All() const;

 private:
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<Connection>> live_;
};

}  // namespace ostrel
