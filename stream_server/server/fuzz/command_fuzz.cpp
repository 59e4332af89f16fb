// libFuzzer target: arbitrary bytes through the live-stream protocol's
// decoding and through the server's command dispatch on both command
// transports (TCP connections and UDP datagrams), the TCP message framing,
// the data-connection handshake and the host's writes, with the host's
// password and address checks answering every way.
//
// One server object runs for the whole fuzzing session (on a loopback port,
// multicast pinned to loopback, the fake clock on); each input starts with
// its channels reset. An input is a sequence of records, each led by an
// operation byte:
//   0 conn msg[128]        a command on TCP command connection conn (0..3)
//   1 src port msg[128]    a command datagram from 127.0.0.(1 + src % 4)
//   2 conn n bytes[n]      n bytes into conn's message framing
//   3 src msg[128]         a new data connection that sends msg and closes
//   4 ch type n0 n1 bytes  a host write of n bytes (type 16: header)
//   5 mode                 how the host's checks answer (bits 0-1 password,
//                          bit 2 which password check, bits 3-4 address)
//   6 n                    the clock moves on n * 100 ms
//   7 what ch              host calls: reset, buffer count, group, state
// Short records are zero-padded. Every message is also decoded by every
// parser, whose canonical form must be stable: Build(Parse(m)) parses to
// the same bytes again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Castrel.h"
#include "live_stream/net_protocol.h"
#include "platform/clock.h"
#include "server/multicast_loopback.h"
#include "server/net_server.h"

using namespace castrel;

