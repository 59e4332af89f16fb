// Bounded blocking send and short gathering receive over one IPv4 socket.
#include "base/net_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/local_network.h"
#include "platform/kernel.h"

namespace castrel {

namespace {

bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && (p.revents & (events | POLLERR | POLLHUP)) != 0;
  }
}

}  // namespace

NetSocket::NetSocket(int fd, Kind kind, const sockaddr_in& peer) : fd_(fd), kind_(kind), peer_(peer) {
  if (fd_ >= 0) {
    int flags = fcntl(fd_, F_GETFL, 0);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  } else {
    state_ = kStateClosed;
  }
}

NetSocket::~NetSocket() {
  Close();
  if (fd_ >= 0) ::close(fd_);
}

sockaddr_in NetSocket::peer() const {
  std::lock_guard<std::mutex> g(peer_lock_);
  return peer_;
}

void NetSocket::SetPeer(const sockaddr_in& peer) {
  std::lock_guard<std::mutex> g(peer_lock_);
  peer_ = peer;
}

std::string NetSocket::peerText() const {
  sockaddr_in p = peer();
  return Ipv4Text(ntohl(p.sin_addr.s_addr));
}

uint16_t NetSocket::peerPortHost() const { return ntohs(peer().sin_port); }

int NetSocket::BlockingSend(const void* bytes, size_t n) {
  if (kind_ == kUdp) {
    sockaddr_in to = peer();
    return BlockingSendTo(bytes, n, to);
  }
  std::lock_guard<std::mutex> g(send_lock_);
  return SendLocked(bytes, n, nullptr);
}

int NetSocket::BlockingSendTo(const void* bytes, size_t n, const sockaddr_in& to) {
  std::lock_guard<std::mutex> g(send_lock_);
  return SendLocked(bytes, n, &to);
}

int NetSocket::SendLocked(const void* bytes, size_t n, const sockaddr_in* to) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t left = n;
  for (int round = 0; round < kSendRounds && IsOpen() && left > 0; ++round) {
    if (!WaitFor(fd_, POLLOUT, kSendRoundMs)) continue;
    ssize_t sent;
    if (to) {
      sent = ::sendto(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(to), sizeof(*to));
    } else {
      sent = ::send(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      Sleep(kSendErrorPauseMs);
      return -1;
    }
    // A datagram goes whole or not at all.
    left = to ? 0 : left - size_t(sent);
    p += sent;
  }
  if (left == 0) return IsOpen() ? 1 : 0;
  if (left == n || to) return 0;
  // Part of a message is out: giving up now would leave the peer's stream
  // out of step for good, so the rest gets the same bound once more, and a
  // message that still cannot be finished ends the connection.
  for (int round = 0; round < kSendRounds && IsOpen() && left > 0; ++round) {
    if (!WaitFor(fd_, POLLOUT, kSendRoundMs)) continue;
    ssize_t sent = ::send(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    left -= size_t(sent);
    p += sent;
  }
  if (left == 0) return IsOpen() ? 1 : 0;
  Close();
  return -1;
}

int NetSocket::Receive(void* buffer, size_t n, int firstWaitMs) {
  if (!IsOpen()) return -1;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  for (int round = 0; round < kReceiveRounds && IsOpen() && got < n; ++round) {
    if (!WaitFor(fd_, POLLIN, round == 0 ? firstWaitMs : kReceiveRoundMs)) continue;
    ssize_t r;
    if (kind_ == kUdp) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      r = ::recvfrom(fd_, out + got, n - got, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (r >= 0) {
        SetPeer(from);
        got += size_t(r);
        break;  // one datagram
      }
    } else {
      r = ::recv(fd_, out + got, n - got, MSG_DONTWAIT);
      if (r == 0) break;  // the peer closed
      if (r > 0) got += size_t(r);
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
  }
  return int(got);
}

void NetSocket::Close() {
  int was = state_.exchange(kStateClosed);
  if (was == kStateOpen && fd_ >= 0 && kind_ == kTcp) ::shutdown(fd_, SHUT_RDWR);
}

int OpenBoundSocket(int type, uint16_t port, const char* bindAddress, int bufferBytes, uint16_t* boundPort) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bindAddress && inet_pton(AF_INET, bindAddress, &a.sin_addr) != 1) return -1;
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof(bufferBytes));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof(bufferBytes));
  socklen_t len = sizeof(a);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *boundPort = ntohs(a.sin_port);
  return fd;
}

}  // namespace castrel
