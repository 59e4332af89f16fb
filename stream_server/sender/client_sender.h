// The client sender: one per unicast user of a channel and one per channel
// for its multicast group. The user list puts units into the sender's video
// and audio queues on the writing thread; the sender's own thread cuts each
// unit into 512-byte data packets and sends them through its SenderPort.
//
// Acknowledged mode (UDP users): after every ten packets and at the end of a
// frame the sender waits for the client's acknowledgement, sends lost
// packets again, skips to the next key frame when the client lost an older
// frame, and paces itself to a rate steered by the client's status reports.
// Unacknowledged mode (TCP users, multicast groups): the slow-link rules cut
// frames when the client falls behind.
//
// Threads: Put, SetHeader and RequestClear come from the writing thread
// (under the user list's lock); StatusTime, StatusReport and Acknowledge
// from the command thread; everything else of the sending runs on the
// sender's thread. Time is read only through the platform clock and every
// pause goes through SenderPort::Pause, so tests drive the sender with the
// fake clock and without threads (StartManual + RunOnce).
//
// An idle sender thread sleeps on its wake-up until a Put queues a unit (or
// Stop asks it to end): with nothing queued it costs nothing. Each unit is
// cut into its packets once, straight from the queue slot, and an
// unacknowledged sender hands a frame's packets to the port in one call.
// When an unacknowledged sender is idle and its link keeps up, the writing
// thread sends a frame it puts itself, with a send that never waits, and
// the sender thread is woken only for what the socket did not take (see
// Put); pacing, backlogs and slow links stay with the sender thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/byte_buffer.h"
#include "live_stream/net_protocol.h"
#include "base/ring_queue.h"
#include "sender/sender_port.h"
#include "sender/slow_link.h"
#include "stream_header.h"

namespace castrel {

constexpr int kMulticastSlot = 255;
constexpr int kDefaultQueueLength = 200;

// Process-wide number of senders in the acknowledged mode. Used clamped to
// 1..24 where rates are divided by it; the count itself is never clamped.
int AcknowledgedSenderCount();
int ClampedAcknowledgedSenders();

// Frames per second from a header's frame-rate field: the field / 100 when it
// is 100 or more, 25 when it is 1, else 12.
int FramesPerSecondFromRate(uint16_t rateField);

// A copy of a sender's state for tests and for the server's state query.
struct SenderSnapshot {
  uint8_t frameSequence = 0;
  uint32_t videoCount = 0;
  uint32_t audioCount = 0;
  uint8_t audioSequence = 0;
  uint32_t bytesSent = 0;
  int framesPerSecond = 12;
  int rate = 380;
  int rateBeforeDecrease = 0;
  int rateCeiling = 420;
  int recvRate = 380;
  int noLossRate = 380;
  int lossRate = 0;
  bool lossPause = false;
  bool skippingToKey = false;
  int videoQueued = 0;
  int audioQueued = 0;
  bool slowLink = false;
  int threshold = 0;
  int keyDropRatio = 0;
  int linkClass = 0;
  bool waitForKey = false;
};

class ClientSender {
 public:
  static constexpr int kStartRate = 380;
  static constexpr size_t kAudioAreaBytes = 960;
  static constexpr size_t kUnitBufferStart = 8192;

  explicit ClientSender(const dvr::SystemHeader& header);
  ~ClientSender();
  ClientSender(const ClientSender&) = delete;
  ClientSender& operator=(const ClientSender&) = delete;

  // Creates both queues with queueLength slots (at least 2) and starts the
  // thread. slot is the user's slot index, kMulticastSlot for a group.
  // False when the queues or the thread cannot be made.
  bool Start(SenderPort* port, int slot, int queueLength, bool acknowledged, int channel);
  // The same without a thread: the caller runs the loop with RunOnce.
  bool StartManual(SenderPort* port, int slot, int queueLength, bool acknowledged, int channel);
  // Ends the thread (waiting for it), leaves the shared slow-link values and
  // frees the queues. Safe to call twice and on a sender never started.
  void Stop();
  bool running() const { return started_.load(); }

  // A new channel header (40 bytes): frame rate, slow-link threshold; a
  // changed frame rate or audio word resets the counters and drops the queues.
  void SetHeader(const dvr::SystemHeader& header);

  // Queues one unit: types 0 and 1 video, 4 and 5 audio; other types are
  // ignored. The sequence argument is not used. 1 queued or ignored, 0 dropped.
  // A video unit that finds the sender idle (nothing else queued, no
  // slow-link mode, a port that can try a send: a TCP user) is sent from
  // here, at most half of the calling thread's time; otherwise the sender
  // thread is woken.
  int Put(int channel, int sequence, const uint8_t* bytes, size_t length, int type);

  // A status report arrived at `now` (called before StatusReport).
  void StatusTime(DWORD now);
  // The values of a status report; evaluated only when keepAliveCount is 0.
  void StatusReport(uint32_t recvFrames, uint32_t recvPackets, uint32_t lostFrames, uint32_t lostPackets,
                    uint32_t reserved, int keepAliveCount);
  // An acknowledgement: frame sequence, packets of it received, number of
  // lost entries (at most 10 are read) and the lost packet indexes.
  void Acknowledge(uint32_t frame, uint32_t packets, uint32_t lostCount, const uint8_t* lostList);

  // The next Put drops both queues (a user being paused).
  void RequestClear() { clear_request_.store(true); }

