// The client sender: queues, packet cutting, acknowledgement and resend,
// rate control, all driven packet by packet with the fake clock.
#include "sender/client_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <map>
#include <thread>

#include "sender_fixture.h"

namespace castrel {
namespace {

using test::RecordingPort;
using test::SentPacket;
using test::SenderTest;

TEST(FrameRateRule, FromTheHeaderRateField) {
  struct Case {
    uint16_t field;
    int fps;
  } cases[] = {{2500, 25}, {1, 25}, {0, 12}, {50, 12}, {99, 12}, {100, 1}, {1500, 15}, {3000, 30}, {1300, 13}};
  for (const Case& c : cases) {
    EXPECT_EQ(FramesPerSecondFromRate(c.field), c.fps) << c.field;
    dvr::SystemHeader h{};
    h.rate = c.field;
    ClientSender s(h);
    EXPECT_EQ(s.framesPerSecond(), c.fps) << c.field;
  }
}

class Sender : public SenderTest {};

TEST_F(Sender, CutsUnitsInto512BytePackets) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 7, 200, false, 3));
  ASSERT_EQ(PutFrame(s, 1008, kUnitKeyFrame), 1);
  ASSERT_EQ(PutFrame(s, 99, kUnitOtherFrame, 9), 1);
  EXPECT_TRUE(s.RunOnce());
  EXPECT_TRUE(s.RunOnce());
  EXPECT_FALSE(s.RunOnce());
  ASSERT_EQ(port.packets.size(), 4u);
  EXPECT_EQ(port.lastSlot, 7);
  const int lengths[] = {504, 504, 4, 104};
  for (int i = 0; i < 4; ++i) {
    const SentPacket& p = port.packets[size_t(i)];
    EXPECT_EQ(p.header.payloadLength, lengths[i]);
    EXPECT_EQ(p.header.sequence, i < 3 ? 1 : 2);
    EXPECT_EQ(p.header.index, i < 3 ? i : 0);
    EXPECT_EQ(p.header.count, i < 3 ? 3 : 1);
    EXPECT_EQ(p.header.unitType, i < 3 ? 0 : 1);
    for (size_t t = 8 + p.header.payloadLength; t < 512; ++t) ASSERT_EQ(p.raw[t], 0);
  }
  // The unit is the frame, then the type word.
  std::vector<uint8_t> unit;
  for (int i = 0; i < 3; ++i) unit.insert(unit.end(), port.packets[size_t(i)].payload.begin(), port.packets[size_t(i)].payload.end());
  std::vector<uint8_t> frame = Frame(1008, 1);
  EXPECT_EQ(0, std::memcmp(unit.data(), frame.data(), 1008));
  EXPECT_EQ(unit[1008], 0);
  // Odd frame: a pad byte (low byte of the video counter, 2) before the type.
  EXPECT_EQ(port.packets[3].payload[99], 2);
  EXPECT_EQ(port.packets[3].payload[100], 1);
  EXPECT_EQ(s.Snapshot().bytesSent, 4u * 512);
}

TEST_F(Sender, AudioBlocksAndTheVideoCounter) {
  RecordingPort port;
  ClientSender s(Header(25, true));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, false, 0));
  std::vector<uint8_t> audio(700);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i);
  ASSERT_EQ(s.Put(0, 0, audio.data(), audio.size(), kUnitAudio4), 1);
  EXPECT_EQ(s.Snapshot().audioQueued, 2);  // 640 bytes made two blocks, 60 wait
  ASSERT_EQ(PutFrame(s, 99, kUnitKeyFrame), 1);
  ASSERT_TRUE(s.RunOnce());
  ASSERT_EQ(port.packets.size(), 2u);
  const SentPacket& a = port.packets[0];
  EXPECT_EQ(a.header.unitType, 4);
  EXPECT_EQ(a.header.payloadLength, 324);
  EXPECT_EQ(a.header.sequence, 1);
  EXPECT_EQ(a.header.index, 0);
  EXPECT_EQ(a.header.count, 0);
  EXPECT_EQ(0, std::memcmp(a.payload.data(), audio.data(), 320));
  EXPECT_EQ(a.payload[320], 0);  // block counter 0
  const SentPacket& v = port.packets[1];
  EXPECT_EQ(v.header.payloadLength, 108);  // frame, pad, type, video counter
  uint32_t counter;
  std::memcpy(&counter, &v.payload[104], 4);
  // Set from the audio counter at the first block (1 block of 40 ms is one
  // frame at 25 fps), then this frame counted.
  EXPECT_EQ(counter, 2u);
  EXPECT_EQ(v.payload[99], 2);  // the pad byte is the counter's low byte
  ASSERT_TRUE(s.RunOnce());
  EXPECT_EQ(port.packets[2].payload[320], 1);  // second block
}

