// Sending socket of a channel's multicast group.
#include "base/multicast_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace castrel {

namespace {
// Opens, configures and closes one UDP socket aimed at a multicast group. Join works on a bare
// descriptor and fills the members only when every option was accepted, then hands the descriptor
// to a NetSocket, which Send uses while running_ is set. Stop leaves the group before it closes
// the socket.
constexpr int kSocketBufferBytes = 64000;
}

MulticastSocket::~MulticastSocket() { Stop(); }

bool MulticastSocket::Join(uint16_t localPort, const char* groupText, uint16_t groupPort, int ttl, bool joinGroup,
                           bool loopBack) {
  // Runs before the arguments are checked, so a failed Join also ends the previous membership.
  Stop();
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(groupPort);
  if (!groupText || inet_pton(AF_INET, groupText, &group.sin_addr) != 1) return false;
  uint16_t bound = 0;
  int fd = OpenBoundSocket(SOCK_DGRAM, localPort, nullptr, kSocketBufferBytes, &bound);
  if (fd < 0) return false;
  bool ok = true;
  ip_mreq membership{};
  membership.imr_multiaddr = group.sin_addr;
  membership.imr_interface.s_addr = htonl(INADDR_ANY);
  if (joinGroup) {
    ok = setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) == 0;
  }
  // Clamped because the option takes one byte: 300 becomes 255, where a bare cast would give 44.
  unsigned char ttlByte = static_cast<unsigned char>(ttl < 0 ? 0 : ttl > 255 ? 255 : ttl);
  unsigned char loop = loopBack ? 1 : 0;
  if (ok) ok = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttlByte, sizeof(ttlByte)) == 0;
  if (ok) ok = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop)) == 0;
  if (ok && loopBack) {
    // A test on one host sends through the loopback interface, which needs no
    // route. A socket that cannot be pinned there is refused rather than left
    // to send on the default interface.
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    ok = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo)) == 0;
  }
  // No NetSocket owns the descriptor yet, so it would leak unless closed here.
  if (!ok) {
    ::close(fd);
    return false;
  }
  joined_ = joinGroup;
  // Kept because dropping the membership needs the same group and interface as joining.
  membership_ = membership;
  group_text_ = groupText;
  group_port_ = groupPort;
  local_port_ = bound;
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
  // socket_ stays set after a stop; a second call passes this test, but joined_ prevents a second
  // drop.
  if (!socket_) return;
  if (joined_) {
    setsockopt(socket_->fd(), IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership_, sizeof(membership_));
    joined_ = false;
  }
  socket_->Close();
}

}  // namespace castrel
