// Slow-link frame cutting for senders without acknowledgements (TCP users
// and multicast groups). A sender whose client falls behind passes at most a
// threshold of non-key frames after each key frame, may drop whole key-frame
// groups and sleeps between frames; a few values are shared by all senders
// of the process so that one slow viewer lowers the others' load.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"

namespace castrel {

// A sender's identity in the shared values: channel and slot, -1 for none.
constexpr int kNoSender = -1;
constexpr int SenderId(int channel, int slot) { return (channel << 8) | (slot & 0xFF); }

// The process-wide values (atomics; a momentary inconsistency between them
// only changes when a sender sleeps or cuts).
struct SlowLinkShared {
  std::atomic<int> slowLinkCount{0};           // senders in slow-link mode
  std::atomic<int> minThreshold{48};           // lowest threshold set by any sender
  std::atomic<int> minHolder{kNoSender};       // sender that set minThreshold
  std::atomic<int> cutEvents{0};               // threshold cuts
  std::atomic<int> delayedSender{kNoSender};   // slow-link sender lagging most
  std::atomic<DWORD> delayTarget{0};           // queue time it has to reach
  std::atomic<DWORD> newestFrameTick{0};       // newest queue time sent by a slow-link sender
  std::atomic<int> statusTimeoutSender{kNoSender};  // sender whose reports stopped
};
SlowLinkShared& SlowLinkGlobals();
// Back to the start values (tests).
void ResetSlowLinkGlobals();

// The status fields of a sender that the slow-link rules read and change.
struct SenderStatus {
  uint32_t recvFrames = 0, recvPackets = 0, lostFrames = 0, lostPackets = 0, reserved = 0;
  int statusCount = 0;          // frames sent since the last report (reset by time-outs)
  DWORD lastStatusTick = 0;     // 0 before the first report
  DWORD previousStatusTick = 0;
  int statusTimeout = 2100;
  bool statusSeen = false;
  bool suddenLost = false;
  int framesSinceStatus = 0;
  int packetsSinceStatus = 0;
};

// What the rules ask the sender to do after a decision.
struct SlowLinkActions {
  bool clearQueues = false;  // empty both queues
  DWORD sleepMs = 0;         // total pause before the frame
};

// The per-sender state and rules. Not thread-safe: the sender calls it under
// its own state lock.
class SlowLinkRules {
 public:
  static constexpr int kStartThreshold = 48;

  void Attach(int selfId) { self_ = selfId; }
  // A new header: threshold (and the shared minimum) become 4 x fps.
  void OnFrameRate(int fps);
  // Start and clear requests: the cutting counters back to their start.
  void ResetCounters();

  // put of a video unit (before it is queued). queued/queueSize describe the
  // video queue. False drops the unit.
  bool OnPutVideo(bool keyFrame, int queued, int queueSize, DWORD now, SenderStatus* status,
                  SlowLinkActions* actions);
  // The video queue was full and is being cleared.
  void OnQueueFull();
  // Before a video unit is sent: the sleeps of the slow-link mode.
  SlowLinkActions BeforeSend(bool keyFrame, int queued);
  // Before each packet: q is the unit's queue time.
  void OnPacketQueueTime(DWORD q);
  // A packet whose send did not succeed (after it): sleep 200 ms, empty queues.
  SlowLinkActions OnFailedSend(DWORD now);
  // A status report (keepAliveCount 0) with f frames sent since the last.
  void OnStatusReport(int f, const SenderStatus& status, int queued, DWORD now);
  // The sender stops: its identity leaves the shared values.
  void OnStop();

  // ---- Read-outs ----
  bool slowLink() const { return slowLink_; }
  int threshold() const { return pFrameThreshold_; }
  int keyDropRatio() const { return keyDropRatio_; }
  int queueThreshold() const { return queueThreshold_; }
  int linkClass() const { return linkClass_; }
  bool waitForKey() const { return waitForKey_; }
  int decisionMade() const { return decisionMade_; }
  bool cleared() const { return cleared_; }
  int fps() const { return fps_; }
  // Tests set a state directly.
  void SetThresholdForTest(int t) { pFrameThreshold_ = t; }

 private:
  void EnterSlowLink();
  void LeaveSlowLink();
  void FloorRule(int negativeTo);
  void RatioRule();
  void MinimumRule();

  int self_ = kNoSender;
  int fps_ = 12;
  int decisionMade_ = 0;
  int pFramesSinceKey_ = 0;
  int pFrameThreshold_ = kStartThreshold;
  int keyDropCount_ = 0;
  int keyDropRatio_ = 0;
  int raising_ = 0;
  int queueThreshold_ = 10;
  int cutCount_ = 0;
  bool slowLink_ = false;
  int cleanReports_ = 0;
  int raiseAfter_ = 20;
  DWORD raiseCheckTick_ = 0;
  DWORD lastChangeTick_ = 0;
  bool waitForKey_ = false;
  bool dropNoted_ = false;
  int goodLinkReports_ = 0;
  int linkClass_ = 0;
  int lossReports_ = 0;
  int lossReportLimit_ = 10;
  bool clearBuffer_ = false;
  bool cleared_ = false;
  int clearedWaitCount_ = 0;
  int halfPause_ = 0;
};

}  // namespace castrel