TEST_F(Sender, TheVideoCounterFollowsTheAudioCounterAtEachWrap) {
  struct Case {
    uint16_t rate;
    uint16_t word16;
    uint32_t videoCount;  // after 257 blocks: set at the second wrap
  } cases[] = {
      {2500, 0, 257},  // 25 x 257 x 0.04
      {1300, 0, 128},  // 257 x 0.5
      {3000, 0, 308},  // 30 x 257 x 0.04, truncated
      {50, 1, 6},      // 257 x 30000 / (25025 x 50)
      {50, 0, 5},      // 257 / 50
      {0, 0, 0},       // no rate: left as it is
  };
  RecordingPort port;
  std::vector<uint8_t> audio(257 * 320, 0x22);
  for (const Case& c : cases) {
    dvr::SystemHeader h = Header(25, true);
    h.rate = c.rate;
    h.reserved[4] = uint8_t(c.word16);
    ClientSender s(h);
    ASSERT_TRUE(s.StartManual(&port, 1, 300, false, 0));
    ASSERT_EQ(s.Put(0, 0, audio.data(), audio.size(), kUnitAudio4), 1);
    SenderSnapshot snap = s.Snapshot();
    EXPECT_EQ(snap.audioCount, 257u);
    EXPECT_EQ(snap.videoCount, c.videoCount) << "rate field " << c.rate;
  }
}

TEST_F(Sender, AHostAudioWriteLongerThanTheAreaIsTakenInSteps) {
  RecordingPort port;
  ClientSender s(Header(25, true));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, false, 0));
  std::vector<uint8_t> audio(5000, 0x11);
  ASSERT_EQ(s.Put(0, 0, audio.data(), audio.size(), kUnitAudio5), 1);
  SenderSnapshot snap = s.Snapshot();
  EXPECT_EQ(snap.audioQueued, 15);  // 4800 bytes in blocks, 200 wait
  EXPECT_EQ(snap.audioCount, 15u);
  // A full audio queue drops new blocks; the counter still counts them.
  ClientSender small(Header(25, true));
  ASSERT_TRUE(small.StartManual(&port, 1, 4, false, 0));
  EXPECT_EQ(small.Put(0, 0, audio.data(), 1600, kUnitAudio4), 0);
  EXPECT_EQ(small.Snapshot().audioQueued, 3);
  EXPECT_EQ(small.Snapshot().audioCount, 5u);
}

TEST_F(Sender, OtherTypesAndBadInputAreHandled) {
  RecordingPort port;
  ClientSender s(Header(25));
  EXPECT_EQ(PutFrame(s, 10, kUnitKeyFrame), 0);  // not started: no queue
  ASSERT_TRUE(s.StartManual(&port, 1, 200, false, 0));
  EXPECT_EQ(PutFrame(s, 10, 8), 1);  // ignored
  EXPECT_EQ(s.Put(0, 0, nullptr, 10, kUnitKeyFrame), 0);
  EXPECT_EQ(PutFrame(s, kMaxUnitBytes, kUnitKeyFrame), 0);  // more than 255 packets with its trailer
  EXPECT_EQ(PutFrame(s, kMaxUnitBytes - 4, kUnitKeyFrame), 1);
  EXPECT_EQ(s.Snapshot().videoQueued, 1);
  EXPECT_EQ(s.Snapshot().frameSequence, 1);  // refused units take no number
  ClientSender bad(Header(25));
  EXPECT_FALSE(bad.StartManual(&port, 1, 1, false, 0));
  EXPECT_FALSE(bad.StartManual(nullptr, 1, 200, false, 0));
}

