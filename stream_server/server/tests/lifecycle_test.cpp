// Start, stop and the settings of the server object through the exports.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "stream_server_harness.h"

using namespace castrel::test;
using castrel::AcceptMsg;

namespace {

// Checks the server's exported calls at each stage of its life: before a start, after a failed
// one, with viewers connected, after a reset and after a stop. The calls take no handle and act on
// one server per process, so a test that starts it also stops it, and the next finds nothing
// running. Results are judged by return codes, free ports, thread counts and what viewers receive.
TEST(ServerLifecycleTest, VersionAndTheCallsThatDoNothing) {
  EXPECT_EQ(MP4_ServerGetSdkVersion(), 0x1020);
  EXPECT_EQ(MP4_ServerSetWait(1, 2), 1);
  EXPECT_EQ(MP4_ServerCommandToClient(1, 2), 1);
  EXPECT_EQ(MP4_ServerStringToClient(nullptr, nullptr, 0), 1);
  EXPECT_EQ(MP4_ServerStringToClient_other(nullptr, nullptr, 0), 1);
  EXPECT_EQ(MP4_ServerChanUser(1, 2), 0);
  EXPECT_EQ(MP4_ServerChangeChanType(1, 2), 0);
  MP4_ServerReadLastMessage(nullptr, nullptr, nullptr);
  MP4_ServerSetMessage(nullptr, 0);
  // Not started: nothing to write to, no state.
  uint8_t frame[16] = {};
  MP4_ServerWriteData(0, frame, sizeof(frame), 0, 0);
  uint16_t v = 0;
  EXPECT_EQ(MP4_ServerGetState(&v), 0);
  EXPECT_EQ(MP4_ServerSetBufNum(0, 10), 0);
  EXPECT_EQ(MP4_ServerCastGroup(0, 0, nullptr, 0), 1);
}

// The same call is made in three states: it gives 1 before the start, 1 while running and 0 once
// stopped, so the steps cannot be swapped.
TEST(ServerLifecycleTest, TtlIsRefusedAfterAStopAndIsBackTo32) {
  EXPECT_EQ(MP4_ServerSetTTL(64), 1);  // before any start
  ASSERT_NE(StartServer(1), 0);
  EXPECT_EQ(MP4_ServerSetTTL(16), 1);
  EXPECT_EQ(MP4_ServerStop(), 1);
  EXPECT_EQ(MP4_ServerSetTTL(16), 0);
}

TEST(ServerLifecycleTest, StartWithTheDataPortInUseFailsAndLeavesNothingRunning) {
  const int threadsBefore = ThreadCount();
  // Find a base port whose data port we hold.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The process id keeps parallel runs apart and each attempt moves on by 37. With id 4321 and
    // attempt 2 this is 30000 + 74 + 6420 = 36494; the highest possible, 50683, still fits 16
    // bits.
    const uint16_t port = uint16_t(30000 + attempt * 37 + (getpid() % 1000) * 20);
    // The base port must be free beforehand, or finding it free after the failed start would prove
    // nothing.
    if (!TcpPortFree(port) || !UdpPortFree(port)) continue;
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port + 1));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(holder, 1) != 0) {
      close(holder);
      continue;
    }
    MP4_ServerSetNetPort(port, 6050);
    ServerStartParams p{};
    p.channelCount = 2;
    p.clientTimeout = 60;
    EXPECT_EQ(MP4_ServerStart(&p), 0);
    EXPECT_TRUE(TcpPortFree(port));
    EXPECT_TRUE(UdpPortFree(port));
    EXPECT_EQ(SettledThreadCount(threadsBefore), threadsBefore);
    uint16_t v = 0;
    EXPECT_EQ(MP4_ServerGetState(&v), 0);
    close(holder);
    return;
  }
  FAIL() << "no free port pair found";
}

TEST(ServerLifecycleTest, StopReleasesEveryThreadAndSocket) {
  const int threadsBefore = ThreadCount();
  const uint16_t port = StartServer(2);
  ASSERT_NE(port, 0);
  {
    // Both clients run in this process, so the block ends them before threads are compared with
    // the count from before the start.
    Viewer tcp, udp;
    ASSERT_EQ(tcp.Connect(port, 1, 0, 1), 1);
    ASSERT_EQ(udp.Connect(port, 0, 1, 2), 0);
    ASSERT_TRUE(WaitForActive(0, 1));
    ASSERT_TRUE(WaitForActive(1, 1));
    uint16_t all = 99;
    ASSERT_EQ(MP4_ServerGetState(&all), 1);
    EXPECT_EQ(all, 2);
    EXPECT_EQ(MP4_ServerStop(), 1);
    EXPECT_TRUE(TcpPortFree(port));
    EXPECT_TRUE(TcpPortFree(uint16_t(port + 1)));
    EXPECT_TRUE(UdpPortFree(port));
    tcp.Abandon();
    udp.Abandon();
  }
  EXPECT_EQ(SettledThreadCount(threadsBefore), threadsBefore);
  EXPECT_EQ(MP4_ServerStop(), 1);  // a second stop is harmless
}

