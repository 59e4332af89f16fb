// Test harness for the stream server.
#include "stream_server_harness.h"

#include <dirent.h>
#include <fcntl.h>

#include <thread>

namespace castrel::test {

// One record for the whole process, built on first use. The callbacks take its lock because they
// may run on another thread than the test, and a test that reads the lists while the server runs
// needs the lock as well.
Recorded& Host() {
  static Recorded r;
  return r;
}

void __stdcall OnKeyFrame(int channel, int subStream) {
  std::lock_guard<std::mutex> g(Host().lock);
  Host().keyFrames.emplace_back(channel, subStream);
}
void __stdcall OnSubStream(int channel, int on, int div, int fps, int quant, int kbit, int key) {
  std::lock_guard<std::mutex> g(Host().lock);
  Host().subStream.push_back({channel, on, div, fps, quant, kbit, key});
}
void __stdcall OnStart(int channel) {
  std::lock_guard<std::mutex> g(Host().lock);
  Host().starts.push_back(channel);
}
void __stdcall OnStop(int channel) {
  std::lock_guard<std::mutex> g(Host().lock);
  Host().stops.push_back(channel);
}
// Counts the calls and answers with whatever the test put in passwordResult. The name and password
// passed in are not kept.
int __stdcall OnPassword(char*, int, char*, int) {
  std::lock_guard<std::mutex> g(Host().lock);
  ++Host().password;
  return Host().passwordResult;
}
int __stdcall OnPasswordEx(int channel, char*, int, char*, int) {
  std::lock_guard<std::mutex> g(Host().lock);
  Host().passwordEx.push_back(channel);
  return Host().passwordExResult;
}
int __stdcall OnIpCheck(int, char* address) {
  std::lock_guard<std::mutex> g(Host().lock);
  // Stored as a string of its own, so the entry does not depend on the caller's buffer after the
  // callback returns.
  Host().ipChecks.emplace_back(address);
  return Host().ipResult;
}

// Call this before setting any results or check callbacks for a test, since it resets both. The
// check recorders, such as OnPassword, are not registered here; a test that wants one registers it
// afterwards.
void RegisterRecorders() {
  {
    // The lock covers only the clearing and is released before the calls into the server. A
    // callback that fires during registration can then take it without a deadlock.
    std::lock_guard<std::mutex> g(Host().lock);
    Host().keyFrames.clear();
    Host().subStream.clear();
    Host().starts.clear();
    Host().stops.clear();
    Host().passwordEx.clear();
    Host().ipChecks.clear();
    Host().password = 0;
    Host().passwordResult = Host().passwordExResult = Host().ipResult = 0;
  }
  MP4_ServerCheckPassword(nullptr);
  MP4_ServerCheckPasswordEx(nullptr);
  MP4_ServerCheckIP(nullptr);
  MP4_ServerSetCapIFrameEx(OnKeyFrame);
  MP4_ServerSetIBPSubStreamEx(OnSubStream);
  MP4_ServerSetStart(OnStart);
  MP4_ServerSetStop(OnStop);
}

uint16_t StartServer(int channels, int clientTimeout) {
  // Mixing the process id with the clock makes test programs running at the same time unlikely to
  // try the same ports in the same order.
  std::mt19937 rng(uint32_t(getpid()) * 2654435761u ^
                   uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Base ports run from 20000 to 59980 in steps of 20, which stays within 16 bits. If the server
  // does not start on one, for instance because it is taken, another is drawn, up to 40 times.
  for (int attempt = 0; attempt < 40; ++attempt) {
    // Room for the base port, the data port and one multicast port a channel.
    const uint16_t port = uint16_t(20000 + (rng() % 2000) * 20);
    MP4_ServerSetNetPort(port, 6050);
    ServerStartParams p{};
    p.channelCount = channels;
    p.clientTimeout = clientTimeout;
    if (MP4_ServerStart(&p)) return port;
  }
  return 0;
}

// ---- Raw sockets ------------------------------------------------------------------

namespace {
// The text may name another local address, and port 0 leaves the choice of port to the kernel when
// the result is used for bind.
sockaddr_in Loopback(uint16_t port, const char* text = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}
}  // namespace

// Reconnecting drops the earlier socket first. `local` sets the source address, so one machine can
// appear as several clients, for example from 127.0.0.2. After a failure the socket stays in fd_
// until Close() or the next Connect().
bool RawTcp::Connect(uint16_t port, const char* local) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return false;
  if (local) {
    sockaddr_in l = Loopback(0, local);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&l), sizeof(l)) != 0) return false;
  }
  sockaddr_in a = Loopback(port);
  return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

