/*
 * Carries one HTTP request and its reply over a short-lived TCP connection, and sends single UDP
 * datagrams. HttpExchange runs connect, send and receive in turn on a non-blocking socket, with
 * poll limiting each wait so that a silent router cannot hang the caller. It then sorts the reply
 * into success, router error or no reply, and records a router's error number in the shared state.
 */
#include "core/http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "Natwell.h"
#include "core/state.h"
#include "core/text.h"

namespace natwell {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as "wait forever": a deadline passed 5 ms
// ago gives 0, not -5.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Non-blocking connect, bounded by kConnectTimeoutMs.
bool ConnectBounded(int fd, const sockaddr_in& to) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  // After EINTR the connection attempt goes on in the background, so it is awaited just like
  // EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, RemainingMs(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A failed connect also makes the socket writable, so SO_ERROR decides whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    return true;
  }
}

// Sends all of the request, looping over partial sends; bounded in time.
bool SendAll(int fd, std::string_view data) {
  auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
    // that could end the process.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool SocketHasError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0;
}

}  // namespace

// The host must be a dotted IPv4 address, as no name lookup is done. A bad address, an oversized
// request, a failed connect and a silent peer all end as NATWELL_E_NO_REPLY.
int32_t HttpExchange(const std::string& host, int port, std::string_view request, std::string* reply) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return NATWELL_E_SOCKET;

  std::string received;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  bool addressOk = port > 0 && port <= 65535 && inet_pton(AF_INET, host.c_str(), &to.sin_addr) == 1;
  // A request that would not fit is not sent cut short.
  if (addressOk && request.size() <= kMaxMessage && ConnectBounded(fd, to) && SendAll(fd, request)) {
    char chunk[kMaxMessage];
    for (int wait = 0; wait < kReplyWaits && received.size() < kMaxMessage; ++wait) {
      pollfd p{fd, POLLIN, 0};
      int n = poll(&p, 1, kReplyWaitMs);
      if (n < 0 && errno == EINTR) continue;
      // One quiet wait ends the reading, and whatever has arrived by then is judged as the reply.
      if (n <= 0) break;
      if ((p.revents & POLLERR) || SocketHasError(fd)) {
        // Data that arrived before the error is still read.
        if (!(p.revents & POLLIN)) break;
      }
      ssize_t got = recv(fd, chunk, kMaxMessage - received.size(), 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Zero means the peer closed the connection, which also ends the reply.
      if (got <= 0) break;
      received.append(chunk, static_cast<size_t>(got));
      if (IsHttpReplyComplete(received)) break;
    }
  }
  close(fd);

  if (received.empty()) return NATWELL_E_NO_REPLY;
  // The reply is handled as text: it ends at its first NUL.
  size_t nul = received.find('\0');
  if (nul != std::string::npos) received.resize(nul);
  // Filled before the status is judged, so the caller gets the text of an error reply too.
  if (reply) *reply = received;
  if (IsHttpSuccess(received)) return 0;
  std::string code = XmlElementText(received, "errorCode");
  // -1 marks an error reply that carries no errorCode element.
  State().lastRouterError = code.empty() ? -1 : ParseInt(code);
  return NATWELL_E_ROUTER;
}

// The address is in network order but the port in host order. True means the whole text was handed
// to the network stack, not that it arrived.
bool SendDatagram(int socket, in_addr_t address, uint16_t port, std::string_view text) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  ssize_t n = sendto(socket, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return n == static_cast<ssize_t>(text.size());
}

}  // namespace natwell