TEST_F(Sender, AHeaderWithANewFrameRateResetsCountersAndQueues) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, false, 0));
  for (int i = 0; i < 3; ++i) PutFrame(s, 50, kUnitOtherFrame);
  s.SetHeader(Header(25));  // same rate: nothing changes
  EXPECT_EQ(s.Snapshot().videoQueued, 3);
  s.SetHeader(Header(15));
  EXPECT_EQ(s.Snapshot().videoQueued, 0);
  EXPECT_EQ(s.Snapshot().videoCount, 0u);
  EXPECT_EQ(s.framesPerSecond(), 15);
  EXPECT_EQ(s.Snapshot().threshold, 60);
  PutFrame(s, 50, kUnitKeyFrame);
  s.RunOnce();
  ASSERT_EQ(port.packets.size(), 1u);
  EXPECT_EQ(port.packets[0].header.sequence, 4);  // the sequence runs on
}

TEST_F(Sender, RequestClearDropsTheQueueAtTheNextPut) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  for (int i = 0; i < 5; ++i) PutFrame(s, 50, kUnitOtherFrame);
  s.RequestClear();
  EXPECT_EQ(PutFrame(s, 50, kUnitOtherFrame), 1);  // taken as the clearing, not queued
  EXPECT_EQ(s.Snapshot().videoQueued, 0);
  PutFrame(s, 50, kUnitKeyFrame);
  EXPECT_EQ(s.Snapshot().videoQueued, 1);
}

TEST_F(Sender, NinetySixQueuedUnitsAndAKeyFrameKeepTheSequenceWithoutGap) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  PutFrame(s, 100, kUnitKeyFrame);
  ASSERT_TRUE(s.RunOnce());  // frame 1 sent
  for (int i = 0; i < 96; ++i) ASSERT_EQ(PutFrame(s, 100, kUnitOtherFrame), 1);  // 2..97 queued
  EXPECT_EQ(s.Snapshot().videoQueued, 96);
  ASSERT_EQ(PutFrame(s, 100, kUnitKeyFrame), 1);
  EXPECT_EQ(s.Snapshot().videoQueued, 1);
  ASSERT_TRUE(s.RunOnce());
  EXPECT_FALSE(s.RunOnce());
  EXPECT_EQ(port.Sequences(), (std::vector<int>{1, 2}));
  EXPECT_EQ(port.packets.back().header.unitType, 0);
  PutFrame(s, 100, kUnitOtherFrame);
  s.RunOnce();
  EXPECT_EQ(port.Sequences(), (std::vector<int>{1, 2, 3}));
}

TEST_F(Sender, NinetyFiveQueuedUnitsAreKept) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  for (int i = 0; i < 95; ++i) PutFrame(s, 100, kUnitOtherFrame);
  PutFrame(s, 100, kUnitKeyFrame);
  EXPECT_EQ(s.Snapshot().videoQueued, 96);
  EXPECT_EQ(s.Snapshot().frameSequence, 96);
}

// The client's side of one frame: acknowledges as packets arrive.
struct AckingClient {
  ClientSender* sender = nullptr;
  std::function<void(const SentPacket&, int seen)> rule;
  std::map<std::pair<int, int>, int> seen;  // (sequence, index) -> times
  int operator()(const SentPacket& p) {
    int n = ++seen[{p.header.sequence, p.header.index}];
    if (rule) rule(p, n);
    return 1;
  }
};

