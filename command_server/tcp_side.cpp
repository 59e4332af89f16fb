// The TCP side of the file server: accepting, the per-connection worker
// (frames, login, keep-alives, uploads, custom payloads) and paced downloads.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "download_reader.h"
#include "file_server.h"
#include "host_callbacks.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "store_paths.h"
#include "upload_file.h"

namespace ostrel {
namespace {

constexpr DWORD kKeepAliveAfterMs = 10000;
// The worker looks at the clock this often while it waits for a frame, so
// the keep-alive follows the process clock (and a test's fake one).
constexpr int kReadSliceMs = 100;
constexpr DWORD kPacingWindowMs = 10;

std::atomic<uint32_t> g_download_rate{1250000};

// The peer's "address:port" for the connect callback; the zero address stands in when the socket
// no longer has a peer to ask about.
std::string PeerText(int fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  char text[64] = "0.0.0.0:0";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    snprintf(text, sizeof text, "%s:%d", address, ntohs(peer.sin_port));
  }
  return text;
}

// Keeps a download to about DownloadRate() bytes a second: after every
// frame, once a 10-ms window has passed, sleeps off what went out too fast.
class Pacer {
 public:
  Pacer() : window_start_(GetTickCount()) {}
  void Sent(size_t bytes) {
    sum_ += bytes;
    DWORD now = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps to zero between the two readings.
    DWORD elapsed = now - window_start_;
    if (elapsed < kPacingWindowMs) return;
    // Whole bytes per millisecond: 1,250,000 gives 1250. A rate below 1000 gives 0, which turns
    // the pacing off.
    uint64_t per_ms = DownloadRate() / 1000;
    // With 26000 bytes sent in 10 ms at 1250 per ms, 12500 were due; the 13500 too many make a
    // sleep of 10 ms, the fraction dropped.
    if (per_ms && sum_ > uint64_t(elapsed) * per_ms) Sleep(DWORD((sum_ - uint64_t(elapsed) * per_ms) / per_ms));
    sum_ = 0;
    // Read again after the sleep, so the time slept is not counted as credit for the next window.
    window_start_ = GetTickCount();
  }

 private:
  uint64_t sum_ = 0;
  DWORD window_start_;
};

}  // namespace

void SetDownloadRate(uint32_t bytes_per_second) { g_download_rate = bytes_per_second; }
uint32_t DownloadRate() { return g_download_rate.load(); }

FileRequest MakeFileRequest(int client, const uint8_t* payload) {
  FileRequest r;
  r.client = client;
  // Copies 264 bytes whatever length the frame declared, so the source must hold that many. The
  // copy is what lets the worker reuse its frame buffer while the download thread runs.
  memcpy(r.payload, payload, sizeof r.payload);
  return r;
}

int FileServer::SendToConnection(Connection& connection, const void* data, int length) {
  int sent = connection.Send(data, size_t(length));
  // Runs on the sending thread, which may be a worker, a download or the host's own call; a
  // partial or failed send is not reported.
  if (sent == length) NotifySent(connection.id(), data, length);
  return sent;
}

void FileServer::AcceptLoop() {
  while (running_) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listening socket was shut down at stop
    }
    // A client accepted just as the stop began is closed here, before it gets a table entry or a
    // worker.
    if (!running_) {
      close(fd);
      return;
    }
    auto connection = std::make_shared<Connection>(fd);
    // Added before the worker starts, so the host can already send to the id from inside its
    // connect callback.
    connections_.Add(connection);
    threads_.Spawn([this, connection] { ServeConnection(connection); });
  }
}

