// Bounded blocking send and short gathering receive over one IPv4 socket.
#include "base/net_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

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

// A send is tried at once; only one that did not take everything waits (up
// to 300 ms) for the socket to become writable before the next try. So a
// round is a wait followed by a send, as before, except that the first send
// needs no wait while the socket has room.
int NetSocket::SendLocked(const void* bytes, size_t n, const sockaddr_in* to, bool started) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t left = n;
  bool ready = true;  // the first try goes without a wait
  for (int round = 0; IsOpen() && left > 0;) {
    if (ready) {
      ssize_t sent;
      if (to) {
        sent = ::sendto(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(to), sizeof(*to));
      } else {
        sent = ::send(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          Sleep(kSendErrorPauseMs);
          return -1;
        }
      } else {
        // A datagram goes whole or not at all.
        left = to ? 0 : left - size_t(sent);
        p += sent;
        if (left == 0) break;
      }
    }
    if (round == kSendRounds) break;
    ready = WaitFor(fd_, POLLOUT, kSendRoundMs);
    ++round;
  }
  if (left == 0) return IsOpen() ? 1 : 0;
  if ((left == n && !started) || to) return 0;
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

int NetSocket::TrySend(const void* bytes, size_t n, size_t* taken) {
  *taken = 0;
  if (kind_ != kTcp || !IsOpen()) return 0;
  // Never waits: a send of another thread in progress leaves it all to later.
  std::unique_lock<std::mutex> g(send_lock_, std::try_to_lock);
  if (!g.owns_lock()) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (*taken < n) {
    const ssize_t sent = ::send(fd_, p + *taken, n - *taken, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // Full, or an error that the bounded send will meet again and handle.
      return 0;
    }
    *taken += size_t(sent);
  }
  return IsOpen() ? 1 : 0;
}

int NetSocket::FinishSend(const void* bytes, size_t n, bool started) {
  if (kind_ != kTcp) return BlockingSend(bytes, n);
  std::lock_guard<std::mutex> g(send_lock_);
  return SendLocked(bytes, n, nullptr, started);
}

int NetSocket::BlockingSendPackets(const uint8_t* packets, int count, size_t packetSize) {
  if (count <= 0) return 1;
  if (kind_ == kTcp) {
    // A stream has no packet boundaries: the packets are one message.
    std::lock_guard<std::mutex> g(send_lock_);
    return SendLocked(packets, size_t(count) * packetSize, nullptr);
  }
  const sockaddr_in to = peer();
  return BlockingSendDatagrams(packets, count, packetSize, to);
}

int NetSocket::BlockingSendDatagrams(const uint8_t* packets, int count, size_t packetSize, const sockaddr_in& to) {
  if (count <= 0) return 1;
  std::lock_guard<std::mutex> g(send_lock_);
  // One datagram per packet, as many as the kernel takes per call.
  constexpr int kBatch = 64;
  mmsghdr messages[kBatch];
  iovec parts[kBatch];
  int done = 0;
  bool ready = true;
  for (int round = 0; IsOpen() && done < count;) {
    if (ready) {
      const int batch = std::min(kBatch, count - done);
      for (int i = 0; i < batch; ++i) {
        parts[i].iov_base = const_cast<uint8_t*>(packets + size_t(done + i) * packetSize);
        parts[i].iov_len = packetSize;
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
        messages[i].msg_hdr.msg_namelen = sizeof(to);
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
      }
      const int sent = ::sendmmsg(fd_, messages, unsigned(batch), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          Sleep(kSendErrorPauseMs);
          return -1;
        }
      } else {
        done += sent;
        if (sent > 0) round = 0;  // each datagram has the bound of a send of its own
        if (sent == batch) continue;
      }
    }
    if (round == kSendRounds) break;
    ready = WaitFor(fd_, POLLOUT, kSendRoundMs);
    ++round;
  }
  if (done < count) return 0;
  return IsOpen() ? 1 : 0;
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
  // Address reuse only for TCP listeners (a quick restart). On a UDP socket
  // it would let any other process that sets it bind the same port and take
  // the datagrams, logins included.
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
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