TEST_F(Sender, ALostListAfterPacketNineGetsThePacketsAgain) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  AckingClient client;
  client.sender = &s;
  client.rule = [&](const SentPacket& p, int times) {
    if (p.header.index != 9) return;
    if (times == 1) {
      const uint8_t lost[] = {3};
      s.Acknowledge(p.header.sequence, 9, 1, lost);
    } else {
      s.Acknowledge(p.header.sequence, 10, 0, nullptr);
    }
  };
  port.onPacket = std::ref(client);
  PutFrame(s, 15 * 504 - 4, kUnitKeyFrame);  // 15 packets with the trailer
  ASSERT_TRUE(s.RunOnce());
  std::vector<int> want;
  for (int i = 0; i <= 9; ++i) want.push_back(i);
  for (int i = 3; i <= 9; ++i) want.push_back(i);
  for (int i = 10; i <= 14; ++i) want.push_back(i);
  EXPECT_EQ(port.Indexes(), want);
  // Resent packets are the same bytes.
  EXPECT_EQ(port.packets[3].raw, port.packets[10].raw);
}

TEST_F(Sender, ALostListThatIsNeverAnsweredIsResentTwiceAtMost) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  port.onPacket = [&](const SentPacket& p) {
    if (p.header.index == 4 && port.packets.size() == 5) {
      const uint8_t lost[] = {2};
      s.Acknowledge(p.header.sequence, 4, 1, lost);
    }
    return 1;
  };
  PutFrame(s, 6 * 504 - 4, kUnitOtherFrame);
  DWORD t0 = GetTickCount();
  ASSERT_TRUE(s.RunOnce());
  EXPECT_EQ(port.Indexes(), (std::vector<int>{0, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 5}));
  EXPECT_GE(GetTickCount() - t0, 2u * 500);  // two waits of 50 x 10 ms
}

TEST_F(Sender, ALostListForAnOlderFrameSkipsToTheNextKeyFrame) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  port.onPacket = [&](const SentPacket& p) {
    if (p.header.sequence == 2 && p.header.index == 0) {
      const uint8_t lost[] = {1};
      s.Acknowledge(1, 2, 1, lost);  // frame 1 lacks a packet
    }
    return 1;
  };
  PutFrame(s, 3 * 504 - 4, kUnitKeyFrame);    // 1
  PutFrame(s, 3 * 504 - 4, kUnitOtherFrame);  // 2: stopped after its first packet
  PutFrame(s, 3 * 504 - 4, kUnitOtherFrame);  // 3: dropped
  PutFrame(s, 3 * 504 - 4, kUnitKeyFrame);    // 4: sent whole, ends the skip
  PutFrame(s, 3 * 504 - 4, kUnitOtherFrame);  // 5: sent
  while (s.RunOnce()) {
  }
  std::vector<std::pair<int, int>> got;
  for (const SentPacket& p : port.packets) got.emplace_back(p.header.sequence, p.header.index);
  std::vector<std::pair<int, int>> want = {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {4, 0}, {4, 1}, {4, 2}, {5, 0}, {5, 1}, {5, 2}};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(s.Snapshot().skippingToKey);
}

TEST_F(Sender, WaitsForTheAcknowledgementAfterTenPackets) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  // No acknowledgement at all: 8 x 10 ms after packet 9 (few unacknowledged).
  s.SetHeader(Header(1));  // a rate at which 12 packets need no pacing
  PutFrame(s, 12 * 504 - 4, kUnitOtherFrame);
  DWORD t0 = GetTickCount();
  s.RunOnce();
  EXPECT_EQ(GetTickCount() - t0, 80u);
  // Acknowledged at once: no wait.
  port.Reset();
  port.onPacket = [&](const SentPacket& p) {
    s.Acknowledge(p.header.sequence, p.header.index + 1u, 0, nullptr);
    return 1;
  };
  PutFrame(s, 12 * 504 - 4, kUnitOtherFrame);
  t0 = GetTickCount();
  s.RunOnce();
  EXPECT_EQ(GetTickCount() - t0, 0u);
  EXPECT_EQ(port.packets.size(), 12u);
}

