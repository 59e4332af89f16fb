// TCP listener with 256 connection slots and its accept, receive and idle threads.
#include "base/tcp_listener.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/clock.h"

namespace castrel {

namespace {

// Accepts TCP connections into a fixed slot table, cuts what they send into messages for a
// callback, and closes those that stay idle. Listen starts the threads; the accept thread fills
// slots, the receive thread reads and flushes queued answers, and the idle thread frees slots. The
// table and its count are shared under one lock, which is released before either callback runs.
// The loops wait only in short steps, so that Stop, which clears the running flag and joins them,
// is answered soon.
constexpr int kAcceptPollMs = 5;
constexpr int kReceivePollMs = 10;
constexpr int kReceiveIdleSleepMs = 5;
constexpr size_t kReadChunk = 4096;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

TcpListener::~TcpListener() { Stop(); }

bool TcpListener::Listen(uint16_t port, const char* bindAddress) {
  Stop();
  uint16_t bound = 0;
  int fd = OpenBoundSocket(SOCK_STREAM, port, bindAddress, kSocketBufferBytes, &bound);
  if (fd < 0) return false;
  if (::listen(fd, kBacklog) != 0) {
    ::close(fd);
    return false;
  }
  // Non-blocking, so that accept returns at once when the connection poll reported is already
  // gone.
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  listen_fd_ = fd;
  port_ = bound;
  // Set before the threads start, since each loop ends as soon as it sees the flag false.
  running_ = true;
  accept_thread_ = std::thread(&TcpListener::AcceptLoop, this);
  if (message_callback_) receive_thread_ = std::thread(&TcpListener::ReceiveLoop, this);
  idle_thread_ = std::thread(&TcpListener::IdleLoop, this);
  return true;
}

// The threads are joined without the lock, because they take it themselves and would otherwise
// never finish. Only then are the slots emptied and the descriptor closed, so no connection is
// added behind the sweep and the accept thread never polls a closed descriptor.
void TcpListener::Stop() {
  running_ = false;
  if (idle_thread_.joinable()) idle_thread_.join();
  if (receive_thread_.joinable()) receive_thread_.join();
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard<std::mutex> g(lock_);
    for (int i = 0; i < kMaxConnections; ++i) {
      if (slots_[i]) FreeSlotLocked(i);
    }
  }
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

// The caller holds lock_. The table only gives up its own reference: a thread that still has the
// pointer keeps the object and can see through attached() that it was closed.
void TcpListener::FreeSlotLocked(int index) {
  ConnectionPtr c = std::move(slots_[index]);
  slots_[index].reset();
  if (c) {
    c->Detach();
    --in_use_;
  }
}

void TcpListener::FreeDetachedLocked() {
  for (int i = 0; i < kMaxConnections; ++i) {
    if (slots_[i] && !slots_[i]->attached()) FreeSlotLocked(i);
  }
}

int TcpListener::PendingFromLocked(uint32_t address) const {
  int n = 0;
  for (const ConnectionPtr& c : slots_) {
    if (c && !c->held() && !c->loggedIn() && c->socket() && ntohl(c->socket()->peer().sin_addr.s_addr) == address) ++n;
  }
  return n;
}

void TcpListener::AcceptLoop() {
  while (running_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kAcceptPollMs) <= 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // An error such as running out of descriptors can leave the newcomer waiting, and poll would
      // report it again at once; the pause keeps the loop from spinning.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) SleepMs(kAcceptPollMs);
      continue;
    }
    ConnectionPtr connection;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Connections closed elsewhere are removed first, so they count neither against the table
      // nor against the address.
      FreeDetachedLocked();
      // One address may not hold more than its share of connections that
      // have not logged in; the others keep their slots.
      const bool withinShare = PendingFromLocked(ntohl(peer.sin_addr.s_addr)) < pending_per_address_;
      // With a share of 16, an address with 15 pending connections gets one more; with 16 it is
      // refused even if slots are free.
      if (withinShare && in_use_ < kMaxConnections) {
        for (int i = 0; i < kMaxConnections; ++i) {
          if (slots_[i]) continue;
          // From here the socket object owns fd; the refusal below closes it by hand only when no
          // connection was made.
          auto socket = std::make_shared<NetSocket>(fd, NetSocket::kTcp, peer);
          // A new generation for each use of the slot makes Lookup reject an index and generation
          // remembered from an earlier connection.
          connection = std::make_shared<Connection>(i, ++generations_[i], std::move(socket));
          connection->SetAcceptedTick(GetTickCount());
          slots_[i] = connection;
          ++in_use_;
          break;
        }
      }
    }
    if (!connection) {
      // All 256 slots are in use, or the address holds its share: the
      // newcomer is turned away at once.
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      continue;
    }
    // Called without the lock, so the callback may use Lookup or Close, which take it.
    if (accept_callback_) accept_callback_(connection);
  }
}

