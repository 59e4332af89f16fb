// A second client cannot take over, end, stop, pause or redirect another
// viewer's session.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "server_fixture.h"

using namespace castrel::test;
using castrel::AcceptMsg;
using castrel::CommandMessage;

namespace {

class ServerHijackTest : public RunningServerTest {
 protected:
  ServerHijackTest() : RunningServerTest(2) {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningServerTest::SetUp());
    WriteHeader(0, Header(352, 288));
  }
};

TEST_F(ServerHijackTest, ReservationIsTakenOnlyByTheClientThatMadeIt) {
  RawTcp victim;
  ASSERT_TRUE(victim.Connect(port_, "127.0.0.1"));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&victim, 1, 0, 10, &a));
  ASSERT_EQ(a.result, 1);

  struct Attempt {
    const char* name;
    const char* from;
    uint8_t clientId;
  } attempts[] = {{"other address", "127.0.0.2", 10}, {"other client id", "127.0.0.1", 99}};
  for (const Attempt& at : attempts) {
    SCOPED_TRACE(at.name);
    RawTcp thief;
    ASSERT_TRUE(thief.Connect(uint16_t(a.port), at.from));
    ASSERT_TRUE(thief.Send(castrel::BuildDataConnect(DataConnect(0, a.userIndex, at.clientId))));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(ActiveUsers(0), 0);
  }
  // An Affirm for the TCP reservation, from elsewhere, is no better.
  RawUdp udpThief;
  ASSERT_TRUE(udpThief.Open("127.0.0.2"));
  const castrel::AffirmMsg m = Affirm(0, 0, a.userIndex, 10, "127.0.0.2", udpThief.port());
  ASSERT_TRUE(udpThief.SendTo(castrel::BuildAffirm(m), port_));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ActiveUsers(0), 0);

  // The owner still gets its stream.
  RawTcp data;
  ASSERT_TRUE(data.Connect(uint16_t(a.port), "127.0.0.1"));
  ASSERT_TRUE(data.Send(castrel::BuildDataConnect(DataConnect(0, a.userIndex, 10))));
  ASSERT_TRUE(WaitForActive(0, 1));
  WriteFrame(0, 0, Frame(0, 0, 1, 100));
  uint8_t packet[512];
  ASSERT_TRUE(data.Receive(packet, sizeof(packet)));
  EXPECT_EQ(packet[0], 0x7F);
  EXPECT_EQ(packet[7], 10);
}

