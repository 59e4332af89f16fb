// Slow-link frame cutting: thresholds by the number of slow senders, frame
// drops, sleeps, and the values all senders share.
#include "sender/slow_link.h"

#include <gtest/gtest.h>

#include "sender_fixture.h"

namespace castrel {
namespace {

using test::RecordingPort;
using test::SenderTest;

// Checks the slow-link rules at two levels: SlowLinkRules called directly with chosen backlogs,
// reports and times, and whole ClientSenders stepped by RunOnce on a RecordingPort. Many direct
// tests start from CutRepeatedly, which brings a sender to its settled threshold, and some then
// use DroppedOf to count the frames refused after one key frame. The rules objects share
// SlowLinkGlobals(), so a test that needs another number of slow senders sets it there, and one
// that starts over with new rules resets it first.
class SlowLink : public SenderTest {
 protected:
  // Backlog cuts until the threshold settles; `others` senders are slow already.
  SlowLinkRules CutRepeatedly(int fps, int others) {
    // Set before the cuts because the first cut adds this sender to the count: 4 others end as 5
    // slow senders and a threshold of 35.
    SlowLinkGlobals().slowLinkCount = others;
    SlowLinkRules rules;
    rules.Attach(SenderId(0, 1));
    rules.OnFrameRate(fps);
    SenderStatus status;
    // Nothing in this loop advances the fake clock, so the cuts happen at one tick and a caller
    // can read the time of the last cut afterwards.
    for (int i = 0; i < 40; ++i) {
      SlowLinkActions a;
      rules.OnPutVideo(true, 50, 200, GetTickCount(), &status, &a);
    }
    return rules;
  }
  // After the cuts: one key frame, then non-key frames with no backlog.
  static int DroppedOf(SlowLinkRules& rules, int frames) {
    SenderStatus status;
    SlowLinkActions a;
    // The key frame must be accepted, since it opens the group whose non-key frames are counted
    // below.
    EXPECT_TRUE(rules.OnPutVideo(true, 0, 200, GetTickCount(), &status, &a));
    int dropped = 0;
    for (int i = 0; i < frames; ++i) {
      if (!rules.OnPutVideo(false, 0, 200, GetTickCount(), &status, &a)) ++dropped;
    }
    return dropped;
  }
};

// The threshold falls in steps, not with each added sender: 3 and 4 slow senders share 48, while
// going from 9 to 10 drops it from 35 to 17.
TEST_F(SlowLink, At25FpsTheThresholdSettlesByTheNumberOfSlowSenders) {
  struct Case {
    int slowSenders;
    int threshold;
  } cases[] = {{1, 88}, {2, 64}, {3, 48}, {4, 48}, {5, 35}, {9, 35}, {10, 17}, {14, 17}};
  for (const Case& c : cases) {
    // The count and the minimum threshold are shared, so without a reset the previous case would
    // show up in this one's results.
    ResetSlowLinkGlobals();
    SlowLinkRules rules = CutRepeatedly(25, c.slowSenders - 1);
    EXPECT_TRUE(rules.slowLink());
    EXPECT_EQ(SlowLinkGlobals().slowLinkCount.load(), c.slowSenders);
    EXPECT_EQ(rules.threshold(), c.threshold) << c.slowSenders << " slow senders";
    EXPECT_EQ(SlowLinkGlobals().minThreshold.load(), c.threshold);
    rules.OnStop();
  }
}

TEST_F(SlowLink, NonKeyFramesBeyondTheThresholdWaitForTheNextKeyFrame) {
  SlowLinkRules rules = CutRepeatedly(25, 0);
  ASSERT_EQ(rules.threshold(), 88);
  EXPECT_EQ(DroppedOf(rules, 100), 12);  // 88 pass, the rest waits
  EXPECT_TRUE(rules.waitForKey());
  EXPECT_EQ(DroppedOf(rules, 10), 0);  // a key frame starts a new group
}

TEST_F(SlowLink, At15FpsOneSlowSenderDropsNoNonKeyFrames) {
  SlowLinkRules rules = CutRepeatedly(15, 0);
  // The 100 frames below go well past 52, yet none is dropped: at this rate the threshold alone
  // does not cause drops while only one sender is slow.
  EXPECT_EQ(rules.threshold(), 52);
  EXPECT_EQ(DroppedOf(rules, 100), 0);
  rules.OnStop();
  // With a second slow sender the same link is cut.
  ResetSlowLinkGlobals();
  SlowLinkRules two = CutRepeatedly(15, 1);
  EXPECT_EQ(two.threshold(), 38);
  EXPECT_EQ(DroppedOf(two, 100), 100 - 38);
}

TEST_F(SlowLink, KeyFrameSleepAt25FpsWithOneSlowSenderIs88Ms) {
  SlowLinkRules rules = CutRepeatedly(25, 0);
  EXPECT_EQ(rules.BeforeSend(true, 20).sleepMs, 88u);
  EXPECT_EQ(rules.BeforeSend(false, 20).sleepMs, 8u);  // 200 / 25
  // Only the shared count changes here, with no new cut, so this shows that BeforeSend reads the
  // count at the time of the call.
  SlowLinkGlobals().slowLinkCount = 2;
  EXPECT_EQ(rules.BeforeSend(true, 20).sleepMs, 100u);  // (500 + 2000) / 25
  SlowLinkGlobals().slowLinkCount = 1;
  EXPECT_EQ(rules.BeforeSend(false, 0).sleepMs, 0u);  // no backlog, not cleared
}

TEST_F(SlowLink, NoBacklogRelaxesTheThresholdUpTo4Fps) {
  SlowLinkRules rules = CutRepeatedly(25, 0);
  ASSERT_EQ(rules.threshold(), 88);
  rules.BeforeSend(false, 0);
  EXPECT_EQ(rules.threshold(), 93);
  EXPECT_EQ(SlowLinkGlobals().minThreshold.load(), 93);
  // The first step added 5, from 88 to 93. Two more such steps would give 103, but the value stops
  // at 4 * 25 = 100.
  rules.BeforeSend(false, 0);
  rules.BeforeSend(false, 0);
  EXPECT_EQ(rules.threshold(), 100);
  EXPECT_EQ(SlowLinkGlobals().minThreshold.load(), 100);
}

TEST_F(SlowLink, CleanReportsRaiseTheThresholdAfterAQuietTime) {
  SlowLinkRules rules = CutRepeatedly(25, 0);
  // The quiet time runs from the last cut. The clock has not moved since, so this is that moment,
  // and later times are passed in as offsets from it.
  const DWORD cutAt = GetTickCount();
  SenderStatus st;
  st.recvFrames = 5;
  for (int i = 0; i < 21; ++i) rules.OnStatusReport(5, st, 0, cutAt);  // 21 clean reports
  SlowLinkActions a;
  SenderStatus put;
  // One millisecond short of 5 seconds changes nothing; the next call, at exactly 5000 ms, raises
  // the threshold by 2 and ends the slow state.
  rules.OnPutVideo(true, 0, 200, cutAt + 4999, &put, &a);
  EXPECT_EQ(rules.threshold(), 88);
  rules.OnPutVideo(true, 0, 200, cutAt + 5000, &put, &a);
  EXPECT_EQ(rules.threshold(), 90);
  EXPECT_FALSE(rules.slowLink());
  EXPECT_EQ(SlowLinkGlobals().slowLinkCount.load(), 0);
  EXPECT_EQ(SlowLinkGlobals().minThreshold.load(), 90);  // it held the minimum
  EXPECT_EQ(rules.queueThreshold(), 20);
}

TEST_F(SlowLink, ASlowLinkAmongManyWaitsTwentySecondsBeforeARaise) {
  SlowLinkRules rules = CutRepeatedly(25, 0);
  const DWORD cutAt = GetTickCount();
  SenderStatus st;
  st.recvFrames = 5;
  st.lostFrames = 4;
  // Four reports with 4 lost frames each put the link in class 2. The clean reports that follow
  // are as many as in the 5-second test, so missing clean reports cannot explain the longer wait.
  for (int i = 0; i < 4; ++i) rules.OnStatusReport(5, st, 0, cutAt);
  ASSERT_EQ(rules.linkClass(), 2);
  st.lostFrames = 0;
  for (int i = 0; i < 21; ++i) rules.OnStatusReport(5, st, 0, cutAt);
  SlowLinkGlobals().slowLinkCount = 3;
  SlowLinkActions a;
  SenderStatus put;
  // Tries each second from 1 to 19, so a raise at the 5-second mark of the previous test would
  // fail here.
  for (DWORD t = 1000; t < 20000; t += 1000) {
    rules.OnPutVideo(true, 0, 200, cutAt + t, &put, &a);
    ASSERT_EQ(rules.threshold(), 88) << t;
  }
  rules.OnPutVideo(true, 0, 200, cutAt + 20000, &put, &a);
  EXPECT_EQ(rules.threshold(), 90);
}

TEST_F(SlowLink, AFailedSendCutsAndClears) {
  SlowLinkRules rules;
  rules.Attach(SenderId(1, 2));
  rules.OnFrameRate(25);
  // A single failed send is enough to cut, without any backlog: the threshold goes to 96, still
  // above the 88 that repeated backlog cuts reach.
  SlowLinkActions a = rules.OnFailedSend(GetTickCount());
  EXPECT_EQ(a.sleepMs, 200u);
  EXPECT_TRUE(a.clearQueues);
  EXPECT_TRUE(rules.slowLink());
  EXPECT_TRUE(rules.waitForKey());
  EXPECT_TRUE(rules.cleared());
  EXPECT_EQ(rules.threshold(), 96);
  EXPECT_EQ(SlowLinkGlobals().slowLinkCount.load(), 1);
  EXPECT_EQ(SlowLinkGlobals().cutEvents.load(), 1);
  EXPECT_EQ(SlowLinkGlobals().minHolder.load(), SenderId(1, 2));
}

TEST_F(SlowLink, AStoppedSenderClearsItsIdentity) {
  SlowLinkRules rules;
  rules.Attach(SenderId(3, 4));
  rules.OnFrameRate(25);
  rules.OnFailedSend(GetTickCount());
  SlowLinkShared& g = SlowLinkGlobals();
  g.statusTimeoutSender = SenderId(3, 4);
  g.delayedSender = SenderId(3, 4);
  rules.OnStop();
  EXPECT_EQ(g.slowLinkCount.load(), 0);
  EXPECT_EQ(g.statusTimeoutSender.load(), kNoSender);
  EXPECT_EQ(g.delayedSender.load(), kNoSender);
  EXPECT_EQ(g.minHolder.load(), kNoSender);
  // With no holder left, the shared minimum no longer follows the stopped sender's 96.
  EXPECT_EQ(g.minThreshold.load(), 48);
  EXPECT_EQ(g.cutEvents.load(), 0);
  rules.OnStop();
  EXPECT_EQ(g.slowLinkCount.load(), 0);  // never below 0
  // Another sender's identity is left alone.
  g.statusTimeoutSender = SenderId(9, 9);
  // OnStop compares the stored identity with its own before clearing it, so stopping one sender
  // cannot release a wait that another one caused.
  rules.OnStop();
  EXPECT_EQ(g.statusTimeoutSender.load(), SenderId(9, 9));
}

TEST_F(SlowLink, TheLaggingSenderIsDelayedUntilItCatchesUp) {
  SlowLinkRules a, b;
  a.Attach(SenderId(0, 1));
  b.Attach(SenderId(0, 2));
  a.OnFrameRate(25);
  b.OnFrameRate(25);
  // Both senders are made slow before their queue times are compared.
  a.OnFailedSend(1000);
  b.OnFailedSend(1000);
  SlowLinkShared& g = SlowLinkGlobals();
  a.OnPacketQueueTime(50000);
  b.OnPacketQueueTime(49000);  // 1000 ms behind: not yet
  EXPECT_EQ(g.delayedSender.load(), kNoSender);
  b.OnPacketQueueTime(48400);  // 1600 ms behind
  EXPECT_EQ(g.delayedSender.load(), SenderId(0, 2));
  // The target is the queue time of the sender that is ahead, and the delay ends once the lagging
  // one reaches it, as the 50000 below does.
  EXPECT_EQ(g.delayTarget.load(), 50000u);
  // The others wait for it.
  EXPECT_GE(a.BeforeSend(false, 0).sleepMs, 100u);
  b.OnPacketQueueTime(50000);
  EXPECT_EQ(g.delayedSender.load(), kNoSender);
}

TEST_F(SlowLink, LostFramesInReportsCut) {
  SlowLinkRules rules;
  rules.Attach(SenderId(0, 1));
  rules.OnFrameRate(25);
  SenderStatus st;
  st.recvFrames = 2;
  // The arguments are frames sent, the client's counts, the backlog and the time. This one report
  // cuts to 96, as a failed send does, and also names the sender others must wait for.
  rules.OnStatusReport(10, st, 5, 1000);  // 10 sent, 2 received, backlog
  EXPECT_TRUE(rules.slowLink());
  EXPECT_EQ(rules.threshold(), 96);
  EXPECT_EQ(SlowLinkGlobals().statusTimeoutSender.load(), SenderId(0, 1));
  // Six clean reports release the others.
  st.recvFrames = 10;
  for (int i = 0; i < 6; ++i) rules.OnStatusReport(10, st, 0, 1000 + i);
  EXPECT_EQ(SlowLinkGlobals().statusTimeoutSender.load(), kNoSender);
}

TEST_F(SlowLink, LinkClassFromReports) {
  SlowLinkRules rules;
  rules.Attach(SenderId(0, 1));
  rules.OnFrameRate(25);
  SenderStatus st;
  st.recvFrames = 25;
  for (int i = 0; i < 21; ++i) rules.OnStatusReport(25, st, 0, 1000);
  EXPECT_EQ(rules.linkClass(), 1);  // a good local link
  // The second rules object needs fresh shared values, or the first one's state could affect its
  // class.
  ResetSlowLinkGlobals();
  SlowLinkRules lossy;
  lossy.Attach(SenderId(0, 2));
  lossy.OnFrameRate(25);
  // The received count stays at 25, so only the lost frames tell these reports from the good ones,
  // and four of them are enough for class 2.
  st.lostFrames = 4;
  for (int i = 0; i < 4; ++i) lossy.OnStatusReport(25, st, 0, 1000);
  EXPECT_EQ(lossy.linkClass(), 2);
}

// Whole senders in the unacknowledged mode.

TEST_F(SlowLink, ASenderWhoseReportsStopMakesOthersWait) {
  RecordingPort portA, portB;
  ClientSender a(Header(25)), b(Header(25));
  ASSERT_TRUE(a.StartManual(&portA, 1, 200, false, 0));
  ASSERT_TRUE(b.StartManual(&portB, 2, 200, false, 0));
  a.StatusTime(GetTickCount());
  for (int i = 0; i < 3; ++i) PutFrame(a, 100, kUnitOtherFrame);
  a.RunOnce();
  a.RunOnce();  // two frames sent since the report
  for (int i = 0; i < 6; ++i) PutFrame(a, 100, kUnitOtherFrame);
  // No StatusTime call accompanies this jump, so the last report is now 2200 ms old. The state is
  // examined on the next put, not by a timer, hence the extra PutFrame.
  DvrClockAdvance(2200);
  PutFrame(a, 100, kUnitOtherFrame);  // the reports stopped while frames went out
  EXPECT_TRUE(a.slowLink());
  EXPECT_EQ(SlowLinkGlobals().statusTimeoutSender.load(), SenderId(0, 1));

  // b is slow as well: it sleeps 100 ms before each frame meanwhile.
  portB.result = 0;
  PutFrame(b, 100, kUnitKeyFrame);
  b.RunOnce();  // its failed send makes it slow
  portB.result = 1;
  // Removes the pause of the failed send, so that pauses[0] below belongs to the next frame.
  portB.Reset();
  // It has to be a key frame: after the failed send b refuses non-key frames, and nothing would be
  // sent.
  PutFrame(b, 100, kUnitKeyFrame);
  b.RunOnce();
  ASSERT_FALSE(portB.pauses.empty());
  EXPECT_GE(portB.pauses[0], 100u);

  // Six clean reports from a's client end it.
  for (int i = 0; i < 6; ++i) {
    PutFrame(a, 100, kUnitOtherFrame);
    // Empties the queue before the report, so that no backlog stands against it.
    while (a.RunOnce()) {
    }
    a.StatusTime(GetTickCount());
    a.StatusReport(50, 50, 0, 0, 0, 0);
  }
  EXPECT_EQ(SlowLinkGlobals().statusTimeoutSender.load(), kNoSender);
  a.Stop();
  b.Stop();
  // Both senders were slow, and each takes itself off the shared count when it stops.
  EXPECT_EQ(SlowLinkGlobals().slowLinkCount.load(), 0);
}

TEST_F(SlowLink, AFailedSendStillFinishesTheFrameAndDropsTheBacklog) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 200, false, 0));
  // 3 * 504 - 4 = 1508 bytes take three packets, which leaves one before and one after the packet
  // that fails.
  PutFrame(s, 3 * 504 - 4, kUnitKeyFrame);
  for (int i = 0; i < 5; ++i) PutFrame(s, 100, kUnitOtherFrame);
  port.onPacket = [&](const test::SentPacket& p) { return p.header.index == 1 ? 0 : 1; };
  ASSERT_TRUE(s.RunOnce());
  EXPECT_EQ(port.Indexes(), (std::vector<int>{0, 1, 2}));
  // Exactly one pause: the 200 ms for the failure come once for the frame, and the remaining
  // packet adds none.
  EXPECT_EQ(port.pauses, (std::vector<DWORD>{200}));
  SenderSnapshot snap = s.Snapshot();
  EXPECT_TRUE(snap.slowLink);
  // The five frames queued behind the key frame are gone, though only one packet of the key frame
  // failed.
  EXPECT_EQ(snap.videoQueued, 0);
  EXPECT_TRUE(snap.waitForKey);
  // Non-key frames wait for the next key frame.
  EXPECT_EQ(PutFrame(s, 100, kUnitOtherFrame), 0);
  EXPECT_EQ(PutFrame(s, 100, kUnitKeyFrame), 1);
  EXPECT_EQ(PutFrame(s, 100, kUnitOtherFrame), 1);
}