// Entry i of polled and of fds describe the same connection. The copied pointers keep the objects
// alive while poll runs without the lock.
void TcpListener::ReceiveLoop() {
  std::vector<ConnectionPtr> polled;
  std::vector<pollfd> fds;
  uint8_t chunk[kReadChunk];
  while (running_) {
    polled.clear();
    fds.clear();
    {
      std::lock_guard<std::mutex> g(lock_);
      FreeDetachedLocked();
      for (const ConnectionPtr& c : slots_) {
        if (!c || !c->socket()) continue;
        // A peer that ended its side stays readable forever, so reading is no longer asked for;
        // likewise, POLLOUT is asked for only with something queued, as an idle socket is nearly
        // always writable.
        short events = c->readEnded() ? 0 : POLLIN;
        if (c->hasQueuedMessages()) events |= POLLOUT;
        if (!events) continue;
        polled.push_back(c);
        fds.push_back(pollfd{c->socket()->fd(), events, 0});
      }
    }
    if (fds.empty()) {
      SleepMs(kReceiveIdleSleepMs);
      continue;
    }
    int ready = poll(fds.data(), fds.size(), kReceivePollMs);
    if (ready <= 0) {
      if (ready < 0) SleepMs(kReceiveIdleSleepMs);
      continue;
    }
    for (size_t i = 0; i < fds.size() && running_; ++i) {
      if (!fds[i].revents) continue;
      const ConnectionPtr& c = polled[i];
      if (!c->attached()) continue;
      if (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) c->FlushMessages();
      if (!(fds[i].events & POLLIN) || !(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) continue;
      ssize_t r = ::recv(fds[i].fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      // Zero is the peer's orderly end. The slot is not freed here, so queued answers can still go
      // out.
      if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c->MarkReadEnded();
        continue;
      }
      if (r < 0) continue;
      // Messages may arrive in pieces; each connection collects its own.
      size_t at = 0;
      // One read may hold several messages and a piece of the next: 300 bytes starting on a
      // message boundary give two messages and leave 44 bytes collected.
      while (at < size_t(r)) {
        size_t used = 0;
        CommandMessage message;
        if (c->AddBytes(chunk + at, size_t(r) - at, &used, &message)) {
          message_callback_(c, message.data(), message.size());
        }
        at += used;
      }
    }
  }
}

void TcpListener::IdleLoop() {
  auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIdleCheckMs);
  while (running_) {
    if (std::chrono::steady_clock::now() < next) {
      SleepMs(20);
      continue;
    }
    // Advancing from the planned time rather than from now keeps the checks from drifting.
    next += std::chrono::milliseconds(kIdleCheckMs);
    const uint32_t now = GetTickCount();
    std::lock_guard<std::mutex> g(lock_);
    for (int i = 0; i < kMaxConnections; ++i) {
      ConnectionPtr& c = slots_[i];
      if (!c) continue;
      // Answers a peer does not take are given up on after a while.
      if (c->hasQueuedMessages()) c->FlushMessages();
      if (!c->attached()) {
        FreeSlotLocked(i);
        continue;
      }
      if (c->held()) continue;
      // The unsigned difference stays right when the tick counter wraps: accepted at 0xFFFFFF00
      // and checked at 0x100 gives 512 ms.
      const bool silent = !c->hadMessage() && now - c->acceptedTick() >= Connection::kFirstMessageMs;
      if (silent || c->CountIdleCheck() >= kIdleChecksToClose) FreeSlotLocked(i);
    }
  }
}

int TcpListener::Send(const ConnectionPtr& connection, const void* bytes, size_t n) {
  if (!connection) return 0;
  return connection->Send(bytes, n);
}

void TcpListener::Hold(const ConnectionPtr& connection) {
  if (connection) connection->Hold();
}

void TcpListener::Release(const ConnectionPtr& connection) {
  if (connection) connection->Release();
}

ConnectionPtr TcpListener::Lookup(int index, uint32_t generation) const {
  if (index < 0 || index >= kMaxConnections) return nullptr;
  std::lock_guard<std::mutex> g(lock_);
  const ConnectionPtr& c = slots_[index];
  if (c && c->generation() == generation) return c;
  return nullptr;
}

void TcpListener::Close(const ConnectionPtr& connection) {
  if (!connection) return;
  std::lock_guard<std::mutex> g(lock_);
  int i = connection->index();
  // The slot must still hold this very connection; a late Close must not end a newer one that took
  // over the index.
  if (i >= 0 && i < kMaxConnections && slots_[i] == connection) FreeSlotLocked(i);
}

int TcpListener::connectionCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return in_use_;
}

}  // namespace castrel