namespace {

constexpr int kChannels = 2;
constexpr int kConnections = 4;

// ---- Host callbacks, answering as the input says ----------------------------------

std::atomic<int> gMode{0};

int Verdict(int bits) { return bits == 1 ? -1 : bits == 2 ? 1 : 0; }

int __stdcall Password(char* user, int userLength, char* password, int passwordLength) {
  if (strnlen(user, size_t(userLength) + 1) > size_t(userLength) ||
      strnlen(password, size_t(passwordLength) + 1) > size_t(passwordLength))
    std::abort();  // the server hands over terminated fields of the given size
  return Verdict(gMode & 3);
}
int __stdcall PasswordEx(int channel, char* user, int userLength, char* password, int passwordLength) {
  if (channel < 0 || channel >= kChannels) std::abort();
  return Password(user, userLength, password, passwordLength);
}
int __stdcall IpCheck(int channel, char* address) {
  if (channel < 0 || channel >= kChannels || strnlen(address, kAddressTextSize + 1) > kAddressTextSize)
    std::abort();
  return Verdict((gMode >> 3) & 3);
}
void __stdcall KeyFrame(int channel, int subStream) {
  if (channel < 0 || channel >= kChannels || subStream < 0 || subStream > 1) std::abort();
}
void __stdcall SubStream(int channel, int, int, int, int, int, int) {
  if (channel < 0 || channel >= kChannels) std::abort();
}
void __stdcall ChannelEvent(int channel) {
  if (channel < 0 || channel >= kChannels) std::abort();
}

void ApplyMode(NetServer* server, int mode) {
  gMode = mode;
  const bool checks = (mode & 3) != 0;
  server->passwordCallback = checks && !(mode & 4) ? Password : nullptr;
  server->passwordExCallback = checks && (mode & 4) ? PasswordEx : nullptr;
  server->ipCheckCallback = ((mode >> 3) & 3) != 0 ? IpCheck : nullptr;
}

// ---- Decoding --------------------------------------------------------------------

template <typename Msg, typename Parse, typename Build>
void CheckCanonical(const uint8_t* m, Parse parse, Build build) {
  Msg first;
  if (!parse(m, kCommandSize, &first)) return;
  const CommandMessage once = build(first);
  Msg second;
  if (!parse(once.data(), once.size(), &second)) std::abort();
  const CommandMessage twice = build(second);
  if (once != twice) std::abort();
}

void Decode(const uint8_t* m) {
  CheckCanonical<RequestMsg>(m, ParseRequest, BuildRequest);
  CheckCanonical<AffirmMsg>(m, ParseAffirm, BuildAffirm);
  CheckCanonical<DataConnectMsg>(m, ParseDataConnect, BuildDataConnect);
  CheckCanonical<ExitMsg>(m, ParseExit, BuildExit);
  CheckCanonical<ClientStatusMsg>(m, ParseClientStatus, BuildClientStatus);
  CheckCanonical<SendStopMsg>(m, ParseSendStop, BuildSendStop);
  CheckCanonical<PauseResumeAllMsg>(m, ParsePauseResumeAll, BuildPauseResumeAll);
  CheckCanonical<AcceptMsg>(m, ParseAccept, BuildAccept);
  CheckCanonical<StreamHeadMsg>(m, ParseStreamHead, BuildStreamHead);
  uint32_t count = 0;
  ParseChannelCountAnswer(m, kCommandSize, &count);
  PauseResumeAllMsg p;
  if (ParsePauseResumeAll(m, kCommandSize, &p) && p.count > kMaxPauseEntries) std::abort();
  ClientStatusMsg s;
  if (ParseClientStatus(m, kCommandSize, &s) && (s.LostEntries() < 0 || s.LostEntries() > kMaxLostEntries))
    std::abort();
}

void DecodeBytes(const uint8_t* bytes, size_t n) {
  PacketHeader h;
  const uint8_t* payload = nullptr;
  if (ParseDataPacket(bytes, n, &h, &payload)) {
    if (h.payloadLength == 0 || h.payloadLength > kPacketPayload || payload != bytes + kPacketHeaderSize) std::abort();
  }
  for (bool counter : {false, true}) {
    VideoUnitView v;
    if (ParseVideoUnit(bytes, n, counter, &v) && (v.framePart != bytes || v.framePartLength > n)) std::abort();
  }
  const int packets = PacketCountFor(n);
  if (packets > 0) {
    size_t total = 0;
    for (int i = 0; i < packets; ++i) total += PacketPayloadFor(n, i);
    if (total != n) std::abort();
  }
}

// ---- The server and its peers ----------------------------------------------------------

// A socket pair: the server's end as a connection, the peer's end to drain.
struct Peer {
  ConnectionPtr connection;
  int fd = -1;
  ~Peer() {
    if (fd >= 0) ::close(fd);
  }
  void Drain() const {
    uint8_t b[8192];
    while (fd >= 0 && ::recv(fd, b, sizeof(b), MSG_DONTWAIT) > 0) {
    }
  }
};

sockaddr_in Address(int src, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(0x7F000001u + uint32_t(src % 4));
  return a;
}

std::unique_ptr<Peer> MakePeer(int src) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  auto p = std::make_unique<Peer>();
  static uint32_t generation = 0;
  p->connection = std::make_shared<Connection>(-1, ++generation,
                                               std::make_shared<NetSocket>(fds[0], NetSocket::kTcp, Address(src, 40000)));
  p->fd = fds[1];
  ::fcntl(p->fd, F_SETFL, O_NONBLOCK);
  return p;
}

struct World {
  NetServer server;
  std::unique_ptr<Peer> commands[kConnections];
  std::vector<std::unique_ptr<Peer>> data;  // data connections that may carry a stream

  World() {
    DvrClockUseFake(TRUE);
    DvrClockSetTicks(1000000);
    SetMulticastThroughLoopback(true);
    server.keyFrameRequestCallback = KeyFrame;
    server.subStreamCallback = SubStream;
    server.channelStartCallback = ChannelEvent;
    server.channelStopCallback = ChannelEvent;
    for (int attempt = 0; attempt < 50; ++attempt) {
      server.SetNetPort(uint16_t(30000 + (uint32_t(getpid()) * 7 + uint32_t(attempt) * 97) % 30000), 6050);
      if (server.Start(kChannels, 11)) break;
    }
    if (!server.started()) std::abort();
  }

  void NewInput() {
    for (int c = 0; c < kChannels; ++c) server.ResetChannel(c);
    for (int i = 0; i < kConnections; ++i) commands[i] = MakePeer(i);
    data.clear();
    ApplyMode(&server, 0);
    const dvr::SystemHeader h = dvr::BuildSystemHeader(352, 288, 25, dvr::kCompressModeZ264, false);
    Write(0, reinterpret_cast<const uint8_t*>(&h), sizeof(h), MP4_SERVER_HEADER);
  }