// Runs one client from connect to disconnect on its own thread: it gathers bytes into whole
// frames, acts on each, and fills silence with keep-alives. The upload in progress is local to
// this loop, so a client has at most one. Clearing good leaves the loop, and every way out passes
// through the same ending.
void FileServer::ServeConnection(const std::shared_ptr<Connection>& connection) {
  const int id = connection->id();
  NotifyConnect(id, PeerText(connection->fd()).c_str());

  UploadFile upload;
  PacketFrame frame;
  size_t have = 0;
  DWORD quiet_since = GetTickCount();
  bool good = true;
  while (good && running_ && connection->good()) {
    pollfd r{connection->fd(), POLLIN, 0};
    int ready = poll(&r, 1, kReadSliceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) {
      // Received bytes and keep-alives restart this clock, but frames sent by a download do not,
      // so a client that only listens still gets a keep-alive about every 10 s.
      if (GetTickCount() - quiet_since < kKeepAliveAfterMs) continue;
      PacketFrame keep_alive = dvr::MakeFileFrame(dvr::kCmdKeepAlive);
      if (SendToConnection(*connection, &keep_alive, sizeof keep_alive) != int(sizeof keep_alive)) break;
      quiet_since = GetTickCount();
      continue;
    }
    // Asks only for the rest of the current frame, so bytes of the next one stay in the socket. If
    // 300 of 520 bytes arrive, the next call asks for 220.
    ssize_t n = recv(connection->fd(), reinterpret_cast<uint8_t*>(&frame) + have, sizeof frame - have, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    quiet_since = GetTickCount();
    have += size_t(n);
    if (have < sizeof frame) continue;
    have = 0;

    // The cast turns a negative length into a very large one, so this single test refuses it too.
    if (uint32_t(frame.length) > dvr::kFileFrameLengthLimit) break;
    NotifyReceive(id, frame);
    const size_t length = dvr::UsableLength(frame.length);
    switch (frame.command) {
      case dvr::kCmdFileRequest: {
        FileRequest request = MakeFileRequest(id, frame.payload);
        // A thread of its own lets the worker go on reading while the file is sent; the captured
        // pointer keeps the connection alive for it.
        threads_.Spawn([this, connection, request] { SendFileTcp(connection, request); });
        break;
      }
      case dvr::kCmdUploadOpen: {
        // An open request during an upload is ignored, and the first upload goes on.
        if (upload.open()) break;
        char path[dvr::kRequestPathMax + 1];
        good = dvr::RequestPath(frame.payload, length, path, sizeof path) && upload.Create(path);
        break;
      }
      case dvr::kCmdFileData:
        // Data without an open upload ends the connection, whereas a stray end frame below is
        // simply ignored.
        good = upload.open() && upload.Append(frame.payload, length);
        break;
      case dvr::kCmdFileEnd:
        if (upload.open()) good = upload.Close();
        break;
      case dvr::kCmdUploadEndClose:
        // As 111; a closed upload ends the connection too, and so does a failed one.
        if (upload.open()) {
          upload.Close();
          good = false;
        }
        break;
      case dvr::kCmdLogin: {
        LoginPayload login;
        memcpy(&login, frame.payload, sizeof login);
        int verdict = 0;
        if (!Verify(login, &verdict)) break;
        PacketFrame reply = dvr::MakeFileIntFrame(dvr::kCmdLoginReply, verdict);
        good = SendToConnection(*connection, &reply, sizeof reply) == int(sizeof reply);
        break;
      }
      case dvr::kCmdCustom:
        NotifyCustom(id, frame.payload, int(length));
        break;
      default:
        break;
    }
  }

  upload.Close();
  // Out of the table first, so the host can no longer reach this id once it hears of the
  // disconnect. The descriptor is still held here, so no new client can get the same id before
  // that callback returns. The shutdown then makes the sends of downloads still running fail.
  connections_.Remove(connection.get());
  NotifyDisconnect(id);
  connection->Shutdown();
}

void FileServer::SendFileTcp(const std::shared_ptr<Connection>& connection, const FileRequest& request) {
  char path[dvr::kRequestPathMax + 1];
  DownloadOpen opened;
  // When no path can be taken from the payload, opened keeps its defaults and the refusal carries
  // -1.
  if (dvr::RequestPath(request.payload, sizeof request.payload, path, sizeof path)) opened = OpenDownload(path);
  if (opened.fd < 0) {
    PacketFrame refused = dvr::MakeFileIntFrame(dvr::kCmdFileError, opened.error_code);
    SendToConnection(*connection, &refused, sizeof refused);
    return;
  }
  // The reader owns the descriptor from here on, so each return below closes the file.
  DownloadReader reader(opened.fd);
  uint32_t size = 0xFFFFFFFFu;
  if (!reader.Size(&size)) {
    SetLastError(errno);
    // A size that cannot be read does not stop the download: the header carries 0xFFFFFFFF and the
    // data follows.
    size = 0xFFFFFFFFu;
  }
  FileInfoPayload info = MakeFileInfo(size, path);
  PacketFrame header = dvr::MakeFileFrame(dvr::kCmdFileInfo, &info, sizeof info);
  if (SendToConnection(*connection, &header, sizeof header) != int(sizeof header)) return;

  Pacer pacer;
  while (running_) {
    const uint8_t* piece = nullptr;
    int n = reader.NextPiece(&piece);
    if (n < 0) return;  // a read error ends the transfer without 111
    // An empty file thus gets its info frame followed directly by the end frame.
    PacketFrame frame = n == 0 ? dvr::MakeFileFrame(dvr::kCmdFileEnd)
                               : dvr::MakeFileFrame(dvr::kCmdFileData, piece, size_t(n));
    if (SendToConnection(*connection, &frame, sizeof frame) != int(sizeof frame)) return;
    if (n == 0) return;
    // Whole frames are counted, not file bytes: at 1,250,000 a second, 512 of every 520 bytes are
    // data, or about 1,230,000.
    pacer.Sent(sizeof frame);
  }
}

}  // namespace ostrel
