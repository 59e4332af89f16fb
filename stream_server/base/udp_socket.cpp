// UDP socket with a receive thread that hands on whole 128-byte datagrams.
#include "base/udp_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "live_stream/net_protocol.h"
#include "live_stream/wire.h"

namespace castrel {

namespace {
constexpr int kReceivePollMs = 5;
// Larger than a valid message on purpose: a 200-byte datagram returns 200 and fails the size
// check, whereas a 128-byte buffer would truncate it to 128 and let it pass.
constexpr size_t kDatagramMax = 2048;
}  // namespace

UdpSocket::~UdpSocket() { Stop(); }

bool UdpSocket::Open(uint16_t localPort, const char* peerText, uint16_t peerPortNet, const char* bindAddress) {
  // Joins any earlier thread first, as assigning to a joinable std::thread terminates the program.
  // A failed Open therefore still ends the previous session.
  Stop();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = peerPortNet;
  if (!peerText || inet_pton(AF_INET, peerText, &peer.sin_addr) != 1) return false;
  int fd = OpenBoundSocket(SOCK_DGRAM, localPort, bindAddress, kSocketBufferBytes, &local_port_);
  if (fd < 0) return false;
  socket_ = std::make_shared<NetSocket>(fd, NetSocket::kUdp, peer);
  // Must precede the thread start, or ReceiveLoop could see false and exit at once.
  running_ = true;
  thread_ = std::thread(&UdpSocket::ReceiveLoop, this);
  return true;
}

void UdpSocket::ReceiveLoop() {
  uint8_t datagram[kDatagramMax];
  const int fd = socket_->fd();
  while (running_) {
    pollfd p{fd, POLLIN, 0};
    // Timeout and error both return to the running_ test, so an idle loop notices Stop within
    // about 5 ms.
    if (poll(&p, 1, kReceivePollMs) <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    // Readiness can prove false after poll; MSG_DONTWAIT then yields -1, dropped by the size
    // check, instead of blocking Stop's join.
    ssize_t r = ::recvfrom(fd, datagram, sizeof(datagram), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    // One datagram is one message; anything but 128 bytes is not one of ours.
    if (r != ssize_t(kCommandSize)) continue;
    if (callback_) {
      if (!callback_(datagram, kCommandSize, from)) break;
    } else if (wire::Get32(datagram) == kCmdAffirm) {
      break;
    }
  }
  // When the loop ends itself, sends are refused from here on, but the descriptor stays open until
  // Stop.
  running_ = false;
}

bool UdpSocket::SendTo(const void* bytes, size_t n, const sockaddr_in& to) {
  if (!socket_ || !running_) return false;
  return socket_->BlockingSendTo(bytes, n, to) == 1;
}

bool UdpSocket::SendNowTo(const void* bytes, size_t n, const sockaddr_in& to) {
  if (!socket_ || !running_) return false;
  return ::sendto(socket_->fd(), bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                  sizeof(to)) == ssize_t(n);
}

bool UdpSocket::Send(const void* bytes, size_t n) {
  if (!socket_ || !running_) return false;
  return socket_->BlockingSend(bytes, n) == 1;
}

void UdpSocket::Stop() {
  running_ = false;
  // Joining before Close keeps the loop's copied descriptor valid while it runs.
  if (thread_.joinable()) thread_.join();
  if (socket_) socket_->Close();
}

}  // namespace castrel