TEST_F(Sender, ThreeLossyReportsWithinOneSecondGiveOneDecrease) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  for (int i = 0; i < 3; ++i) {
    s.StatusTime(GetTickCount());
    s.StatusReport(20, 90, 1, 10, 0, 0);  // 10 % lost
    DvrClockAdvance(300);
  }
  SenderSnapshot snap = s.Snapshot();
  EXPECT_EQ(snap.rate, 285);
  EXPECT_EQ(snap.rateBeforeDecrease, 380);
  EXPECT_TRUE(snap.lossPause);
  DvrClockAdvance(400);  // 1300 ms after the decrease
  s.StatusReport(20, 90, 1, 10, 0, 0);
  EXPECT_EQ(s.Snapshot().rate, 213);
  // Paused users' reports (keep-alive count above 0) change nothing.
  DvrClockAdvance(2000);
  s.StatusReport(20, 90, 1, 10, 0, 3);
  EXPECT_EQ(s.Snapshot().rate, 213);
}

TEST_F(Sender, CleanReportsRaiseTheRateUpToTheCeiling) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  s.StatusReport(100, 100, 0, 0, 0, 0);
  EXPECT_EQ(s.Snapshot().rate, 412);  // +32 before any decrease
  s.StatusReport(100, 100, 0, 0, 0, 0);
  EXPECT_EQ(s.Snapshot().rate, 420);  // the ceiling for one sender
  s.StatusReport(100, 4, 0, 0, 0, 0);  // too few packets to raise
  EXPECT_EQ(s.Snapshot().rate, 420);
  s.StatusReport(98, 98, 0, 2, 0, 0);  // 2 % lost: no change
  EXPECT_EQ(s.Snapshot().rate, 420);
  DvrClockAdvance(1300);
  s.StatusReport(50, 50, 0, 50, 0, 0);  // 50 %
  EXPECT_EQ(s.Snapshot().rate, 315);
  DvrClockAdvance(301);
  s.StatusReport(100, 100, 0, 0, 0, 0);  // more than a tenth below 420
  EXPECT_EQ(s.Snapshot().rate, 347);
  s.StatusReport(100, 100, 0, 0, 0, 0);
  EXPECT_EQ(s.Snapshot().rate, 379);
  s.StatusReport(100, 100, 0, 0, 0, 0);  // within a tenth, still below: +8
  EXPECT_EQ(s.Snapshot().rate, 387);
}

TEST_F(Sender, LossOfHugeCountsIsComputedWithoutOverflow) {
  // 2e9 lost of 4e9: half, though 2e9 x 100 does not fit 32 bits.
  struct Case {
    uint32_t received, lost;
    int rate;
  } cases[] = {
      {2000000000u, 2000000000u, 285},  // 50 %: a decrease
      {0xFFFFFFFFu, 0, 412},            // clean: a raise
      {0xFFFFFFFFu, 0x7FFFFFFFu, 285},  // 33 %
      {100000000u, 4000000u, 380},      // 3 %: no change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    RecordingPort port;
    ClientSender s(Header(25));
    ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
    s.StatusReport(100, c.received, 0, c.lost, 0, 0);
    EXPECT_EQ(s.Snapshot().rate, c.rate);
  }
}

TEST_F(Sender, ThirtyAcknowledgedSendersDivideBy24) {
  RecordingPort port;
  std::vector<std::unique_ptr<ClientSender>> senders;
  for (int i = 0; i < 30; ++i) {
    senders.push_back(std::make_unique<ClientSender>(Header(25)));
    ASSERT_TRUE(senders.back()->StartManual(&port, i, 2, true, 0));
  }
  EXPECT_EQ(AcknowledgedSenderCount(), 30);
  EXPECT_EQ(ClampedAcknowledgedSenders(), 24);
  ClientSender& s = *senders[0];
  s.StatusReport(100, 100, 0, 0, 0, 0);
  EXPECT_EQ(s.Snapshot().rate, 420 / 24);
  for (int i = 0; i < 20; ++i) {
    DvrClockAdvance(1300);
    s.StatusReport(10, 10, 0, 90, 0, 0);
  }
  EXPECT_EQ(s.Snapshot().rate, 160 / 24);
  EXPECT_EQ(AcknowledgedSenderCount(), 30);  // the count itself is never clamped
  senders.clear();
  EXPECT_EQ(AcknowledgedSenderCount(), 0);
}