bool RawTcp::Send(const CommandMessage& m) { return SendBytes(m.data(), m.size()); }

bool RawTcp::SendBytes(const uint8_t* bytes, size_t n) {
  // MSG_NOSIGNAL turns a write to a broken connection into a plain false instead of a SIGPIPE that
  // would end the test program. A partial send counts as a failure too.
  return fd_ >= 0 && send(fd_, bytes, n, MSG_NOSIGNAL) == ssize_t(n);
}

bool RawTcp::Receive(uint8_t* out, size_t n, int ms) {
  // One deadline for the whole read, so a peer that trickles bytes cannot stretch the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  size_t got = 0;
  while (got < n) {
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop, where the deadline decides.
    if (poll(&p, 1, left) != 1) continue;
    ssize_t r = recv(fd_, out + got, n - got, 0);
    // Zero means the peer closed early and a negative value is an error. Bytes that had already
    // arrived stay in `out`.
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

// Reads and throws away whatever is still queued, because the end of the stream shows only after
// the data before it. Nothing can be received afterwards that was skipped here.
bool RawTcp::ClosedByPeer(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) != 1) continue;
    uint8_t b[4096];
    ssize_t r = recv(fd_, b, sizeof(b), MSG_DONTWAIT);
    // A reset connection counts as closed, just as an orderly end does.
    if (r == 0 || (r < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

void RawTcp::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// With port 0 the kernel picks a free port, which port() then reads back.
bool RawUdp::Open(const char* local, uint16_t port) {
  Close();
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in l = Loopback(port, local);
  return fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&l), sizeof(l)) == 0;
}

bool RawUdp::SendTo(const CommandMessage& m, uint16_t port, const char* to) {
  sockaddr_in a = Loopback(port, to);
  return sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == ssize_t(m.size());
}

// A datagram longer than n is cut to n bytes and the rest is lost. A timeout and a failed receive
// both give -1.
int RawUdp::Receive(uint8_t* out, size_t n, int ms, uint16_t* fromPort) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return -1;
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  const int r = int(recvfrom(fd_, out, n, 0, reinterpret_cast<sockaddr*>(&from), &len));
  if (fromPort) *fromPort = ntohs(from.sin_port);
  return r;
}

uint16_t RawUdp::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

void RawUdp::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawRequest(RawTcp* c, uint8_t connectType, uint8_t channel, uint8_t clientId, castrel::AcceptMsg* accept,
                CommandMessage* raw) {
  castrel::RequestMsg r;
  r.connectType = connectType;
  r.channel = channel;
  r.clientId = clientId;
  std::strcpy(r.user, "admin");
  std::strcpy(r.password, "secret");
  if (!c->Send(castrel::BuildRequest(r))) return false;
  CommandMessage answer;
  if (!c->ReceiveMessage(&answer)) return false;
  // Handed out before parsing, so a test can look at the raw bytes even when ParseAccept rejects
  // them.
  if (raw) *raw = answer;
  return castrel::ParseAccept(answer.data(), answer.size(), accept);
}

// ---- Viewers ---------------------------------------------------------------------------