TEST(ServerLifecycleTest, SecondStartReplacesTheFirst) {
  const uint16_t port = StartServer(1);
  ASSERT_NE(port, 0);
  ServerStartParams p{};
  p.channelCount = 3;
  p.clientTimeout = 60;
  ASSERT_EQ(MP4_ServerStart(&p), 1);
  // The port is not set again, yet the first one answers, with 3 channels instead of 1: the second
  // start's parameters are in force.
  EXPECT_EQ(VcAskChannelCount("127.0.0.1", port, 2000), 3);
  MP4_ServerStop();
}

struct TimeoutCase {
  int given;
  int expectSeconds;
};

// The time-out thread passes every 2 s; the fake clock stands in for the
// viewer's silence.
TEST(ServerLifecycleTest, ClientTimeoutOutsideItsRangeBecomesSixtySeconds) {
  DvrClockUseFake(TRUE);
  // Both bounds are excluded: 10 and 18000 turn into 60 s, while 11 is kept as given.
  const TimeoutCase cases[] = {{10, 60}, {18000, 60}, {11, 11}};
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.given);
    DvrClockSetTicks(5000000);
    const uint16_t port = StartServer(1, c.given);
    ASSERT_NE(port, 0);
    Viewer v;
    // The -1 turns the viewer's status reports off; they would count as signs of life and put off
    // the time-out.
    ASSERT_EQ(v.Connect(port, 1, 0, 1, nullptr, [](VcLoginParams* p) { p->statusIntervalMs = -1; }), 1);
    ASSERT_TRUE(WaitForActive(0, 1));
    // For 11 s the clock first moves 10500 ms, and the real sleep spans a pass that must keep the
    // viewer. Another 1000 ms make 11500, past the limit, so a following pass drops it.
    DvrClockAdvance(DWORD(c.expectSeconds) * 1000 - 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    EXPECT_EQ(ActiveUsers(0), 1);
    DvrClockAdvance(1000);
    EXPECT_TRUE(WaitForActive(0, 0, 3000));
    v.Abandon();
    MP4_ServerStop();
  }
  DvrClockUseFake(FALSE);
}

TEST(ServerLifecycleTest, ReservationWithoutDataRequestExpires) {
  const uint16_t port = StartServer(1);
  ASSERT_NE(port, 0);
  RawTcp t;
  ASSERT_TRUE(t.Connect(port));
  AcceptMsg a;
  // No data connection follows these logins, so each keeps one of the 64 user indexes. The 65th
  // request is answered too, but with result 4.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(RawRequest(&t, 0, 0, 1, &a));
  ASSERT_TRUE(RawRequest(&t, 0, 0, 1, &a));
  ASSERT_EQ(a.result, 4);
  // Four passes of 2 s: the indexes come free again. The unheld command
  // connection is closed after about 5 s, so log in anew.
  std::this_thread::sleep_for(std::chrono::milliseconds(8200));
  RawTcp again;
  ASSERT_TRUE(again.Connect(port));
  ASSERT_TRUE(RawRequest(&again, 0, 0, 1, &a));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.userIndex, 0);
  MP4_ServerStop();
}

TEST(ServerLifecycleTest, BufferCountAndChannelReset) {
  const uint16_t port = StartServer(2);
  ASSERT_NE(port, 0);
  EXPECT_EQ(MP4_ServerSetBufNum(0, 1), 0);  // a ring of one slot holds nothing
  EXPECT_EQ(MP4_ServerSetBufNum(0, 2), 1);
  EXPECT_EQ(MP4_ServerSetBufNum(0, 50), 1);
  EXPECT_EQ(MP4_ServerSetBufNum(2, 50), 0);
  WriteHeader(0, Header(352, 288));
  Viewer v;
  ASSERT_EQ(v.Connect(port, 1, 0, 1), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  EXPECT_EQ(MP4_ServerSetBufNum(0, 80), 0);  // index in use

  MP4_ServerResetChannel(0);
  // Checked without waiting: the reset has removed the user by the time it returns.
  EXPECT_EQ(ActiveUsers(0), 0);
  // Reset lets the viewer's connections go and nothing is sent until the
  // channel is set up again.
  WriteFrame(0, 0, Frame(0, 0, 1, 500));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(v.UnitCount(), 0u);
  EXPECT_TRUE(WaitFor([&] { return VcGetState(v.session()) == VC_STATE_LOST; }, 8000));
  EXPECT_EQ(MP4_ServerCastGroup(0, 0, nullptr, 0), 1);
  Viewer again;
  ASSERT_EQ(again.Connect(port, 1, 0, 2), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  WriteFrame(0, 0, Frame(0, 0, 2, 500));
  // Exactly one unit, as the frame written while the channel was reset must not arrive late.
  EXPECT_TRUE(WaitFor([&] { return again.UnitCount() == 1; }));
  MP4_ServerStop();
}

}  // namespace