TEST_F(Sender, ReportsThatStopSlowTheAcknowledgedSenderDown) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  s.StatusTime(GetTickCount());
  DvrClockAdvance(2101);
  PutFrame(s, 100, kUnitOtherFrame);
  s.RunOnce();
  EXPECT_EQ(s.Snapshot().rate, 285);
  ASSERT_FALSE(port.pauses.empty());
  EXPECT_EQ(port.pauses[0], 200u);
  PutFrame(s, 100, kUnitOtherFrame);
  port.Reset();
  s.RunOnce();  // the report time was moved on: no second decrease
  EXPECT_EQ(s.Snapshot().rate, 285);
}

TEST_F(Sender, LargeFramesArePacedToTheRate) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, true, 0));
  port.onPacket = [&](const SentPacket& p) {
    s.Acknowledge(p.header.sequence, p.header.index + 1u, 0, nullptr);
    return 1;
  };
  // 20 packets at 25 fps is 2000 kbit/s against 380: 20 x 4000 / 380 - 40 ms.
  PutFrame(s, 20 * 504 - 4, kUnitOtherFrame);
  s.RunOnce();
  DWORD extra = 20 * 4000 / 380 - 1000 / 25;
  EXPECT_GE(port.TotalPause(), extra - 10);
  EXPECT_LE(port.TotalPause(), extra);
  // A small frame is not paced.
  port.Reset();
  PutFrame(s, 500, kUnitOtherFrame);
  s.RunOnce();
  EXPECT_EQ(port.TotalPause(), 0u);
}

TEST_F(Sender, AThreadedSenderDeliversAndStops) {
  DvrClockUseFake(FALSE);
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.Start(&port, kMulticastSlot, 200, false, 2));
  EXPECT_TRUE(s.running());
  for (int i = 0; i < 5; ++i) PutFrame(s, 600, i == 0 ? kUnitKeyFrame : kUnitOtherFrame);
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> g(port.lock);
      if (port.packets.size() >= 10) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.Stop();
  EXPECT_FALSE(s.running());
  EXPECT_EQ(port.packets.size(), 10u);
  EXPECT_EQ(port.lastSlot, kMulticastSlot);
  EXPECT_EQ(port.Sequences(), (std::vector<int>{1, 2, 3, 4, 5}));
  s.Stop();  // twice is fine
}

}  // namespace
}  // namespace castrel

// ---- The idle sender thread ------------------------------------------------------

namespace castrel {
namespace {

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

size_t PacketCount(RecordingPort& port) {
  std::lock_guard<std::mutex> g(port.lock);
  return port.packets.size();
}

// With the fake clock every pause of the sender shows in the port and moves
// the clock: an idle thread that looked at its queue every 2 ms would leave
// a pause each time. This one waits without a timer until a Put wakes it.
TEST_F(Sender, AnIdleSenderSleepsUntilAPutWakesIt) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.Start(&port, 3, 200, false, 0));
  const DWORD ticks = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.idleWakeups(), 0u);
  EXPECT_TRUE(port.pauses.empty());
  EXPECT_EQ(GetTickCount(), ticks);
  EXPECT_EQ(PacketCount(port), 0u);

  // One put: one wake-up, and the frame goes out at once (no 2 ms step).
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(PutFrame(s, 600, kUnitKeyFrame), 1);
  ASSERT_TRUE(WaitUntil([&] { return PacketCount(port) == 2; }, 5000));
  const auto latency = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(latency, std::chrono::seconds(1));
  EXPECT_TRUE(WaitUntil([&] { return s.idleWakeups() == 1; }, 5000));
  // Back to sleep: no more wake-ups, no pauses, no clock movement.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s.idleWakeups(), 1u);
  EXPECT_TRUE(port.pauses.empty());
  EXPECT_EQ(GetTickCount(), ticks);
  EXPECT_EQ(s.directSends(), 0u);  // this port cannot try a send
  s.Stop();
  EXPECT_EQ(s.idleWakeups(), 2u);  // the stop request woke it
}

