// A small client of the command and file protocol for the server's tests,
// written from the protocol: TCP frames of 520 bytes, UDP datagrams, and
// the host callbacks recorded for the tests to look at.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Ostrel.h"
#include "command_frame.h"
#include "free_port.h"

namespace ostrel::test {

inline sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A request frame with four zero bytes and then the path, where the server looks for it. The
// declared length counts the closing zero: "D:\a" gives 4 + 4 + 1 = 9.
inline PacketFrame PathFrame(int32_t command, const std::string& path) {
  uint8_t payload[4 + 260] = {};
  memcpy(payload + 4, path.data(), std::min<size_t>(path.size(), 259));
  return dvr::MakeFileFrame(command, payload, 4 + path.size() + 1);
}

class TcpClient {
 public:
  explicit TcpClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    // The kernel completes the connection from the listen queue, so true here does not mean that
    // the server has accepted it yet.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TcpClient() { close(fd_); }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool SendBytes(const void* data, size_t n) {
    // MSG_NOSIGNAL turns a write to a closed connection into a false result; without it SIGPIPE
    // would end the test program. A partial send counts as a failure too.
    return send(fd_, data, n, MSG_NOSIGNAL) == ssize_t(n);
  }
  bool Send(const PacketFrame& f) { return SendBytes(&f, sizeof f); }

  // The next whole frame; false on a time-out or when the server closed.
  bool Read(PacketFrame* f, int timeout_ms = 5000) {
    size_t have = 0;
    auto* p = reinterpret_cast<uint8_t*>(f);
    while (have < sizeof *f) {
      pollfd r{fd_, POLLIN, 0};
      // The time-out applies to each wait, not to the whole frame, so a frame that trickles in may
      // take longer. On false the frame may be partly filled.
      if (poll(&r, 1, timeout_ms) <= 0) return false;
      ssize_t n = recv(fd_, p + have, sizeof *f - have, 0);
      if (n <= 0) return false;
      have += size_t(n);
    }
    return true;
  }
  // True when the server closed the connection within the time.
  bool ClosedByServer(int timeout_ms = 5000) {
    PacketFrame f;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
      pollfd r{fd_, POLLIN, 0};
      // Short waits let the loop look at its deadline. Frames that arrive meanwhile are read and
      // dropped, so nothing sent before the close can be checked after this call.
      if (poll(&r, 1, 100) <= 0) continue;
      ssize_t n = recv(fd_, &f, sizeof f, 0);
      // Both an orderly close (0) and a reset (-1) count as closed.
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class UdpClient {
 public:
  explicit UdpClient(int port) : server_(Loopback(port)) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    // Port 0 lets the kernel pick a free port, so each client has its own address before it sends
    // anything.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~UdpClient() { close(fd_); }

  bool SendBytes(const void* data, size_t n) {
    return sendto(fd_, data, n, 0, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) == ssize_t(n);
  }
  // A smaller n sends only the start of the frame, for datagrams that leave out unused payload.
  bool Send(const PacketFrame& f, size_t n = sizeof(PacketFrame)) { return SendBytes(&f, n); }
  bool SendCommand(int32_t command) {
    PacketFrame f = dvr::MakeFileFrame(command);
    // The 8 bytes are what a 520-byte frame has besides its 512 of payload.
    return Send(f, 8);
  }
  // The next datagram (its size, 0 on a time-out), padded into a frame.
  size_t Read(PacketFrame* f, int timeout_ms = 5000) {
    // Cleared first, so after a short datagram the rest of the frame reads as zeros and not as
    // remains of an earlier one.
    memset(f, 0, sizeof *f);
    pollfd r{fd_, POLLIN, 0};
    if (poll(&r, 1, timeout_ms) <= 0) return 0;
    ssize_t n = recv(fd_, f, sizeof *f, 0);
    return n > 0 ? size_t(n) : 0;
  }

 private:
  int fd_ = -1;
  sockaddr_in server_;
};

// What the host callbacks saw.
struct HostLog {
  // Guards the vectors below, which the callbacks fill from server threads while a test looks at
  // them.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> connects;
  std::vector<std::string> connect_texts;
  std::vector<int> disconnects;
  std::vector<int> receives;        // commands of received frames
  std::vector<std::string> customs; // custom payloads
  std::vector<int> custom_clients;
  std::vector<int> sends;            // lengths of complete sends
  // The verdict that the login reply carries. OnVerify reads it without the lock, so a test should
  // set it before a client logs in.
  int verify_result = 7;

  // One log for the process, because the callbacks are plain functions with no argument that could
  // lead them to a test's own object.
  static HostLog& Get() {
    static HostLog log;
    return log;
  }
  template <typename Pred>
  bool WaitFor(Pred pred, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before the first wait, so an event that has already happened is not
    // missed. It runs with the mutex held and must not lock it again.
    return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(*this); });
  }
};

inline void __stdcall OnConnect(int client, const char* text, int) {
  HostLog& l = HostLog::Get();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.connects.push_back(client);
  l.connect_texts.push_back(text ? text : "");
  l.changed.notify_all();
}
inline void __stdcall OnDisconnect(int client, const char*, int) {
  HostLog& l = HostLog::Get();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.disconnects.push_back(client);
  l.changed.notify_all();
}
inline void __stdcall OnReceive(int, const PacketFrame* f, int length) {
  HostLog& l = HostLog::Get();
  std::lock_guard<std::mutex> lock(l.mutex);
  // A frame of the wrong size is logged as -1, so it cannot pass for the command a test expects.
  l.receives.push_back(length == 520 ? f->command : -1);
  l.changed.notify_all();
}
inline void __stdcall OnSend(int, const void*, int length) {
  HostLog& l = HostLog::Get();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.sends.push_back(length);
  l.changed.notify_all();
}
inline int __stdcall OnVerify(const char*, int, const char*, int) { return HostLog::Get().verify_result; }
inline void __stdcall OnCustom(int client, const void* payload, int length) {
  HostLog& l = HostLog::Get();
  std::lock_guard<std::mutex> lock(l.mutex);
  // Built with an explicit length, so zero bytes inside the payload are kept.
  l.customs.emplace_back(static_cast<const char*>(payload), size_t(length));
  // Pushed under the same lock as the payload, so equal indexes in the two vectors belong to one
  // call.
  l.custom_clients.push_back(client);
  l.changed.notify_all();
}

// Call this before a client connects, or its connect goes unrecorded. The callbacks stay set when
// a server stops and serve the next one as well.
inline void InstallHostCallbacks() {
  ZR_SetTCPServerOnClientConnectCallback(OnConnect);
  ZR_SetTCPServerOnClientDisconnectCallback(OnDisconnect);
  ZR_SetTCPServerReciveCallback(OnReceive);
  ZR_SetTCPServerSendCallback(OnSend);
  ZR_SetTCPServerVerifyCallBack(OnVerify);
  ZR_SetTCPServerCustomReceiveCallBack(OnCustom);
}

// Writes `size` bytes of a counting pattern to `path`; returns the bytes.
inline std::string PatternFile(const std::string& path, size_t size) {
  std::string data(size, '\0');
  // i * 7 alone repeats every 256 bytes, which would make all 512-byte pieces alike. The i / 511
  // term shifts them: byte 0 is 0 and byte 512 is (3584 + 1) & 0xFF = 1, so a lost or swapped
  // piece shows up.
  for (size_t i = 0; i < size; ++i) data[i] = char((i * 7 + i / 511) & 0xFF);
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  return data;
}

}  // namespace ostrel::test
