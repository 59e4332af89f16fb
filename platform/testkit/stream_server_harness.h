// Test kit helper for the stream server: starts the server of libCastrel on a
// free loopback port, records the host callbacks, and talks to it with the
// viewer library (Vantorcore) or with raw sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Castrel.h"
#include "live_stream/net_protocol.h"
#include "stream_header.h"
#include "vantorcore.h"

namespace castrel::test {

using castrel::CommandMessage;

inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

inline dvr::SystemHeader Header(int width, int height, int fps = 25) {
  return dvr::BuildSystemHeader(width, height, fps, dvr::kCompressModeZ264, false);
}

// The header as the server stores it: bit 0 of byte 37 set, bit 0 of byte 36
// following the audio word.
inline dvr::SystemHeader Stored(dvr::SystemHeader h) {
  uint8_t* b = reinterpret_cast<uint8_t*>(&h);
  b[37] |= 1;
  if (h.audio5 > 0) b[36] |= 1; else b[36] &= uint8_t(~1);
  return h;
}

inline void WriteHeader(int channel, const dvr::SystemHeader& h) {
  MP4_ServerWriteData(channel, &h, int(sizeof(h)), MP4_SERVER_HEADER, 0);
}

// A frame whose bytes name it: channel, type and number, then a pattern.
inline std::vector<uint8_t> Frame(int channel, int type, int number, size_t length) {
  std::vector<uint8_t> f(length);
  for (size_t i = 0; i < length; ++i) f[i] = uint8_t((i * 31 + size_t(number) * 7 + size_t(type)) & 0xFF);
  if (length >= 4) {
    f[0] = uint8_t(channel);
    f[1] = uint8_t(type);
    f[2] = uint8_t(number);
    f[3] = uint8_t(number >> 8);
  }
  return f;
}

inline void WriteFrame(int channel, int type, const std::vector<uint8_t>& f) {
  MP4_ServerWriteData(channel, f.data(), int(f.size()), type, 0);
}

// ---- Host callbacks ----------------------------------------------------------

struct Recorded {
  std::mutex lock;
  std::vector<std::pair<int, int>> keyFrames;      // channel, subStream
  std::vector<std::vector<int>> subStream;         // channel + six values
  std::vector<int> starts, stops;
  std::vector<int> passwordEx;                     // channels
  int password = 0;
  std::vector<std::string> ipChecks;
  int passwordResult = 0, passwordExResult = 0, ipResult = 0;
};
Recorded& Host();

void __stdcall OnKeyFrame(int channel, int subStream);
void __stdcall OnSubStream(int channel, int on, int div, int fps, int quant, int kbit, int key);
void __stdcall OnStart(int channel);
void __stdcall OnStop(int channel);
int __stdcall OnPassword(char* user, int, char* password, int);
int __stdcall OnPasswordEx(int channel, char* user, int, char* password, int);
int __stdcall OnIpCheck(int channel, char* address);
// Clears what was recorded, unregisters the checks and registers the
// key-frame, sub-stream, start and stop recorders.
void RegisterRecorders();

// ---- Server ---------------------------------------------------------------------

// Starts the server on a random free base port; returns the port, 0 on failure.
uint16_t StartServer(int channels, int clientTimeout = 60);

// ---- Raw sockets -------------------------------------------------------------------

class RawTcp {
 public:
  RawTcp() = default;
  ~RawTcp() { Close(); }
  RawTcp(const RawTcp&) = delete;
  RawTcp& operator=(const RawTcp&) = delete;
  bool Connect(uint16_t port, const char* local = nullptr);
  bool Send(const CommandMessage& m);
  bool SendBytes(const uint8_t* bytes, size_t n);
  // Exactly n bytes within ms; false otherwise.
  bool Receive(uint8_t* out, size_t n, int ms = 2000);
  bool ReceiveMessage(CommandMessage* m, int ms = 2000) { return Receive(m->data(), m->size(), ms); }
  // True when the peer closed the connection within ms.
  bool ClosedByPeer(int ms);
  void Close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class RawUdp {
 public:
  RawUdp() = default;
  ~RawUdp() { Close(); }
  RawUdp(const RawUdp&) = delete;
  RawUdp& operator=(const RawUdp&) = delete;
  bool Open(const char* local = "127.0.0.1", uint16_t port = 0);
  bool SendTo(const CommandMessage& m, uint16_t port, const char* to = "127.0.0.1");
  // One datagram of up to n bytes within ms; its length, or -1.
  int Receive(uint8_t* out, size_t n, int ms = 2000, uint16_t* fromPort = nullptr);
  uint16_t port() const;
  void Close();

 private:
  int fd_ = -1;
};

// Request on an open raw connection; the answer.
bool RawRequest(RawTcp* c, uint8_t connectType, uint8_t channel, uint8_t clientId, castrel::AcceptMsg* accept,
                CommandMessage* raw = nullptr);

// The first message on a raw TCP viewer's data connection.
inline castrel::DataConnectMsg DataConnect(uint8_t channel, uint8_t userIndex, uint8_t clientId,
                                           bool clientHasHead = false) {
  castrel::DataConnectMsg d;
  d.channel = channel;
  d.userIndex = userIndex;
  d.clientId = clientId;
  d.clientHasHead = clientHasHead;
  return d;
}

// A raw viewer's Affirm of its reservation; a UDP one (kind 0) names the
// address and port its stream is to go to.
inline castrel::AffirmMsg Affirm(uint8_t kind, uint8_t channel, uint8_t userIndex, uint8_t clientId,
                                 const char* address, uint16_t udpPort) {
  castrel::AffirmMsg m;
  m.clientId = clientId;
  m.userIndex = userIndex;
  m.channel = channel;
  m.kind = kind;
  std::strncpy(m.addressText, address, castrel::kAddressTextSize);
  m.portWord = kind == castrel::kConnectUdp ? castrel::MakeUdpPortWord(udpPort) : 0;
  return m;
}

// ---- Viewers through Vantorcore -------------------------------------------------------

struct ReceivedUnit {
  int type = 0;
  int sequence = 0;
  bool keepAlive = false;
  std::vector<uint8_t> bytes;
};

class Viewer {
 public:
  Viewer() = default;
  ~Viewer() { Close(); }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Logs in; the accept result (or a VC_ERR_* code).
  int Connect(uint16_t port, uint8_t connectType, uint8_t channel, uint8_t clientId, const char* local = nullptr,
              const std::function<void(VcLoginParams*)>& adjust = nullptr);
  void Close();
  void Abandon();
  VcSession* session() const { return session_; }

  std::vector<ReceivedUnit> Units();
  size_t UnitCount();
  int Headers();
  dvr::SystemHeader LastHeader();
  VcStats Stats();

 private:
  static void OnUnit(void* user, const VcUnit* unit);
  static void OnHeader(void* user, const uint8_t* header);

  VcSession* session_ = nullptr;
  std::mutex lock_;
  std::vector<ReceivedUnit> units_;
  int headers_ = 0;
  dvr::SystemHeader last_{};
};

// Active users of a channel (MP4_ServerGetState), 0 when none.
int ActiveUsers(int channel);
bool WaitForActive(int channel, int count, int ms = 5000);

// Threads of this process.
int ThreadCount();
// The thread count once it has come down to `expected` or after `ms`. A
// joined thread can stay listed for a moment after its join returns, while
// the kernel finishes tearing it down.
int SettledThreadCount(int expected, int ms = 2000);
// True when a TCP or UDP socket can be bound to the loopback port.
bool TcpPortFree(uint16_t port);
bool UdpPortFree(uint16_t port);

}  // namespace castrel::test