TEST_F(Sender, AnIdleAudioSenderIsWokenByTheAudioQueue) {
  RecordingPort port;
  ClientSender s(Header(25, true));
  ASSERT_TRUE(s.Start(&port, 3, 200, false, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(s.idleWakeups(), 0u);
  std::vector<uint8_t> audio(320, 7);
  ASSERT_EQ(s.Put(0, 0, audio.data(), audio.size(), kUnitAudio4), 1);
  ASSERT_TRUE(WaitUntil([&] { return PacketCount(port) == 1; }, 5000));
  EXPECT_TRUE(port.pauses.empty());
  s.Stop();
}

// A port whose socket can take a frame at once (as a TCP user's can): the
// writing thread sends the frame itself, and the sender thread stays asleep.
class TryPort : public RecordingPort {
 public:
  bool CanTrySend(int) override { return true; }
  int TrySendPackets(int slot, uint8_t* packets, int count, size_t size, size_t* taken) override {
    std::lock_guard<std::mutex> g(lock);
    tryThread = std::this_thread::get_id();
    tried.assign(packets, packets + size_t(count) * size);
    *taken = std::min(takeAtMost, tried.size());
    return *taken == tried.size() ? 1 : 0;
  }
  int FinishPackets(int slot, uint8_t* packets, int count, size_t size, size_t taken) override {
    std::lock_guard<std::mutex> g(lock);
    finishThread = std::this_thread::get_id();
    finished.assign(packets + taken, packets + size_t(count) * size);
    finishedFrom = taken;
    return 1;
  }
  size_t takeAtMost = SIZE_MAX;
  std::vector<uint8_t> tried, finished;
  size_t finishedFrom = 0;
  std::thread::id tryThread, finishThread;
};

TEST_F(Sender, TheWritingThreadSendsAFrameItselfWhenTheSenderIsIdle) {
  TryPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.Start(&port, 3, 200, false, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(PutFrame(s, 1008, kUnitKeyFrame), 1);
  {
    // Sent before Put returned, from this thread, as one run of packets.
    std::lock_guard<std::mutex> g(port.lock);
    EXPECT_EQ(port.tryThread, std::this_thread::get_id());
    ASSERT_EQ(port.tried.size(), 3 * kPacketSize);
    PacketHeader h;
    const uint8_t* payload = nullptr;
    for (int j = 0; j < 3; ++j) {
      ASSERT_TRUE(ParseDataPacket(port.tried.data() + size_t(j) * kPacketSize, kPacketSize, &h, &payload));
      EXPECT_EQ(h.index, j);
      EXPECT_EQ(h.count, 3);
      EXPECT_EQ(h.sequence, 1);
    }
  }
  EXPECT_EQ(s.directSends(), 1u);
  EXPECT_EQ(s.Snapshot().bytesSent, 3u * kPacketSize);
  EXPECT_EQ(s.Snapshot().videoQueued, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(s.idleWakeups(), 0u);
  EXPECT_EQ(PacketCount(port), 0u);  // nothing went the packet-by-packet way

  // A socket that takes only part of the next frame: the sender thread
  // sends the rest, and only the rest.
  port.takeAtMost = kPacketSize + 100;
  ASSERT_EQ(PutFrame(s, 1008, kUnitOtherFrame), 1);
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(port.lock);
        return !port.finished.empty();
      },
      5000));
  {
    std::lock_guard<std::mutex> g(port.lock);
    EXPECT_NE(port.finishThread, std::this_thread::get_id());
    EXPECT_EQ(port.finishedFrom, kPacketSize + 100);
    EXPECT_EQ(port.finished.size(), 3 * kPacketSize - (kPacketSize + 100));
    EXPECT_TRUE(std::equal(port.finished.begin(), port.finished.end(), port.tried.begin() + long(kPacketSize + 100)));
  }
  EXPECT_EQ(s.directSends(), 2u);
  s.Stop();
}

}  // namespace
}  // namespace castrel