TEST_F(SlowLink, AFullQueueIsDroppedAndWaitsForTheNextKeyFrame) {
  RecordingPort port;
  ClientSender s(Header(25));
  ASSERT_TRUE(s.StartManual(&port, 1, 20, false, 0));
  PutFrame(s, 100, kUnitKeyFrame);
  for (int i = 0; i < 18; ++i) ASSERT_EQ(PutFrame(s, 100, kUnitOtherFrame), 1);
  // A queue made with 20 slots is full at 19 entries: the key frame and 18 others.
  ASSERT_EQ(s.Snapshot().videoQueued, 19);  // full
  EXPECT_EQ(PutFrame(s, 100, kUnitOtherFrame, 77), 1);  // clears, then queued
  EXPECT_EQ(s.Snapshot().videoQueued, 1);
  EXPECT_TRUE(s.Snapshot().waitForKey);
  EXPECT_EQ(PutFrame(s, 100, kUnitOtherFrame), 0);
  EXPECT_EQ(PutFrame(s, 100, kUnitKeyFrame, 5), 1);
  // The backlog had passed 70 % of the slots, so the key frame also drops
  // what was queued before it and goes first.
  while (s.RunOnce()) {
  }
  ASSERT_EQ(port.packets.size(), 1u);
  EXPECT_EQ(port.packets[0].header.unitType, 0);
  EXPECT_EQ(port.packets[0].payload[0], 5);
  // 19 frames, the one that cleared the queue, the refused one and this key frame make 22 puts, so
  // a refused frame uses up a number as well.
  EXPECT_EQ(port.packets[0].header.sequence, 22);
}

}  // namespace
}  // namespace castrel
