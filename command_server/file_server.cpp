/*
 * Brings the server up and down and routes custom payloads by client id. Start opens the TCP and
 * UDP sides independently and spawns a thread for each that opened, so a false result can still
 * leave one side running until Stop. Stop may run twice, since the destructor calls it again, and
 * the second pass finds nothing left to close.
 */
#include "file_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "udp_peers.h"

namespace ostrel {
namespace {
constexpr int kListenBacklog = 8;
}

FileServer::FileServer() = default;

FileServer::~FileServer() { Stop(); }

bool FileServer::Start(int port) {
  bool tcp_ok = false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // Reuse lets a restart bind while old connections linger in TIME_WAIT.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 && listen(fd, kListenBacklog) == 0) {
      listen_fd_ = fd;
      tcp_ok = true;
    } else {
      SetLastError(errno);
      close(fd);
    }
  } else {
    SetLastError(errno);
  }

  // The UDP side is tried even when the TCP side failed.
  auto udp = std::make_unique<UdpPeers>(*this);
  int error = 0;
  bool udp_ok = udp->Open(port, &error);
  if (!udp_ok) SetLastError(error);

  // Set before the threads start, because the accept loop ends at once when it finds this false.
  if (tcp_ok || udp_ok) running_ = true;
  if (tcp_ok) threads_.Spawn([this] { AcceptLoop(); });
  if (udp_ok) {
    udp_ = std::move(udp);
    threads_.Spawn([this] { udp_->RunReceiveLoop(); });
  }
  return tcp_ok && udp_ok;
}

void FileServer::Stop() {
  running_ = false;
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);  // wakes the accept
  if (udp_) udp_->Wake();
  for (const auto& c : connections_.All()) c->Shutdown();
  // The listening descriptor is closed only after the join; closed earlier, its number could be
  // reused while the accept thread still passed it to accept4.
  threads_.JoinAll();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  if (udp_) udp_->ResetSlots();
  udp_.reset();
}

int FileServer::SendCustom(int client, const void* data, int length) {
  if (client > kUdpIdScale) return udp_ ? udp_->SendCustom(client, data, length) : 0;
  std::shared_ptr<Connection> connection = connections_.Find(client);
  if (!connection) return 0;
  // The frame goes out at full size whatever the payload: 3 bytes cost a 520-byte send, and the
  // caller still gets 3.
  PacketFrame frame = dvr::MakeFileFrame(dvr::kCmdCustom, data, size_t(length));
  return SendToConnection(*connection, &frame, sizeof frame) == int(sizeof frame) ? length : 0;
}

}  // namespace ostrel