  // One pass of the thread's loop: sends at most one audio unit and one
  // video unit. False when nothing was queued (the thread then waits for
  // the next Put).
  bool RunOnce();
  // Times the thread's wait for work ended (a Put, a Stop, or a spurious
  // wake-up); it waits only when RunOnce found nothing to do.
  uint64_t idleWakeups() const { return idle_wakeups_.load(); }
  // Frames the writing thread handed to the socket itself (see Put).
  uint64_t directSends() const { return direct_sends_.load(); }

  bool acknowledged() const { return acknowledged_; }
  int slot() const { return slot_; }
  int channel() const { return channel_; }
  int framesPerSecond() const;
  bool slowLink() const;
  SenderSnapshot Snapshot() const;

 private:
  struct Ack {
    DWORD tick = 0;
    int frame = -1;
    uint32_t packets = 0;
    int lostCount = 0;
    uint8_t lost[kMaxLostEntries] = {};
    uint64_t generation = 0;
  };

  bool StartCommon(SenderPort* port, int slot, int queueLength, bool acknowledged, int channel);
  void ThreadLoop();
  int PutLocked(int channel, const uint8_t* bytes, size_t length, int type);
  int PutAudioLocked(int channel, const uint8_t* bytes, size_t length, int type);
  bool QueueAudioBlockLocked(int channel, int type);
  int PutVideoLocked(int channel, const uint8_t* bytes, size_t length, int type);
  void UpdateVideoCountFromAudioLocked();
  void RateFromStatusLocked();
  bool SendAudioUnit();
  bool SendVideoUnit();
  void SendFrameAcknowledged(const QueueSlot& meta, int n);
  void SendFrameUnacknowledged(const QueueSlot& meta, int n);
  int SendPacketOf(int j);
  bool CutIntoPackets(const QueueSlot& slot, int n);
  void Wake();
  bool SendDirect();
  void SendDirectHolding();
  SlowLinkActions BeginUnacknowledgedFrameLocked(bool key);
  void FailedSend();
  Ack ReadAck() const;
  bool WaitForAck(int frame, int waitSteps, const std::function<bool(const Ack&)>& done, Ack* got);
  void ResendRange(const QueueSlot& meta, int n, int from, int to);
  void HandleLostList(const QueueSlot& meta, int n, int j);
  int UnacknowledgedPackets(int frame, int j, bool wholeFrame) const;
  void ClearQueuesFromThread();

  SenderPort* port_ = nullptr;
  std::thread thread_;
  std::atomic<bool> thread_break_{true};
  std::atomic<bool> started_{false};
  bool counted_ = false;  // counted in the acknowledged-sender number

  RingQueue video_queue_;
  RingQueue audio_queue_;
  int slot_ = -1;
  int channel_ = -1;
  int queue_length_ = kDefaultQueueLength;
  bool acknowledged_ = false;

  // Guards everything below that more than one thread touches: header,
  // counters, status and rate fields, slow-link rules. Never held while
  // sleeping or sending.
  mutable std::mutex state_lock_;
  dvr::SystemHeader header_{};
  int frames_per_second_ = 12;
  uint8_t audio_area_[kAudioAreaBytes] = {};
  size_t audio_fill_ = 0;
  uint32_t video_count_ = 0;
  uint32_t audio_count_ = 0;
  uint8_t frame_sequence_ = 0;
  uint8_t audio_sequence_ = 0;
  std::atomic<uint32_t> bytes_sent_{0};
  SenderStatus status_;
  SlowLinkRules slow_link_rules_;
  int rate_ = kStartRate;
  int rate_before_decrease_ = 0;
  int rate_ceiling_ = 420;
  bool loss_pause_ = false;
  DWORD last_decrease_tick_ = 0;
  bool decreased_once_ = false;
  DWORD rate_window_start_ = 0;
  uint64_t rate_window_packets_ = 0;
  DWORD clean_window_start_ = 0;
  uint64_t clean_window_packets_ = 0;
  int no_loss_rate_ = kStartRate;
  int recv_rate_ = kStartRate;
  int loss_rate_ = 0;
  std::atomic<bool> clear_request_{false};

  // Acknowledgement fields: written by the command thread, read by the
  // sender thread, always as a whole under their own lock.
  mutable std::mutex ack_lock_;
  Ack ack_;

  // The thread's wake-up: set by Put and Stop, waited for when idle.
  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool wake_pending_ = false;
  std::atomic<uint64_t> idle_wakeups_{0};

  // Who is sending: kFree, kThread (the sender thread, in RunOnce), kWriter
  // (a Put sending a frame itself) or kStopped. The holder owns packets_
  // and the rest_ fields.
  enum : int { kFree = 0, kThread = 1, kWriter = 2, kStopped = 3 };
  std::atomic<int> busy_{kFree};
  bool threaded_ = false;  // started with a thread (not StartManual)
  std::atomic<uint64_t> direct_sends_{0};

  // The packets of the unit being sent, back to back.
  std::vector<uint8_t> packets_;
  // A frame the writing thread could hand to the socket only in part: the
  // sender thread sends the rest (FinishPackets) before anything else.
  bool rest_pending_ = false;
  int rest_count_ = 0;
  size_t rest_taken_ = 0;

  // Sender thread only.
  uint8_t packets_of_sequence_[256] = {};
  bool skipping_to_key_ = false;
  uint64_t handled_lost_generation_ = 0;
  int running_packet_sum_ = 0;
};

}  // namespace castrel