int Viewer::Connect(uint16_t port, uint8_t connectType, uint8_t channel, uint8_t clientId, const char* local,
                    const std::function<void(VcLoginParams*)>& adjust) {
  VcLoginParams p{};
  p.serverAddress = "127.0.0.1";
  p.port = port;
  p.connectType = connectType;
  p.channel = channel;
  p.clientId = clientId;
  p.user = "admin";
  p.password = "secret";
  p.localAddress = local;
  p.multicastInterface = "127.0.0.1";
  // Runs after the defaults are filled in, so a test can override any of them.
  if (adjust) adjust(&p);
  // The session reports back through `this`, so the viewer has to stay at its address while the
  // session is open. Copying is therefore deleted and the destructor closes the session.
  VcCallbacks cb{&Viewer::OnUnit, &Viewer::OnHeader, this};
  return VcConnect(&p, &cb, &session_, nullptr);
}

// Clearing the pointer makes a second call, or the destructor after Abandon(), do nothing. Units
// and headers received so far stay readable, and a later Connect() adds to them.
void Viewer::Close() {
  if (session_) VcClose(session_);
  session_ = nullptr;
}

void Viewer::Abandon() {
  if (session_) VcAbandon(session_);
  session_ = nullptr;
}

void Viewer::OnUnit(void* user, const VcUnit* unit) {
  auto* v = static_cast<Viewer*>(user);
  // The unit is copied before the lock is taken, so a reader is held up only for the short push.
  ReceivedUnit u;
  u.type = unit->unitType;
  u.sequence = unit->sequence;
  u.keepAlive = unit->keepAlive != 0;
  u.bytes.assign(unit->data, unit->data + unit->length);
  std::lock_guard<std::mutex> g(v->lock_);
  v->units_.push_back(std::move(u));
}

void Viewer::OnHeader(void* user, const uint8_t* header) {
  auto* v = static_cast<Viewer*>(user);
  std::lock_guard<std::mutex> g(v->lock_);
  ++v->headers_;
  // Copies the bytes instead of casting the pointer, which needs no alignment. `header` must point
  // to at least a whole SystemHeader.
  std::memcpy(&v->last_, header, sizeof(v->last_));
}

// Returns a snapshot, so the caller can walk it while further units arrive.
std::vector<ReceivedUnit> Viewer::Units() {
  std::lock_guard<std::mutex> g(lock_);
  return units_;
}

size_t Viewer::UnitCount() {
  std::lock_guard<std::mutex> g(lock_);
  return units_.size();
}

int Viewer::Headers() {
  std::lock_guard<std::mutex> g(lock_);
  return headers_;
}

dvr::SystemHeader Viewer::LastHeader() {
  std::lock_guard<std::mutex> g(lock_);
  return last_;
}

VcStats Viewer::Stats() {
  VcStats s{};
  VcGetStats(session_, &s);
  return s;
}

int ActiveUsers(int channel) {
  // The same word carries the channel in and the user count out.
  uint16_t v = uint16_t(channel);
  return MP4_ServerGetState(&v) ? v : 0;
}

// Waits for exactly `count`. WaitFor looks every 5 ms, so a number that is reached and left
// between two looks can be missed.
bool WaitForActive(int channel, int count, int ms) {
  return WaitFor([&] { return ActiveUsers(channel) == count; }, ms);
}

// The kernel lists one folder per thread, the calling one included; the dot entries are skipped.
// The result is 0 if the list cannot be opened.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Waits only while there are too many threads; a count at or below `expected` returns at once.
// `waited` adds up the sleeps, so the real time can run somewhat over ms.
int SettledThreadCount(int expected, int ms) {
  int n = ThreadCount();
  for (int waited = 0; n > expected && waited < ms; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ThreadCount();
  }
  return n;
}

bool TcpPortFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Without this, old connections in TIME_WAIT would make a port look taken after its server has
  // gone. On Linux a socket still listening there makes the bind fail all the same.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // Binding to every address also detects a socket held on just one of them.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd, 1) == 0;
  close(fd);
  return ok;
}

bool UdpPortFree(uint16_t port) {
  // UDP has no TIME_WAIT, so the address-reuse option of the TCP check is not needed here.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

}  // namespace castrel::test
