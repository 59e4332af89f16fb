// Sending socket of a channel's multicast group.
#include "base/multicast_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace castrel {

namespace {
constexpr int kSocketBufferBytes = 64000;
}

MulticastSocket::~MulticastSocket() { Stop(); }

bool MulticastSocket::Join(uint16_t localPort, const char* groupText, uint16_t groupPort, int ttl, bool joinGroup,
                           bool loopBack) {
  Stop();
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(groupPort);
  if (!groupText || inet_pton(AF_INET, groupText, &group.sin_addr) != 1) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  int buf = kSocketBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof(buf));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(localPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof(local);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
  ip_mreq membership{};
  membership.imr_multiaddr = group.sin_addr;
  membership.imr_interface.s_addr = htonl(INADDR_ANY);
  if (ok && joinGroup) {
    ok = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) == 0;
  }
  unsigned char ttlByte = static_cast<unsigned char>(ttl < 0 ? 0 : ttl > 255 ? 255 : ttl);
  unsigned char loop = loopBack ? 1 : 0;
  if (ok) ok = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttlByte, sizeof(ttlByte)) == 0;
  if (ok) ok = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) == 0;
  if (ok && loopBack) {
    // A test on one host sends through the loopback interface, which needs no route.
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo));
  }
  if (!ok) {
    ::close(fd);
    return false;
  }
  joined_ = joinGroup;
  membership_ = membership;
  groupText_ = groupText;
  groupPort_ = groupPort;
  localPort_ = ntohs(local.sin_port);
  socket_ = std::make_shared<NetSocket>(fd, NetSocket::kUdp, group);
  running_ = true;
  return true;
}

bool MulticastSocket::Send(const void* bytes, size_t n) {
  if (!socket_ || !running_) return false;
  return socket_->BlockingSend(bytes, n) == 1;
}

void MulticastSocket::Stop() {
  running_ = false;
  if (!socket_) return;
  if (joined_) {
    setsockopt(socket_->fd(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership_, sizeof(membership_));
    joined_ = false;
  }
  socket_->Close();
}

}  // namespace castrel