TEST_F(ServerHijackTest, ExitStopAndPauseFromAnotherAddressAreIgnored) {
  Viewer victim;
  ASSERT_EQ(victim.Connect(port_, 1, 0, 21, "127.0.0.1"), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  const uint8_t index = uint8_t(VcUserIndex(victim.session()));

  castrel::ExitMsg e;
  e.userIndex = index;
  e.channel = 0;
  e.kind = 1;
  castrel::SendStopMsg stop;
  stop.channel = 0;
  stop.clientId = 21;
  stop.userIndex = index;
  stop.kind = 1;
  stop.send = 0;
  castrel::PauseResumeAllMsg pause;
  pause.kind = 1;
  pause.resume = 0;
  pause.count = 1;
  pause.entries[0] = castrel::PauseResumeEntry{0, index, 21};
  const CommandMessage messages[] = {castrel::BuildExit(e), castrel::BuildSendStop(stop),
                                     castrel::BuildPauseResumeAll(pause)};

  RawUdp udpThief;
  ASSERT_TRUE(udpThief.Open("127.0.0.2"));
  RawTcp tcpThief;
  ASSERT_TRUE(tcpThief.Connect(port_, "127.0.0.3"));
  for (const CommandMessage& m : messages) {
    ASSERT_TRUE(udpThief.SendTo(m, port_));
    ASSERT_TRUE(tcpThief.Send(m));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(ActiveUsers(0), 1);
  WriteFrame(0, 0, Frame(0, 0, 1, 2000));
  WriteFrame(0, 1, Frame(0, 1, 2, 700));
  ASSERT_TRUE(WaitFor([&] { return victim.UnitCount() == 2; }));
  EXPECT_FALSE(victim.Units()[1].keepAlive);

  // The owner's own Exit works.
  victim.Close();
  ASSERT_TRUE(WaitForActive(0, 0));
}

TEST_F(ServerHijackTest, UdpStreamCannotBePointedAtAThirdAddress) {
  WriteHeader(1, Header(352, 288));
  RawTcp victim;
  ASSERT_TRUE(victim.Connect(port_, "127.0.0.1"));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&victim, 0, 1, 30, &a));
  ASSERT_EQ(a.result, 0);

  RawUdp third, own;
  ASSERT_TRUE(third.Open("127.0.0.3"));
  ASSERT_TRUE(own.Open("127.0.0.1"));
  castrel::AffirmMsg m = Affirm(0, 1, a.userIndex, 30, "127.0.0.3", third.port());
  // From a second client, and from the owner itself: both name the third address.
  RawUdp thief;
  ASSERT_TRUE(thief.Open("127.0.0.2"));
  ASSERT_TRUE(thief.SendTo(castrel::BuildAffirm(m), port_));
  ASSERT_TRUE(victim.Send(castrel::BuildAffirm(m)));
  // A multicast address is no destination either.
  std::strcpy(m.addressText, "234.1.0.1");
  ASSERT_TRUE(victim.Send(castrel::BuildAffirm(m)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ActiveUsers(1), 0);
  WriteFrame(1, 2, Frame(1, 2, 1, 300));
  uint8_t packet[600];
  EXPECT_EQ(third.Receive(packet, sizeof(packet), 300), -1);

  std::strcpy(m.addressText, "127.0.0.1");
  m.portWord = castrel::MakeUdpPortWord(own.port());
  ASSERT_TRUE(victim.Send(castrel::BuildAffirm(m)));
  ASSERT_TRUE(WaitForActive(1, 1));
  {
    // The refused attempts were not counted: this is the first remote viewer.
    std::lock_guard<std::mutex> g(Host().lock);
    ASSERT_EQ(Host().subStream.size(), 1u);
    EXPECT_EQ(Host().subStream[0], (std::vector<int>{1, 1, 1, 18, 5, 360, 72}));
  }
  WriteFrame(1, 2, Frame(1, 2, 2, 300));
  ASSERT_EQ(own.Receive(packet, sizeof(packet)), 512);
  EXPECT_EQ(packet[1], 0);
  EXPECT_EQ(packet[7], 30);
  EXPECT_EQ(third.Receive(packet, sizeof(packet), 100), -1);
}

TEST_F(ServerHijackTest, RequestedBindPortsOfTheServerOrPrivilegedAreIgnored) {
  WriteHeader(1, Header(352, 288));
  for (uint16_t asked : {port_, uint16_t(port_ + 1), uint16_t(port_ + 3), uint16_t(80)}) {
    SCOPED_TRACE(asked);
    RawTcp login;
    ASSERT_TRUE(login.Connect(port_));
    AcceptMsg a;
    ASSERT_TRUE(RawRequest(&login, 0, 1, 50, &a));
    RawUdp own;
    ASSERT_TRUE(own.Open("127.0.0.1"));
    castrel::AffirmMsg m = Affirm(0, 1, a.userIndex, 50, "127.0.0.1", own.port());
    m.udpLocalPort = asked;
    ASSERT_TRUE(login.Send(castrel::BuildAffirm(m)));
    ASSERT_TRUE(WaitForActive(1, 1));
    WriteFrame(1, 2, Frame(1, 2, 1, 100));
    uint8_t packet[600];
    uint16_t from = 0;
    ASSERT_EQ(own.Receive(packet, sizeof(packet), 2000, &from), 512);
    EXPECT_NE(from, asked);
    EXPECT_GE(from, 1024);
    castrel::ExitMsg e;
    e.userIndex = a.userIndex;
    e.channel = 1;
    ASSERT_TRUE(login.Send(castrel::BuildExit(e)));
    ASSERT_TRUE(WaitForActive(1, 0));
  }
}

TEST_F(ServerHijackTest, ExitForAReservationAndPartlyInactivePauseListsAreIgnored) {
  Viewer active;
  ASSERT_EQ(active.Connect(port_, 1, 0, 1, "127.0.0.1"), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  RawTcp t;
  ASSERT_TRUE(t.Connect(port_, "127.0.0.1"));
  AcceptMsg a;
  ASSERT_TRUE(RawRequest(&t, 1, 0, 2, &a));  // reserved, never activated
  castrel::ExitMsg e;
  e.userIndex = a.userIndex;
  e.channel = 0;
  ASSERT_TRUE(t.Send(castrel::BuildExit(e)));
  // A pause of the active user together with the reserved one: dropped whole.
  castrel::PauseResumeAllMsg pause;
  pause.kind = 1;
  pause.count = 2;
  pause.entries[0] = castrel::PauseResumeEntry{0, uint8_t(VcUserIndex(active.session())), 1};
  pause.entries[1] = castrel::PauseResumeEntry{0, a.userIndex, 2};
  ASSERT_TRUE(t.Send(castrel::BuildPauseResumeAll(pause)));
  pause.count = 0;  // an empty list changes nothing either
  ASSERT_TRUE(t.Send(castrel::BuildPauseResumeAll(pause)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  WriteFrame(0, 0, Frame(0, 0, 1, 500));
  WriteFrame(0, 1, Frame(0, 1, 2, 500));
  ASSERT_TRUE(WaitFor([&] { return active.UnitCount() == 2; }));
  EXPECT_FALSE(active.Units()[1].keepAlive);
  // The reservation is still there for its owner.
  RawTcp data;
  ASSERT_TRUE(data.Connect(uint16_t(a.port), "127.0.0.1"));
  ASSERT_TRUE(data.Send(castrel::BuildDataConnect(DataConnect(0, a.userIndex, 2))));
  EXPECT_TRUE(WaitForActive(0, 2));
}

TEST_F(ServerHijackTest, OutOfRangeIndexesAreIgnored) {
  Viewer victim;
  ASSERT_EQ(victim.Connect(port_, 1, 0, 1), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  const uint8_t victimIndex = uint8_t(VcUserIndex(victim.session()));
  RawUdp u;
  ASSERT_TRUE(u.Open("127.0.0.1"));
  RawTcp login;
  ASSERT_TRUE(login.Connect(port_, "127.0.0.1"));
  // Each kind of message, with a user index past 63 on the victim's channel
  // and with the victim's index on a channel past the count.
  const std::pair<int, int> targets[] = {{0, 64}, {0, 200}, {0, 255}, {2, victimIndex}, {255, victimIndex}};
  for (const auto& [channel, index] : targets) {
    const uint8_t ch = uint8_t(channel), ix = uint8_t(index);
    castrel::ExitMsg e;
    e.userIndex = ix;
    e.channel = ch;
    e.kind = 1;
    ASSERT_TRUE(u.SendTo(castrel::BuildExit(e), port_));
    castrel::ClientStatusMsg s;
    s.userIndex = ix;
    s.channel = ch;
    s.kind = 1;
    s.subtype = 2;
    s.ackLostCount = 1000;
    ASSERT_TRUE(u.SendTo(castrel::BuildClientStatus(s), port_));
    castrel::SendStopMsg stop;
    stop.channel = ch;
    stop.userIndex = ix;
    stop.clientId = 1;
    stop.kind = 1;
    stop.send = 0;
    ASSERT_TRUE(u.SendTo(castrel::BuildSendStop(stop), port_));
    castrel::PauseResumeAllMsg pause;
    pause.kind = 1;
    pause.count = 1;
    pause.entries[0] = castrel::PauseResumeEntry{ch, ix, 1};
    ASSERT_TRUE(u.SendTo(castrel::BuildPauseResumeAll(pause), port_));
    ASSERT_TRUE(login.Send(castrel::BuildAffirm(Affirm(0, ch, ix, 1, "127.0.0.1", u.port()))));
    // The server may drop a data connection it cannot use: one for each.
    RawTcp data;
    ASSERT_TRUE(data.Connect(uint16_t(port_ + 1), "127.0.0.1"));
    ASSERT_TRUE(data.Send(castrel::BuildDataConnect(DataConnect(ch, ix, 1))));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ActiveUsers(0), 1);
  // The victim is neither stopped nor paused.
  WriteFrame(0, 0, Frame(0, 0, 1, 800));
  WriteFrame(0, 1, Frame(0, 1, 2, 600));
  ASSERT_TRUE(WaitFor([&] { return victim.UnitCount() == 2; }));
  EXPECT_FALSE(victim.Units()[1].keepAlive);
}

// A status report refreshes a viewer's activity, but only from the viewer's
// own command path (its login connection, for a login over TCP): a second
// client cannot keep a silent viewer's slot alive, not even from the same
// address. The time-out thread passes every 2 s; the fake clock stands in
// for the silence.
TEST(ServerHijackTimeoutTest, StatusFromAnotherAddressDoesNotKeepASilentViewerAlive) {
  DvrClockUseFake(TRUE);
  DvrClockSetTicks(5000000);
  const uint16_t port = StartServer(1, 11);
  ASSERT_NE(port, 0);
  RegisterRecorders();
  WriteHeader(0, Header(352, 288));
  Viewer victim;
  ASSERT_EQ(victim.Connect(port, 1, 0, 1, "127.0.0.1", [](VcLoginParams* p) { p->statusIntervalMs = -1; }), 1);
  ASSERT_TRUE(WaitForActive(0, 1));
  castrel::ClientStatusMsg status;
  status.userIndex = uint8_t(VcUserIndex(victim.session()));
  status.channel = 0;
  status.kind = 1;
  status.subtype = castrel::kStatusReport;
  status.recvFrames = 25;
  status.recvPackets = 100;
  const CommandMessage report = castrel::BuildClientStatus(status);

  // On the viewer's own connection the report counts: 20 s of silence in
  // all, but only 10 s since the report.
  RawUdp sameAddress, thief;
  ASSERT_TRUE(sameAddress.Open("127.0.0.1"));
  ASSERT_TRUE(thief.Open("127.0.0.2"));
  DvrClockAdvance(10000);
  ASSERT_EQ(VcSendCommand(victim.session(), report.data()), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  DvrClockAdvance(10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  EXPECT_EQ(ActiveUsers(0), 1);

  // From elsewhere it does not: 12 s after the viewer's own report the slot
  // goes, though other clients (one on another address, one on the
  // viewer's) reported 1.5 s ago.
  ASSERT_TRUE(thief.SendTo(report, port));
  ASSERT_TRUE(sameAddress.SendTo(report, port));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  DvrClockAdvance(1500);
  bool gone = false;
  for (int i = 0; i < 30 && !gone; ++i) {
    ASSERT_TRUE(thief.SendTo(report, port));
    ASSERT_TRUE(sameAddress.SendTo(report, port));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gone = ActiveUsers(0) == 0;
  }
  EXPECT_TRUE(gone);
  victim.Abandon();
  MP4_ServerStop();
  DvrClockUseFake(FALSE);
}

}  // namespace
