// Live-stream server cost and throughput on loopback, in one run.
//
// Server runs: the server (libCastrel) runs in this process and its TCP
// viewers (libVantorcore) in a child process, so the CPU time of this
// process is the server's, plus the writer threads that stand in for the
// encoder's reader threads (their own CPU time is printed beside it). Every
// viewer counts the frames it gets and checks each one byte for byte and in
// order; the counts sit in memory shared with this process.
//
//   25 fps: 8192-byte frames (a key frame a second) to 1, 64 and 256
//     viewers (256 = 4 channels of 64, the most the server's table of 256
//     TCP data connections holds).
//   idle: the viewers of the 256 run connected, no frames written.
//   flat out: 8192-byte frames as fast as the server delivers them to 1 and
//     to 64 viewers. The writer stays at most 8 frames ahead of the slowest
//     viewer, so no queue reaches the slow-link threshold (10 units) and
//     nothing is cut: the figure is what the sending side moves.
//   plain socket pair: one TCP connection on loopback, 512-byte writes (and
//     one frame's 17 packets, 8704 bytes, per write), as fast as it goes.
//
// Sender runs: 1,024 viewers on 8 channels exceed the server's tables (256
// TCP data connections, 64 users a channel), so they run the server's
// senders (ClientSender) directly: one writer thread per channel puts each
// frame into its 128 senders, as the user list's fan-out does, and each
// sender sends through a NetSocket on a loopback TCP connection, as the
// user list's send does. The viewers are raw sockets in a child process
// that rebuild and check every frame. CPU is this process's.
//
//   castrel_stream_bench [--seconds S] [--warmup S] [--idle-seconds S] [--skip-server] [--skip-senders]
//                        [--only TEXT]
//
// --only runs just the runs whose name contains TEXT (for profiling).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Castrel.h"
#include "base/net_socket.h"
#include "live_stream/net_protocol.h"
#include "sender/client_sender.h"
#include "stream_header.h"
#include "stream_server_harness.h"
#include "vantorcore.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kFrameBytes = 8192;
constexpr int kMaxViewers = 1024;
constexpr int kFlatOutAhead = 8;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuClock(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
double ProcessCpu() { return CpuClock(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpu() { return CpuClock(CLOCK_THREAD_CPUTIME_ID); }

// ---- Frames ---------------------------------------------------------------------

// Frame f of channel c: its number in the first four bytes, then a pattern
// that depends on the channel and on whether it is a key frame.
uint8_t PatternByte(int channel, bool key, size_t i) { return uint8_t(i * 13 + size_t(channel) * 7 + (key ? 1 : 0)); }

void FillFrame(std::vector<uint8_t>* f, int channel, bool key) {
  f->resize(kFrameBytes);
  for (size_t i = 0; i < f->size(); ++i) (*f)[i] = PatternByte(channel, key, i);
}

void NumberFrame(std::vector<uint8_t>* f, uint32_t number) { std::memcpy(f->data(), &number, 4); }

bool IsKey(uint32_t number) { return number % 25 == 0; }

// True when bytes are frame `number` of the channel.
bool FrameMatches(const uint8_t* bytes, size_t length, int channel, uint32_t number) {
  if (length < kFrameBytes) return false;
  uint32_t got;
  std::memcpy(&got, bytes, 4);
  if (got != number) return false;
  const bool key = IsKey(number);
  for (size_t i = 4; i < kFrameBytes; ++i)
    if (bytes[i] != PatternByte(channel, key, i)) return false;
  return true;
}

// ---- Counts shared with the viewer process ------------------------------------------

struct Shared {
  std::atomic<uint64_t> frames[kMaxViewers];
  std::atomic<uint64_t> bytes[kMaxViewers];
  std::atomic<uint64_t> bad[kMaxViewers];  // out of order or not byte for byte
  std::atomic<int> ready;
};

Shared* MakeShared() {
  void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  return new (p) Shared();
}

void ResetShared(Shared* s) {
  for (int i = 0; i < kMaxViewers; ++i) s->frames[i] = s->bytes[i] = s->bad[i] = 0;
  s->ready = 0;
}

uint64_t MinFrames(const Shared* s, int n) {
  uint64_t m = UINT64_MAX;
  for (int i = 0; i < n; ++i) m = std::min<uint64_t>(m, s->frames[i].load(std::memory_order_relaxed));
  return n ? m : 0;
}

struct Totals {
  uint64_t frames = 0, bytes = 0, bad = 0, minFrames = 0, maxFrames = 0;
};

Totals Sum(const Shared* s, int n) {
  Totals t;
  t.minFrames = UINT64_MAX;
  for (int i = 0; i < n; ++i) {
    const uint64_t f = s->frames[i].load();
    t.frames += f;
    t.bytes += s->bytes[i].load();
    t.bad += s->bad[i].load();
    t.minFrames = std::min(t.minFrames, f);
    t.maxFrames = std::max(t.maxFrames, f);
  }
  if (n == 0) t.minFrames = 0;
  return t;
}

// Waits until every viewer has `frames` frames or `limit` passed.
bool WaitDelivered(const Shared* s, int n, uint64_t frames, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (MinFrames(s, n) < frames) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// ---- Server runs: viewers with libVantorcore in a child process --------------------

struct ServerViewer {
  Shared* shared;
  int index;
  int channel;
  uint32_t next = 0;
};

void OnServerUnit(void* user, const VcUnit* unit) {
  auto* v = static_cast<ServerViewer*>(user);
  if (unit->keepAlive || unit->unitType > 1) return;
  if (!FrameMatches(unit->data, unit->length, v->channel, v->next)) v->shared->bad[v->index].fetch_add(1);
  uint32_t got = 0;
  if (unit->length >= 4) std::memcpy(&got, unit->data, 4);
  v->next = got + 1;
  v->shared->bytes[v->index].fetch_add(unit->length, std::memory_order_relaxed);
  v->shared->frames[v->index].fetch_add(1, std::memory_order_release);
}

[[noreturn]] void ServerViewers(Shared* shared, int commandFd, uint16_t port, int channels, int perChannel) {
  const int n = channels * perChannel;
  std::vector<ServerViewer> viewers(static_cast<size_t>(n));
  std::vector<VcSession*> sessions(static_cast<size_t>(n), nullptr);
  for (int i = 0; i < n; ++i) {
    viewers[size_t(i)] = ServerViewer{shared, i, i / perChannel};
    VcLoginParams p{};
    p.serverAddress = "127.0.0.1";
    p.port = port;
    p.connectType = VC_CONNECT_TCP;
    p.channel = uint8_t(i / perChannel);
    p.clientId = uint8_t(i);
    VcCallbacks cb{OnServerUnit, nullptr, &viewers[size_t(i)]};
    if (VcConnect(&p, &cb, &sessions[size_t(i)], nullptr) != 1) _exit(2);
  }
  shared->ready = 1;
  char done;
  if (read(commandFd, &done, 1) != 1) _exit(4);
  for (VcSession* s : sessions) VcClose(s);
  _exit(0);
}

int ActiveAll() {
  uint16_t v = 0xFFFF;
  return MP4_ServerGetState(&v) ? v : 0;
}

struct Writers {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> cpuNanos{0};  // of the measured window
  double processCpuAtWindow = 0;
  Clock::time_point windowStart;
};

// One writer per channel, as the encoder's reader threads are; paced at
// 25 fps, or flat out `ahead` frames before the slowest of `viewers`. The
// first `warmup` seconds are not measured: each sender's 200 queue slots
// get their buffers on first use (8 s at 25 fps), and the steady state is
// what a recorder runs in. Process CPU is read when the window starts.
template <typename Write>
void RunWriters(int channels, double warmup, double seconds, bool paced, const Shared* shared, int viewers,
                Writers* w, Write write) {
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  auto at = [&](double s) { return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  const auto windowStart = at(warmup), end = at(warmup + seconds);
  for (int c = 0; c < channels; ++c) {
    threads.emplace_back([&, c] {
      double cpu0 = -1;
      std::vector<uint8_t> key, other;
      FillFrame(&key, c, true);
      FillFrame(&other, c, false);
      auto next = Clock::now();
      for (uint32_t f = 0; Clock::now() < end; ++f) {
        if (cpu0 < 0 && Clock::now() >= windowStart) cpu0 = ThreadCpu();
        if (!paced) {
          while (f >= MinFrames(shared, viewers) + kFlatOutAhead && Clock::now() < end) std::this_thread::yield();
          if (Clock::now() >= end) break;
        }
        std::vector<uint8_t>& bytes = IsKey(f) ? key : other;
        NumberFrame(&bytes, f);
        write(c, bytes.data(), bytes.size(), IsKey(f) ? 0 : 1);
        w->frames.fetch_add(1);
        if (paced) {
          next += 40ms;
          std::this_thread::sleep_until(next);
        }
      }
      if (cpu0 >= 0) w->cpuNanos.fetch_add(uint64_t((ThreadCpu() - cpu0) * 1e9));
    });
  }
  std::this_thread::sleep_until(windowStart);
  w->processCpuAtWindow = ProcessCpu();
  w->windowStart = Clock::now();
  for (auto& t : threads) t.join();
}

struct ServerRun {
  const char* name;
  int channels, perChannel;
  bool paced;
};

void PrintCost(const char* name, int viewers, const Totals& t, uint64_t writtenPerChannel, double seconds,
               double cpu, double writerCpu, double elapsed) {
  std::printf("%-40s viewers %4d  %7.0f frames/s %8.2f MB/s  per viewer %llu..%llu of %llu, bad %llu  "
              "CPU %6.1f %% of one core (writers %5.1f %%)\n",
              name, viewers, double(t.frames) / seconds, double(t.bytes) / seconds / 1e6,
              (unsigned long long)t.minFrames, (unsigned long long)t.maxFrames,
              (unsigned long long)writtenPerChannel, (unsigned long long)t.bad, 100.0 * cpu / elapsed,
              100.0 * writerCpu / elapsed);
  std::fflush(stdout);
}

// Starts the server and the viewers; runs the idle measure when idleSeconds
// is above 0, then the writers.
bool RunServer(Shared* shared, const ServerRun& plan, double warmup, double seconds, double idleSeconds) {
  ResetShared(shared);
  const uint16_t port = castrel::test::StartServer(plan.channels);
  if (!port) return false;
  const dvr::SystemHeader header = dvr::BuildSystemHeader(704, 576, 25, dvr::kCompressModeZ264, false);
  for (int c = 0; c < plan.channels; ++c) MP4_ServerWriteData(c, &header, 40, MP4_SERVER_HEADER, 0);
  const int viewers = plan.channels * plan.perChannel;
  int toChild[2];
  if (pipe(toChild) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(toChild[1]);
    ServerViewers(shared, toChild[0], port, plan.channels, plan.perChannel);
  }
  close(toChild[0]);
  bool ok = true;
  const auto joinEnd = Clock::now() + 60s;
  while ((shared->ready.load() == 0 || ActiveAll() != viewers) && Clock::now() < joinEnd) std::this_thread::sleep_for(20ms);
  if (ActiveAll() != viewers) {
    std::printf("%s: only %d of %d viewers joined\n", plan.name, ActiveAll(), viewers);
    ok = false;
  }
  if (ok && idleSeconds > 0) {
    std::this_thread::sleep_for(1s);  // the joins settle
    const double cpu0 = ProcessCpu();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double cpu = ProcessCpu() - cpu0, elapsed = Seconds(Clock::now() - t0);
    std::printf("%-40s viewers %4d  connected, no frames for %.0f s              CPU %6.1f %% of one core\n",
                "server idle", viewers, idleSeconds, 100.0 * cpu / elapsed);
    std::fflush(stdout);
  }
  if (ok) {
    Writers w;
    const double warm = plan.paced ? warmup : 0;
    RunWriters(plan.channels, warm, seconds, plan.paced, shared, viewers, &w,
               [](int c, const uint8_t* b, size_t n, int type) { MP4_ServerWriteData(c, b, int(n), type, 0); });
    const uint64_t perChannel = w.frames.load() / uint64_t(plan.channels);
    WaitDelivered(shared, viewers, perChannel, 3s);
    const double cpu = ProcessCpu() - w.processCpuAtWindow, elapsed = Seconds(Clock::now() - w.windowStart);
    PrintCost(plan.name, viewers, Sum(shared, viewers), perChannel, warm + seconds, cpu,
              double(w.cpuNanos.load()) / 1e9, elapsed);
  }
  char done = 'd';
  if (write(toChild[1], &done, 1) != 1) ok = false;
  int status = 0;
  waitpid(child, &status, 0);
  close(toChild[1]);
  MP4_ServerStop();
  return ok;
}

// ---- Sender runs: ClientSenders on loopback TCP connections --------------------------

// What the user list's send does for a TCP user: the client id into every
// packet, then one bounded send of them all (or the writing thread's try
// and the sender thread's rest).
class SocketPort : public castrel::SenderPort {
 public:
  SocketPort(std::shared_ptr<castrel::NetSocket> s, uint8_t id) : socket_(std::move(s)), id_(id) {}
  int SendPacket(int, uint8_t* packet, size_t n) override {
    castrel::SetPacketClientId(packet, id_);
    return socket_->BlockingSend(packet, n);
  }
  castrel::SendOutcome SendPackets(int, uint8_t* packets, int count, size_t size) override {
    for (int i = 0; i < count; ++i) castrel::SetPacketClientId(packets + size_t(i) * size, id_);
    return castrel::SendOutcome{count, socket_->BlockingSendPackets(packets, count, size)};
  }
  bool CanTrySend(int) override { return true; }
  int TrySendPackets(int, uint8_t* packets, int count, size_t size, size_t* taken) override {
    for (int i = 0; i < count; ++i) castrel::SetPacketClientId(packets + size_t(i) * size, id_);
    return socket_->TrySend(packets, size_t(count) * size, taken);
  }
  int FinishPackets(int slot, uint8_t* packets, int count, size_t size, size_t taken) override {
    if (taken == 0) return SendPackets(slot, packets, count, size).result;
    return socket_->FinishSend(packets + taken, size_t(count) * size - taken, true);
  }

 private:
  std::shared_ptr<castrel::NetSocket> socket_;
  uint8_t id_;
};

// A raw viewer: rebuilds frames from 512-byte packets and checks them.
struct RawViewer {
  int fd = -1;
  int index = 0, channel = 0;
  uint32_t next = 0;
  int expectIndex = 0;
  std::vector<uint8_t> stream, unit;
};

void ReadViewer(RawViewer* v, Shared* shared, uint8_t* buf, size_t cap) {
  for (;;) {
    const ssize_t r = recv(v->fd, buf, cap, MSG_DONTWAIT);
    if (r <= 0) return;
    v->stream.insert(v->stream.end(), buf, buf + r);
    size_t at = 0;
    for (; v->stream.size() - at >= castrel::kPacketSize; at += castrel::kPacketSize) {
      castrel::PacketHeader h;
      const uint8_t* payload = nullptr;
      if (!castrel::ParseDataPacket(v->stream.data() + at, castrel::kPacketSize, &h, &payload)) {
        shared->bad[v->index].fetch_add(1);
        continue;
      }
      if (h.index == 0) v->unit.clear();
      if (h.index != v->expectIndex) shared->bad[v->index].fetch_add(1);
      v->unit.insert(v->unit.end(), payload, payload + h.payloadLength);
      v->expectIndex = h.index + 1;
      if (v->expectIndex == h.count) {
        if (!FrameMatches(v->unit.data(), v->unit.size(), v->channel, v->next)) shared->bad[v->index].fetch_add(1);
        v->next++;
        v->expectIndex = 0;
        shared->bytes[v->index].fetch_add(kFrameBytes, std::memory_order_relaxed);
        shared->frames[v->index].fetch_add(1, std::memory_order_release);
      }
    }
    v->stream.erase(v->stream.begin(), v->stream.begin() + long(at));
  }
}

[[noreturn]] void RawViewers(Shared* shared, int commandFd, uint16_t port, int channels, int perChannel) {
  const int n = channels * perChannel;
  std::vector<RawViewer> viewers(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    RawViewer& v = viewers[size_t(i)];
    v.index = i;
    v.channel = i / perChannel;
    v.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(v.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) _exit(2);
    // The server reads this to know which viewer the connection is.
    int32_t id = i;
    if (write(v.fd, &id, sizeof(id)) != ssize_t(sizeof(id))) _exit(2);
  }
  constexpr int kThreads = 4;
  std::atomic<bool> run{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int ep = epoll_create1(EPOLL_CLOEXEC);
      for (int i = t; i < n; i += kThreads) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = &viewers[size_t(i)];
        epoll_ctl(ep, EPOLL_CTL_ADD, viewers[size_t(i)].fd, &e);
      }
      std::vector<uint8_t> buf(1 << 16);
      epoll_event events[64];
      while (run.load()) {
        const int k = epoll_wait(ep, events, 64, 50);
        for (int j = 0; j < k; ++j) ReadViewer(static_cast<RawViewer*>(events[j].data.ptr), shared, buf.data(), buf.size());
      }
      close(ep);
    });
  }
  shared->ready = 1;
  char done;
  if (read(commandFd, &done, 1) != 1) _exit(4);
  run = false;
  for (auto& t : threads) t.join();
  _exit(0);
}

bool RunSenders(Shared* shared, const char* name, int channels, int perChannel, double warmup, double seconds,
                double idleSeconds) {
  ResetShared(shared);
  const int n = channels * perChannel;
  uint16_t port = 0;
  // As the server's data listener: 64000-byte buffers, inherited by the
  // accepted connections.
  const int listener = castrel::OpenBoundSocket(SOCK_STREAM, 0, "127.0.0.1", 64000, &port);
  if (listener < 0 || listen(listener, 1024) != 0) return false;
  int toChild[2];
  if (pipe(toChild) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(toChild[1]);
    close(listener);
    RawViewers(shared, toChild[0], port, channels, perChannel);
  }
  close(toChild[0]);
  std::vector<std::shared_ptr<castrel::NetSocket>> sockets(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    int32_t id = -1;
    if (fd < 0 || read(fd, &id, sizeof(id)) != ssize_t(sizeof(id)) || id < 0 || id >= n) return false;
    sockets[size_t(id)] = std::make_shared<castrel::NetSocket>(fd, castrel::NetSocket::kTcp, peer);
  }
  close(listener);
  const dvr::SystemHeader header = dvr::BuildSystemHeader(704, 576, 25, dvr::kCompressModeZ264, false);
  std::vector<std::unique_ptr<SocketPort>> ports;
  std::vector<std::unique_ptr<castrel::ClientSender>> senders;
  for (int i = 0; i < n; ++i) {
    ports.push_back(std::make_unique<SocketPort>(sockets[size_t(i)], uint8_t(i)));
    senders.push_back(std::make_unique<castrel::ClientSender>(header));
    if (!senders.back()->Start(ports.back().get(), i % perChannel, 200, false, i / perChannel)) return false;
  }
  while (shared->ready.load() == 0) std::this_thread::sleep_for(5ms);

  if (idleSeconds > 0) {
    std::this_thread::sleep_for(500ms);
    const double cpu0 = ProcessCpu();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double cpu = ProcessCpu() - cpu0, elapsed = Seconds(Clock::now() - t0);
    uint64_t wakeups = 0;
    for (auto& s : senders) wakeups += s->idleWakeups();
    std::printf("%-40s viewers %4d  connected, no frames for %.0f s, %llu sender wake-ups   CPU %6.1f %% of one core\n",
                "senders idle", n, idleSeconds, (unsigned long long)wakeups, 100.0 * cpu / elapsed);
    std::fflush(stdout);
  }
  Writers w;
  RunWriters(channels, warmup, seconds, true, shared, n, &w, [&](int c, const uint8_t* b, size_t len, int type) {
    for (int i = c * perChannel; i < (c + 1) * perChannel; ++i) senders[size_t(i)]->Put(c, 0, b, len, type);
  });
  const uint64_t perCh = w.frames.load() / uint64_t(channels);
  WaitDelivered(shared, n, perCh, 3s);
  const double cpu = ProcessCpu() - w.processCpuAtWindow, elapsed = Seconds(Clock::now() - w.windowStart);
  PrintCost(name, n, Sum(shared, n), perCh, warmup + seconds, cpu, double(w.cpuNanos.load()) / 1e9, elapsed);
  for (auto& s : senders) s->Stop();
  char done = 'd';
  bool ok = write(toChild[1], &done, 1) == 1;
  int status = 0;
  waitpid(child, &status, 0);
  close(toChild[1]);
  return ok;
}

// ---- A plain TCP socket pair on loopback ----------------------------------------------

double SocketPairMBs(size_t chunk, double seconds) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  listen(listener, 1);
  int sender = socket(AF_INET, SOCK_STREAM, 0);
  connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  int receiver = accept(listener, nullptr, nullptr);
  std::atomic<uint64_t> received{0};
  std::thread reader([&] {
    std::vector<uint8_t> buf(1 << 16);
    while (true) {
      ssize_t n = recv(receiver, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      received.fetch_add(uint64_t(n));
    }
  });
  std::vector<uint8_t> data(chunk, 0x5A);
  const auto t0 = Clock::now();
  while (Seconds(Clock::now() - t0) < seconds) send(sender, data.data(), data.size(), MSG_NOSIGNAL);
  const double elapsed = Seconds(Clock::now() - t0);
  shutdown(sender, SHUT_RDWR);
  reader.join();
  close(sender);
  close(receiver);
  close(listener);
  return double(received.load()) / elapsed / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10, idleSeconds = 5, warmup = 9;
  bool server = true, senders = true;
  const char* only = "";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--idle-seconds") && i + 1 < argc) idleSeconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--warmup") && i + 1 < argc) warmup = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--skip-server")) server = false;
    else if (!std::strcmp(argv[i], "--skip-senders")) senders = false;
    else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) only = argv[++i];
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  Shared* shared = MakeShared();
  if (!shared) return 1;

  std::printf("frames: %zu bytes (17 packets of 512), a key frame every 25th; 25 fps runs: CPU over %.0f s after "
              "%.0f s of warm-up; flat out: %.0f s\n",
              kFrameBytes, seconds, warmup, seconds);
  const double pair512 = SocketPairMBs(512, 2);
  const double pairFrame = SocketPairMBs(17 * 512, 2);
  std::printf("plain loopback socket pair,   512-byte writes: %8.1f MB/s\n", pair512);
  std::printf("plain loopback socket pair,  8704-byte writes: %8.1f MB/s\n", pairFrame);
  std::fflush(stdout);
  if (server) {
    const ServerRun runs[] = {
        {"server, 25 fps, 1 viewer", 1, 1, true},
        {"server, 25 fps, 64 viewers, 1 channel", 1, 64, true},
        {"server, 25 fps, 256 viewers, 4 channels", 4, 64, true},
        {"server, flat out, 1 viewer", 1, 1, false},
        {"server, flat out, 64 viewers, 1 channel", 1, 64, false},
    };
    for (const ServerRun& r : runs) {
      if (!std::strstr(r.name, only)) continue;
      const bool idle = r.paced && r.channels * r.perChannel == 256;
      if (!RunServer(shared, r, warmup, seconds, idle ? idleSeconds : 0)) std::printf("%s: failed\n", r.name);
    }
  }
  if (senders) {
    const char* s256 = "senders, 25 fps, 256 viewers, 4 channels";
    const char* s1024 = "senders, 25 fps, 1024 viewers, 8 channels";
    if (std::strstr(s256, only) && !RunSenders(shared, s256, 4, 64, warmup, seconds, 0)) std::printf("%s: failed\n", s256);
    if (std::strstr(s1024, only) && !RunSenders(shared, s1024, 8, 128, warmup, seconds, idleSeconds))
      std::printf("%s: failed\n", s1024);
  }
  std::printf("(flat out: the writer stays %d frames ahead of the slowest viewer; socket pair at 512 bytes: %.1f MB/s)\n",
              kFlatOutAhead, pair512);
  return 0;
}
