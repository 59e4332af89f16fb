/*
 * Finds a port by letting the kernel pick one for a TCP socket on loopback, then binding a UDP
 * socket to the same number. Both sockets are closed before the number is returned, so nothing
 * reserves it; the retrying function therefore draws a new port for each attempt to start.
 */
#include "free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dvr::testkit {

int FreeLoopbackPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroing leaves the port at 0, which asks the kernel to choose one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    // The kernel chose a free TCP port; it must be free for UDP too.
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool free = bound && bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // TCP stays bound until UDP has been tried, so the number cannot be lost between the two
    // checks.
    close(tcp);
    close(udp);
    if (free) return ntohs(address.sin_port);
  }
  return 0;
}

int StartOnFreePort(const std::function<bool(int port)>& start) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = FreeLoopbackPort();
    if (port != 0 && start(port)) return port;
  }
  return 0;
}

}  // namespace dvr::testkit
