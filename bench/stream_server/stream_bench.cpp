// Live-stream server throughput on loopback.
//
// Each run starts the server (libCastrel) in this process and its TCP
// viewers (libVantorcore) in a child process, so that the CPU time of this
// process is the server's (plus the small writer loop standing in for the
// encoder). Figures printed per run: frames and bytes delivered per second
// over all viewers, frames lost, and the server's CPU share. A plain TCP
// socket pair on loopback gives the bandwidth to compare with.
//
// The no-loss runs write 25 frames a second for 60 s to 64 viewers of one
// channel and to 8 channels of 16 viewers. --flat-out adds runs in which the
// writers go as fast as they can: the slow-link rules then cut frames, and
// the delivered rate is the ceiling of the sending side.
//
//   castrel_stream_bench [--seconds S] [--noloss-seconds S] [--skip-noloss] [--flat-out]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Castrel.h"
#include "server/tests/server_harness.h"
#include "stream_header.h"
#include "vantorcore.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct RunPlan {
  const char* name;
  int channels;
  int viewersPerChannel;
  double seconds;
  bool paced;  // 25 frames a second, or as fast as the writer can go
};

struct ViewerResult {
  uint64_t units = 0, bytes = 0, lost = 0;
};

// Frames of one channel: a key frame a second, as an encoder writes them
// (about 1.5 Mbit/s at 25 frames a second).
std::vector<uint8_t> FrameBytes(int number, bool key) {
  std::vector<uint8_t> f(key ? 40000 : 6000);
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 13 + size_t(number));
  return f;
}

// ---- Child: the viewers ----------------------------------------------------------

struct Counter {
  std::atomic<uint64_t> units{0}, bytes{0};
};

void CountUnit(void* user, const VcUnit* unit) {
  auto* c = static_cast<Counter*>(user);
  c->units.fetch_add(1);
  c->bytes.fetch_add(unit->length);
}

[[noreturn]] void ViewerProcess(int commandFd, int resultFd) {
  struct Go {
    uint16_t port;
    int channels, viewersPerChannel;
    double seconds;
  } go{};
  if (read(commandFd, &go, sizeof(go)) != ssize_t(sizeof(go))) _exit(1);
  const int n = go.channels * go.viewersPerChannel;
  std::vector<Counter> counters(static_cast<size_t>(n));
  std::vector<VcSession*> sessions(static_cast<size_t>(n), nullptr);
  for (int i = 0; i < n; ++i) {
    VcLoginParams p{};
    p.serverAddress = "127.0.0.1";
    p.port = go.port;
    p.connectType = VC_CONNECT_TCP;
    p.channel = uint8_t(i / go.viewersPerChannel);
    p.clientId = uint8_t(i);
    VcCallbacks cb{CountUnit, nullptr, &counters[size_t(i)]};
    if (VcConnect(&p, &cb, &sessions[size_t(i)], nullptr) != 1) _exit(2);
  }
  char ready = 'r';
  if (write(resultFd, &ready, 1) != 1) _exit(3);
  // Until the server says the writes are over and the queues drained.
  char done;
  if (read(commandFd, &done, 1) != 1) _exit(4);
  std::vector<ViewerResult> results(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    VcStats s{};
    VcGetStats(sessions[size_t(i)], &s);
    results[size_t(i)].units = counters[size_t(i)].units.load();
    results[size_t(i)].bytes = counters[size_t(i)].bytes.load();
    results[size_t(i)].lost = s.lostFrames;
  }
  for (VcSession* s : sessions) VcClose(s);
  const size_t bytes = results.size() * sizeof(ViewerResult);
  if (write(resultFd, results.data(), bytes) != ssize_t(bytes)) _exit(5);
  _exit(0);
}

// ---- Parent: the server ----------------------------------------------------------

int ActiveAll() {
  uint16_t v = 0xFFFF;
  return MP4_ServerGetState(&v) ? v : 0;
}

bool ReadAll(int fd, void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, p + got, n - got);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

