// FrameSocket: connect, whole-frame sends with a bounded wait, frame reads.

#include "frame_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ostrelcli {

// Moves fixed 520-byte frames over a TCP socket. ConnectToServer makes the socket with a bounded
// wait and hands the descriptor to its caller, for a FrameSocket to own and close. Send and Read
// each loop until a whole frame has passed or the connection fails, and Shutdown breaks off both
// from another thread.
int ConnectToServer(const char* address, int port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(uint16_t(port));
  if (address == nullptr || port < 1 || port > 65535 || inet_pton(AF_INET, address, &peer.sin_addr) != 1) {
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t error_size = sizeof error;
    // A failed connect also ends the poll, so SO_ERROR decides; poll returns 0 when the time runs
    // out.
    connected = poll(&p, 1, kConnectTimeoutMs) == 1 &&
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_size) == 0 && error == 0;
  }
  // Blocking from here on: reads wait for the server, sends bound their own wait.
  if (!connected || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  // Custom payloads are single small frames that should leave at once.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

FrameSocket::~FrameSocket() {
  if (fd_ >= 0) close(fd_);
}

size_t FrameSocket::Send(const PacketFrame& frame) {
  std::lock_guard<std::mutex> guard(send_mutex_);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&frame);
  size_t sent = 0;
  while (sent < sizeof frame) {
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, kSendTimeoutMs) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;
    // The socket is blocking, so without MSG_DONTWAIT a send with room for 100 bytes would wait to
    // place all 520 and escape the poll's limit.
    const ssize_t n = send(fd_, bytes + sent, sizeof frame - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    sent += size_t(n);
  }
  if (sent < sizeof frame) Shutdown();
  return sent;
}

bool FrameSocket::Read(PacketFrame* frame) {
  auto* bytes = reinterpret_cast<uint8_t*>(frame);
  size_t have = 0;
  while (have < sizeof *frame) {
    const ssize_t n = recv(fd_, bytes + have, sizeof *frame - have, 0);
    if (n < 0 && errno == EINTR) continue;
    // 0 is the peer's orderly close; a frame begun but not finished is given up.
    if (n <= 0) return false;
    have += size_t(n);
  }
  return true;
}

// Shut down but not closed: the descriptor stays valid for a thread still in recv or poll until
// the destructor runs.
void FrameSocket::Shutdown() { shutdown(fd_, SHUT_RDWR); }

}  // namespace ostrelcli