  Peer* Command(int k) {
    std::unique_ptr<Peer>& p = commands[k % kConnections];
    // A connection the server closed (its answers overflowed) is replaced.
    if (!p->connection->attached()) p = MakePeer(k % kConnections);
    return p.get();
  }

  void Write(int channel, const uint8_t* bytes, size_t n, int type) {
    std::vector<PendingSend> pending;
    server.Write(channel, bytes, n, type, &pending);
    for (const PendingSend& s : pending) s.connection->QueueMessage(s.message.data(), s.message.size());
  }

  void DrainAll() {
    for (auto& p : commands) p->Drain();
    for (auto& p : data) p->Drain();
  }
};

World& TheWorld() {
  static World* world = new World();  // lives to the end of the process
  return *world;
}

// Reads a record's fixed part, zero-padded past the end of the input.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  void Bytes(uint8_t* out, size_t n) {
    if (n == 0) return;
    size_t k = at < size ? std::min(n, size - at) : 0;
    std::memcpy(out, data + at, k);
    std::memset(out + k, 0, n - k);
    at += k;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = TheWorld();
  w.NewInput();
  DecodeBytes(data, size);
  Reader in{data, size};
  int steps = 0;
  while (!in.done() && steps++ < 64) {
    const uint8_t op = in.Byte() % 8;
    switch (op) {
      case 0: {
        Peer* p = w.Command(in.Byte());
        QueuedCommand c;
        c.connection = p->connection;
        in.Bytes(c.message.data(), kCommandSize);
        Decode(c.message.data());
        w.server.HandleCommand(c);
        break;
      }
      case 1: {
        const int src = in.Byte();
        const uint16_t port = uint16_t(40000 + in.Byte());
        QueuedCommand c;
        c.source = Address(src, port);
        c.hasSource = true;
        in.Bytes(c.message.data(), kCommandSize);
        Decode(c.message.data());
        w.server.HandleCommand(c);
        break;
      }
      case 2: {
        Peer* p = w.Command(in.Byte());
        uint8_t bytes[256];
        const size_t n = in.Byte();
        in.Bytes(bytes, n);
        size_t at = 0;
        while (at < n) {
          size_t used = 0;
          CommandMessage m;
          if (p->connection->AddBytes(bytes + at, n - at, &used, &m)) {
            QueuedCommand c;
            c.connection = p->connection;
            c.message = m;
            w.server.HandleCommand(c);
          }
          if (used == 0) std::abort();
          at += used;
        }
        break;
      }
      case 3: {
        auto p = MakePeer(in.Byte());
        uint8_t m[kCommandSize];
        in.Bytes(m, sizeof(m));
        Decode(m);
        if (::send(p->fd, m, sizeof(m), MSG_NOSIGNAL) != ssize_t(sizeof(m))) std::abort();
        w.server.HandleDataConnection(p->connection);
        if (w.data.size() >= 8) w.data.erase(w.data.begin());
        w.data.push_back(std::move(p));
        break;
      }
      case 4: {
        const int channel = in.Byte() % (kChannels + 1);  // one past the last, too
        const int type = in.Byte() % 18;
        size_t n = in.Byte();
        n |= size_t(in.Byte() & 0x1F) << 8;
        std::vector<uint8_t> bytes(n);
        in.Bytes(bytes.data(), n);
        DecodeBytes(bytes.data(), n);
        w.Write(channel, bytes.data(), n, type);
        break;
      }
      case 5:
        ApplyMode(&w.server, in.Byte());
        break;
      case 6:
        DvrClockAdvance(DWORD(in.Byte()) * 100u);
        break;
      case 7: {
        const uint8_t what = in.Byte();
        const int channel = in.Byte() % (kChannels + 1);
        switch (what % 4) {
          case 0: w.server.ResetChannel(channel); break;
          case 1: w.server.SetBufferCount(channel, 2 + what / 4); break;
          case 2: w.server.CastGroup(what & 4, channel, "234.5.6.7", 40000 + channel); break;
          default: {
            const int users = w.server.ActiveUsers(channel);
            if (users < 0 || users > kChannels * UserList::kSlots * 101) std::abort();
          }
        }
        break;
      }
    }
    w.DrainAll();
  }
  return 0;
}