bool Run(const RunPlan& plan) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    close(toChild[1]);
    close(fromChild[0]);
    ViewerProcess(toChild[0], fromChild[1]);
  }
  close(toChild[0]);
  close(fromChild[1]);

  const uint16_t port = castrel::test::StartServer(plan.channels);
  if (!port) return false;
  const dvr::SystemHeader header = dvr::BuildSystemHeader(704, 576, 25, dvr::kCompressModeZ264, false);
  for (int c = 0; c < plan.channels; ++c) MP4_ServerWriteData(c, &header, 40, MP4_SERVER_HEADER, 0);

  struct {
    uint16_t port;
    int channels, viewersPerChannel;
    double seconds;
  } go{port, plan.channels, plan.viewersPerChannel, plan.seconds};
  if (write(toChild[1], &go, sizeof(go)) != ssize_t(sizeof(go))) return false;
  char ready;
  if (!ReadAll(fromChild[0], &ready, 1)) return false;
  const int viewers = plan.channels * plan.viewersPerChannel;
  const auto joinEnd = Clock::now() + std::chrono::seconds(60);
  while (ActiveAll() != viewers && Clock::now() < joinEnd) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // One writer per channel, as the encoder's reader threads are.
  const std::vector<uint8_t> key = FrameBytes(0, true), other = FrameBytes(1, false);
  std::atomic<uint64_t> written{0}, writtenBytes{0};
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  std::vector<std::thread> writers;
  for (int c = 0; c < plan.channels; ++c) {
    writers.emplace_back([&, c] {
      auto next = Clock::now();
      const auto end = t0 + std::chrono::duration<double>(plan.seconds);
      for (int f = 0; Clock::now() < end; ++f) {
        const bool isKey = f % 25 == 0;
        const auto& bytes = isKey ? key : other;
        MP4_ServerWriteData(c, bytes.data(), int(bytes.size()), isKey ? 0 : 1, 0);
        written.fetch_add(1);
        writtenBytes.fetch_add(bytes.size());
        if (plan.paced) {
          next += std::chrono::milliseconds(40);
          std::this_thread::sleep_until(next);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& w : writers) w.join();
  // Let the senders drain their queues.
  std::this_thread::sleep_for(std::chrono::milliseconds(plan.paced ? 1500 : 3000));
  const double elapsed = Seconds(Clock::now() - t0);
  const double cpu = CpuSeconds() - cpu0;
  char done = 'd';
  if (write(toChild[1], &done, 1) != 1) return false;
  std::vector<ViewerResult> results(static_cast<size_t>(viewers));
  const bool got = ReadAll(fromChild[0], results.data(), results.size() * sizeof(ViewerResult));
  int status = 0;
  waitpid(child, &status, 0);
  MP4_ServerStop();
  close(toChild[1]);
  close(fromChild[0]);
  if (!got) return false;

  uint64_t units = 0, bytes = 0, lost = 0, minUnits = UINT64_MAX, maxUnits = 0;
  for (const ViewerResult& r : results) {
    units += r.units;
    bytes += r.bytes;
    lost += r.lost;
    minUnits = std::min(minUnits, r.units);
    maxUnits = std::max(maxUnits, r.units);
  }
  const double writeSeconds = plan.seconds;
  const uint64_t perChannel = written.load() / uint64_t(plan.channels);
  std::printf("%-34s viewers %4d  written %6llu frames/channel  delivered %9.0f frames/s %8.2f MB/s  "
              "per viewer %llu..%llu of %llu  lost %llu  server CPU %5.1f %% of one core\n",
              plan.name, viewers, (unsigned long long)perChannel, double(units) / writeSeconds,
              double(bytes) / writeSeconds / 1e6, (unsigned long long)minUnits, (unsigned long long)maxUnits,
              (unsigned long long)perChannel, (unsigned long long)lost, 100.0 * cpu / elapsed);
  std::fflush(stdout);
  return true;
}

// A plain TCP socket pair on loopback, 512-byte and 64 KiB writes.
void LoopbackBandwidth(size_t chunk, double seconds) {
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
  std::atomic<bool> run{true};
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
  std::printf("plain loopback socket pair, %6zu-byte writes: %8.1f MB/s\n", chunk, double(received) / elapsed / 1e6);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10, nolossSeconds = 60;
  bool noloss = true, flatOut = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--noloss-seconds") && i + 1 < argc) nolossSeconds = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--skip-noloss")) noloss = false;
    else if (!std::strcmp(argv[i], "--flat-out")) flatOut = true;
  }
  std::printf("frames: 40000-byte key frame a second, 6000-byte other frames (about 1.5 Mbit/s a channel)\n");
  LoopbackBandwidth(512, 2);
  LoopbackBandwidth(65536, 2);
  const RunPlan runs[] = {
      {"25 fps, 1 viewer", 1, 1, seconds, true},
      {"25 fps, 64 viewers, 1 channel", 1, 64, seconds, true},
      {"25 fps, 256 viewers, 4 channels", 4, 64, seconds, true},
      {"flat out, 1 viewer", 1, 1, seconds, false},
      {"flat out, 64 viewers, 1 channel", 1, 64, seconds, false},
      {"flat out, 256 viewers, 4 channels", 4, 64, seconds, false},
  };
  for (const RunPlan& r : runs) {
    if (!r.paced && !flatOut) continue;
    if (!Run(r)) std::printf("%s: failed\n", r.name);
  }
  if (noloss) {
    const RunPlan long1{"no-loss run: 64 viewers, 1 channel", 1, 64, nolossSeconds, true};
    const RunPlan long2{"no-loss run: 8 channels x 16 viewers", 8, 16, nolossSeconds, true};
    for (const RunPlan* r : {&long1, &long2})
      if (!Run(*r)) std::printf("%s: failed\n", r->name);
  }
  return 0;
}
