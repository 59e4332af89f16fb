// The server under hostile peers, each written here as a small client over
// loopback: a peer that floods questions and never reads the answers, a
// second socket that tries to take the server's UDP port, an address that
// opens more connections than its share or sends nothing whole, a second
// process on a viewer's address that tries its session commands, and forged
// UDP logins that would aim a stream at an address that never asked. Others
// are served meanwhile. Bounds are generous: the machine may be loaded.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "server_fixture.h"

using namespace castrel::test;
using castrel::AcceptMsg;
using castrel::CommandMessage;
using Clock = std::chrono::steady_clock;

namespace {

// AddressSanitizer keeps freed memory in quarantine (256 MB by default),
// which the process's resident size shows as well.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kQuarantineKb = 256L * 1024;
#else
constexpr long kQuarantineKb = 0;
#endif

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A value of /proc/self/status in kB (or a count), -1 when absent.
long StatusValue(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// A TCP connection whose peer reads nothing while it asks: the server's
// answers fill the socket buffers (the receive buffer keeps its default, so
// that what is left can be drained at once when the test looks).
bool ConnectUnread(RawTcp* c, uint16_t port, const char* local) { return c->Connect(port, local); }

// Questions for the channel count, paced so that the server answers each
// one (a burst would mostly overflow the sender's share of the command
// queue instead). Never blocks: a question the socket cannot take waits
// for room up to 2 s (or until run is cleared). False once the connection
// is gone or stays full.
bool AskUnread(RawTcp* c, int n, const std::atomic<bool>* run = nullptr) {
  const CommandMessage question = castrel::BuildAskChannelCount();
  for (int i = 0; i < n && (!run || *run); ++i) {
    size_t sent = 0;
    auto waiting = Clock::now();
    while (sent < question.size()) {
      const ssize_t r = send(c->fd(), question.data() + sent, question.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) {
        sent += size_t(r);
        waiting = Clock::now();
        continue;
      }
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (MsSince(waiting) > 2000 || (run && !*run)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (i % 8 == 7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Stops and joins a client thread when the test ends, however it ends.
struct Joined {
  std::thread& thread;
  std::atomic<bool>& run;
  ~Joined() {
    run = false;
    if (thread.joinable()) thread.join();
  }
};

struct JoinedAll {
  std::vector<std::thread>& threads;
  std::atomic<bool>& run;
  ~JoinedAll() {
    run = false;
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }
};

// Login over TCP; the time until the accept came, -1 when none came.
int64_t TimedLogin(uint16_t port, const char* local, uint8_t clientId, AcceptMsg* a, uint8_t channel = 0) {
  RawTcp c;
  if (!c.Connect(port, local)) return -1;
  const auto start = Clock::now();
  if (!RawRequest(&c, 1, channel, clientId, a)) return -1;
  return MsSince(start);
}

class ServerHostileTest : public RunningServerTest {
 protected:
  ServerHostileTest() : RunningServerTest(2) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningServerTest::SetUp());
    WriteHeader(0, Header(352, 288));
    WriteHeader(1, Header(352, 288));
  }
};

// ---- Answers never wait for one peer -------------------------------------------------

TEST_F(ServerHostileTest, FloodOfUnreadAnswersDoesNotDelayAnotherLogin) {
  // A logged-in viewer asks 4,096 times for the channel count on its login
  // connection and never reads an answer.
  RawTcp flooder;
  ASSERT_TRUE(ConnectUnread(&flooder, port_, "127.0.0.2"));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&flooder, 1, 0, 7, &a));
  ASSERT_EQ(a.result, 1);
  std::atomic<bool> flooding{true};
  std::thread flood([&] { AskUnread(&flooder, 4096, &flooding); });
  Joined joined{flood, flooding};
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  // Meanwhile other peers log in and are answered at once, again and again.
  for (int i = 0; i < 5; ++i) {
    AcceptMsg other;
    const int64_t ms = TimedLogin(port_, "127.0.0.1", uint8_t(20 + i), &other);
    ASSERT_GE(ms, 0) << "login " << i << " got no answer";
    EXPECT_LT(ms, 1000) << "login " << i;
    EXPECT_EQ(other.result, 1);
  }
  const auto asked = Clock::now();
  EXPECT_EQ(VcAskChannelCount("127.0.0.1", port_, 2000), 2);
  EXPECT_LT(MsSince(asked), 1000);

  // The flooder's connection is closed once its answers overflow.
  flood.join();
  EXPECT_TRUE(flooder.ClosedByPeer(10000));
}

TEST_F(ServerHostileTest, PeerThatNeverReadsIsClosedWhileItsAnswersWait) {
  // Bursts of questions from a peer without a login; it reads nothing.
  RawTcp silent;
  ASSERT_TRUE(ConnectUnread(&silent, port_, "127.0.0.3"));
  std::atomic<bool> flooding{true};
  std::thread flood([&] { AskUnread(&silent, 4096, &flooding); });
  Joined joined{flood, flooding};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  AcceptMsg first;
  const int64_t during = TimedLogin(port_, "127.0.0.1", 31, &first);
  ASSERT_GE(during, 0);
  EXPECT_LT(during, 1000);
  // Once its questions are out, what is left to read ends with the close.
  flood.join();
  EXPECT_TRUE(silent.ClosedByPeer(10000));
  AcceptMsg other;
  const int64_t ms = TimedLogin(port_, "127.0.0.1", 30, &other);
  ASSERT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
}

// ---- The UDP port is the server's alone ------------------------------------------------

bool BindsUdpWithReuse(uint16_t port, const char* address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return bound;
}

TEST_F(ServerHostileTest, SecondUdpSocketCannotBindTheServersPorts) {
  EXPECT_FALSE(BindsUdpWithReuse(port_, "0.0.0.0"));
  EXPECT_FALSE(BindsUdpWithReuse(port_, "127.0.0.1"));

  // Nor the socket the server opens for a UDP viewer at the port it asked for.
  const uint16_t asked = uint16_t(port_ + 10);
  Viewer v;
  ASSERT_EQ(v.Connect(port_, VC_CONNECT_UDP, 0, 3, "127.0.0.1",
                      [asked](VcLoginParams* p) { p->serverLocalPort = asked; }),
            VC_CONNECT_UDP);
  ASSERT_TRUE(WaitForActive(0, 1));
  EXPECT_FALSE(BindsUdpWithReuse(asked, "0.0.0.0"));
  EXPECT_FALSE(BindsUdpWithReuse(asked, "127.0.0.1"));
}

// ---- Connection slots ------------------------------------------------------------------

TEST_F(ServerHostileTest, AddressPastItsShareIsRefusedWhileAnotherLogsIn) {
  // One address opens far more idle connections than its share.
  std::vector<std::unique_ptr<RawTcp>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<RawTcp>());
    ASSERT_TRUE(idle.back()->Connect(port_, "127.0.0.4"));
  }
  // Those past the share are closed at once.
  int refused = 0;
  for (auto& c : idle) refused += c->ClosedByPeer(50) ? 1 : 0;
  EXPECT_GE(refused, 40 - 16);
  EXPECT_LT(refused, 40);

  // Another address logs in meanwhile.
  AcceptMsg a;
  const int64_t ms = TimedLogin(port_, "127.0.0.1", 40, &a);
  ASSERT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(a.result, 1);
  Viewer v;
  ASSERT_EQ(v.Connect(port_, 1, 1, 41, "127.0.0.1"), 1);
  ASSERT_TRUE(WaitForActive(1, 1));
}

TEST_F(ServerHostileTest, ConnectionWithoutAWholeMessageIsClosedInSeconds) {
  RawTcp silent, trickle;
  ASSERT_TRUE(silent.Connect(port_, "127.0.0.5"));
  ASSERT_TRUE(trickle.Connect(port_, "127.0.0.5"));
  const auto start = Clock::now();
  // A byte every 300 ms never makes a message of 128.
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {
    const uint8_t b = 0x01;
    trickle.SendBytes(&b, 1);
    closed = trickle.ClosedByPeer(300);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(silent.ClosedByPeer(3000));
  EXPECT_LT(MsSince(start), 8000);
}

// ---- Session commands come from the session's own connection ---------------------------

TEST_F(ServerHostileTest, SecondConnectionOfTheViewersAddressCannotEndOrStopItsStream) {
  Viewer victim;
  ASSERT_EQ(victim.Connect(port_, 1, 0, 9, "127.0.0.1"), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  const uint8_t index = uint8_t(VcUserIndex(victim.session()));

  // Every client id, over a TCP connection and over UDP of the same address.
  RawTcp thief;
  ASSERT_TRUE(thief.Connect(port_, "127.0.0.1"));
  RawUdp udpThief;
  ASSERT_TRUE(udpThief.Open("127.0.0.1"));
  for (int id = 0; id < 256; ++id) {
    castrel::SendStopMsg stop;
    stop.channel = 0;
    stop.clientId = uint8_t(id);
    stop.userIndex = index;
    stop.kind = 1;
    stop.send = 0;
    castrel::PauseResumeAllMsg pause;
    pause.kind = 1;
    pause.count = 1;
    pause.entries[0] = castrel::PauseResumeEntry{0, index, uint8_t(id)};
    for (const CommandMessage& m : {castrel::BuildSendStop(stop), castrel::BuildPauseResumeAll(pause)}) {
      ASSERT_TRUE(thief.Send(m));
      ASSERT_TRUE(udpThief.SendTo(m, port_));
    }
  }
  castrel::ExitMsg exit;
  exit.userIndex = index;
  exit.channel = 0;
  exit.kind = 1;
  ASSERT_TRUE(thief.Send(castrel::BuildExit(exit)));
  ASSERT_TRUE(udpThief.SendTo(castrel::BuildExit(exit), port_));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ActiveUsers(0), 1);

  // The stream goes on, unpaused and not stopped.
  WriteFrame(0, 0, Frame(0, 0, 1, 3000));
  WriteFrame(0, 1, Frame(0, 1, 2, 900));
  ASSERT_TRUE(WaitFor([&] { return victim.UnitCount() >= 2; }));
  EXPECT_FALSE(victim.Units()[1].keepAlive);

  // The viewer's own exit, on its connection, counts.
  victim.Close();
  EXPECT_TRUE(WaitFor([] { return ActiveUsers(0) == 0; }));
}

// ---- UDP reflection ----------------------------------------------------------------------

// A UDP login made entirely by datagram: Request and Affirm from `from`,
// naming `target` (a socket of the same address) as the stream's
// destination. The user index, or -1.
int UdpLogin(RawUdp* from, RawUdp* target, uint16_t port, uint8_t clientId) {
  castrel::RequestMsg r;
  r.connectType = castrel::kConnectUdp;
  r.channel = 0;
  r.clientId = clientId;
  if (!from->SendTo(castrel::BuildRequest(r), port)) return -1;
  uint8_t answer[castrel::kCommandSize];
  if (from->Receive(answer, sizeof(answer)) != int(sizeof(answer))) return -1;
  AcceptMsg a;
  if (!castrel::ParseAccept(answer, sizeof(answer), &a) || a.result != castrel::kAcceptUdp) return -1;
  const castrel::AffirmMsg m = Affirm(0, 0, a.userIndex, clientId, "127.0.0.1", target->port());
  if (!from->SendTo(castrel::BuildAffirm(m), port)) return -1;
  return a.userIndex;
}

int Drain(RawUdp* socket, int ms) {
  int packets = 0;
  uint8_t packet[castrel::kPacketSize];
  while (socket->Receive(packet, sizeof(packet), ms) == int(sizeof(packet))) ++packets;
  return packets;
}

TEST(ServerUdpReflectionTest, UdpUserWhoseAddressNeverAnswersIsDroppedInSeconds) {
  DvrClockUseFake(TRUE);
  DvrClockSetTicks(7000000);
  const uint16_t port = StartServer(1);
  ASSERT_NE(port, 0);
  RegisterRecorders();
  WriteHeader(0, Header(352, 288));

  // A forged login: the victim's socket never answers.
  RawUdp forger, victim;
  ASSERT_TRUE(forger.Open("127.0.0.1"));
  ASSERT_TRUE(victim.Open("127.0.0.1"));
  ASSERT_GE(UdpLogin(&forger, &victim, port, 50), 0);
  // A real viewer answers with status reports.
  RawUdp viewerCommand, viewerData;
  ASSERT_TRUE(viewerCommand.Open("127.0.0.1"));
  ASSERT_TRUE(viewerData.Open("127.0.0.1"));
  const int viewerIndex = UdpLogin(&viewerCommand, &viewerData, port, 51);
  ASSERT_GE(viewerIndex, 0);
  ASSERT_TRUE(WaitForActive(0, 2));
  castrel::ClientStatusMsg status;
  status.userIndex = uint8_t(viewerIndex);
  status.channel = 0;
  status.kind = castrel::kConnectUdp;
  status.subtype = castrel::kStatusReport;
  ASSERT_TRUE(viewerCommand.SendTo(castrel::BuildClientStatus(status), port));

  // Past the bound, by the clock; the next time-out pass drops the forged user.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  DvrClockAdvance(4000);
  const auto start = Clock::now();
  ASSERT_TRUE(WaitFor([] { return ActiveUsers(0) == 1; }, 6000));
  EXPECT_LT(MsSince(start), 5000);

  // The victim hears nothing more; the viewer that answered still does.
  Drain(&victim, 100);
  Drain(&viewerData, 100);
  WriteFrame(0, 2, Frame(0, 2, 1, 1500));
  EXPECT_EQ(Drain(&victim, 300), 0);
  EXPECT_GT(Drain(&viewerData, 300), 0);
  MP4_ServerStop();
  DvrClockUseFake(FALSE);
}

TEST(ServerUdpReflectionTest, UdpViewerLoggedInOverTcpNeedsNoAnswerFirst) {
  DvrClockUseFake(TRUE);
  DvrClockSetTicks(9000000);
  const uint16_t port = StartServer(1);
  ASSERT_NE(port, 0);
  RegisterRecorders();
  WriteHeader(0, Header(352, 288));
  // Its TCP login has shown its address already.
  Viewer v;
  ASSERT_EQ(v.Connect(port, VC_CONNECT_UDP, 0, 52, "127.0.0.1", [](VcLoginParams* p) { p->statusIntervalMs = -1; }),
            VC_CONNECT_UDP);
  ASSERT_TRUE(WaitForActive(0, 1));
  DvrClockAdvance(8000);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(ActiveUsers(0), 1);
  v.Close();
  MP4_ServerStop();
  DvrClockUseFake(FALSE);
}

// ---- Everything at once: a viewer that behaves is served throughout -----------------------

TEST_F(ServerHostileTest, WellBehavedViewerGetsEveryFrameWhileHostilePeersAreBusy) {
  Viewer good;
  ASSERT_EQ(good.Connect(port_, 1, 1, 60, "127.0.0.1"), 1);
  ASSERT_TRUE(WaitForActive(1, 1));
  const long threadsBefore = StatusValue("Threads");
  const long memoryBefore = StatusValue("VmRSS");
  ASSERT_GT(memoryBefore, 0);

  std::atomic<bool> run{true};
  std::vector<std::thread> hostile;
  JoinedAll joined{hostile, run};
  // Floods of unread questions from logged-in and anonymous peers.
  for (int k = 0; k < 4; ++k) {
    hostile.emplace_back([&, k] {
      const std::string local = "127.0.1." + std::to_string(k + 1);
      while (run) {
        RawTcp c;
        if (!ConnectUnread(&c, port_, local.c_str())) continue;
        AcceptMsg a;
        if (k % 2 == 0) RawRequest(&c, 1, 0, uint8_t(70 + k), &a);
        AskUnread(&c, 4096, &run);
      }
    });
  }
  // Idle connections from one address, over and over.
  hostile.emplace_back([&] {
    std::vector<std::unique_ptr<RawTcp>> held;
    while (run) {
      held.push_back(std::make_unique<RawTcp>());
      held.back()->Connect(port_, "127.0.2.1");
      if (held.size() > 300) held.erase(held.begin());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // A forged UDP login a second (each one dropped after 3 to 5 s) and junk
  // datagrams.
  hostile.emplace_back([&] {
    RawUdp forger, target;
    forger.Open("127.0.0.1");
    target.Open("127.0.0.1");
    CommandMessage junk{};
    uint32_t x = 12345;
    for (int round = 0; run; ++round) {
      if (round % 50 == 0) UdpLogin(&forger, &target, port_, 80);
      for (auto& b : junk) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
      forger.SendTo(junk, port_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // 4 s of frames at 25 a second, a key frame a second.
  const int frames = 100;
  auto next = Clock::now();
  for (int f = 0; f < frames; ++f) {
    const int type = f % 25 == 0 ? 0 : 1;
    WriteFrame(1, type, Frame(1, type, f, type == 0 ? 6000 : 1200));
    next += std::chrono::milliseconds(40);
    std::this_thread::sleep_until(next);
  }
  // Other logins are still answered while it goes on.
  AcceptMsg a;
  const int64_t ms = TimedLogin(port_, "127.0.0.1", 61, &a, 1);
  ASSERT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(a.result, 1);

  const long memoryDuring = StatusValue("VmRSS");
  const long threadsDuring = StatusValue("Threads");
  run = false;
  for (auto& t : hostile) t.join();
  hostile.clear();

  ASSERT_TRUE(WaitFor([&] { return good.UnitCount() >= size_t(frames); }, 10000)) << good.UnitCount();
  const auto units = good.Units();
  ASSERT_EQ(units.size(), size_t(frames));
  for (int f = 0; f < frames; ++f) {
    const int type = f % 25 == 0 ? 0 : 1;
    ASSERT_TRUE(units[size_t(f)].bytes == Frame(1, type, f, type == 0 ? 6000 : 1200)) << "frame " << f;
  }
  EXPECT_EQ(good.Stats().lostFrames, 0u);

  // The server's threads do not grow with the peers: the test's own six,
  // and a sender and a socket thread for each forged UDP user still within
  // its bound (at most six); nor does its memory beyond the bounded queues.
  EXPECT_LE(threadsDuring, threadsBefore + 6 + 2 * 6 + 2);
  EXPECT_LT(memoryDuring - memoryBefore, 64L * 1024 + kQuarantineKb) << "kB";
  // Once the forged UDP users still within their bound are dropped (3 to
  // 5 s), the server is back to its threads of before.
  EXPECT_LE(SettledThreadCount(int(threadsBefore), 8000), threadsBefore);
}

}  // namespace
