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
  bool slowLink() const { return slow_link_; }
  int threshold() const { return p_frame_threshold_; }
  int keyDropRatio() const { return key_drop_ratio_; }
  int queueThreshold() const { return queue_threshold_; }
  int linkClass() const { return link_class_; }
  bool waitForKey() const { return wait_for_key_; }
  int decisionMade() const { return decision_made_; }
  bool cleared() const { return cleared_; }
  int fps() const { return fps_; }
  // Tests set a state directly.
  void SetThresholdForTest(int t) { p_frame_threshold_ = t; }

 private:
  void EnterSlowLink();
  void LeaveSlowLink();
  void FloorRule(int negativeTo);
  void RatioRule();
  void MinimumRule();

  int self_ = kNoSender;
  int fps_ = 12;
  int decision_made_ = 0;
  int p_frames_since_key_ = 0;
  int p_frame_threshold_ = kStartThreshold;
  int key_drop_count_ = 0;
  int key_drop_ratio_ = 0;
  int raising_ = 0;
  int queue_threshold_ = 10;
  int cut_count_ = 0;
  bool slow_link_ = false;
  int clean_reports_ = 0;
  int raise_after_ = 20;
  DWORD raise_check_tick_ = 0;
  DWORD last_change_tick_ = 0;
  bool wait_for_key_ = false;
  bool drop_noted_ = false;
  int good_link_reports_ = 0;
  int link_class_ = 0;
  int loss_reports_ = 0;
  int loss_report_limit_ = 10;
  bool clear_buffer_ = false;
  bool cleared_ = false;
  int cleared_wait_count_ = 0;
  int half_pause_ = 0;
};

}  // namespace castrel
