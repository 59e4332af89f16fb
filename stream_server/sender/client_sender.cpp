// The client sender: queues units on the writing thread and, on its own
// thread, cuts them into data packets with acknowledgement, resend and
// pacing (UDP users) or slow-link cutting (TCP users and multicast groups).
#include "sender/client_sender.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/clock.h"

namespace castrel {

namespace {

constexpr int kMaxAcknowledgedDivisor = 24;
constexpr DWORD kStatusPauseMs = 200;
constexpr DWORD kLossPauseMs = 200;
constexpr DWORD kFailedSendPauseMs = 200;
constexpr DWORD kAckPollMs = 10;
constexpr DWORD kShortMemoryPauseMs = 10;
constexpr DWORD kRateWindowMs = 5000;
constexpr int kAckBacklogWarn = 30;
constexpr int kAckBacklogHigh = 60;
constexpr int kSkipQueueAbove = 95;

std::atomic<int> g_acknowledgedSenders{0};

// How much of its time a writing thread spends sending frames itself: at
// most half of every 10 ms. Beyond that (a writer going flat out to many
// viewers) the senders' own threads take the frames, so that the sending
// is shared out over the processors rather than queued behind one thread.
constexpr int64_t kDirectWindowNs = 10'000'000;
constexpr int64_t kDirectBudgetNs = 5'000'000;
struct DirectBudget {
  int64_t windowStart = 0;
  int64_t spent = 0;
};
thread_local DirectBudget t_directBudget;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t TickDiff(DWORD later, DWORD earlier) { return int32_t(later - earlier); }

bool IsVideo(int type) { return type == kUnitKeyFrame || type == kUnitOtherFrame; }
bool IsAudio(int type) { return type == kUnitAudio4 || type == kUnitAudio5; }

uint16_t HeaderWord(const dvr::SystemHeader& h, size_t offset) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
  return uint16_t(p[offset] | (p[offset + 1] << 8));
}

}  // namespace

int AcknowledgedSenderCount() { return g_acknowledgedSenders.load(); }

int ClampedAcknowledgedSenders() {
  return std::clamp(g_acknowledgedSenders.load(), 1, kMaxAcknowledgedDivisor);
}

int FramesPerSecondFromRate(uint16_t rateField) {
  if (rateField >= 100) return rateField / 100;
  if (rateField == 1) return 25;
  return 12;
}

ClientSender::ClientSender(const dvr::SystemHeader& header) { SetHeader(header); }

ClientSender::~ClientSender() { Stop(); }

bool ClientSender::Start(SenderPort* port, int slot, int queueLength, bool acknowledged, int channel) {
  if (!StartCommon(port, slot, queueLength, acknowledged, channel)) return false;
  threaded_ = true;
  try {
    thread_ = std::thread(&ClientSender::ThreadLoop, this);
  } catch (const std::system_error&) {
    Stop();
    return false;
  }
  return true;
}

bool ClientSender::StartManual(SenderPort* port, int slot, int queueLength, bool acknowledged, int channel) {
  return StartCommon(port, slot, queueLength, acknowledged, channel);
}

bool ClientSender::StartCommon(SenderPort* port, int slot, int queueLength, bool acknowledged, int channel) {
  Stop();
  if (!port || queueLength < 2) return false;
  if (!video_queue_.Create(queueLength, 0) || !audio_queue_.Create(queueLength, 0)) {
    video_queue_.Destroy();
    audio_queue_.Destroy();
    return false;
  }
  try {
    // Room for the packets of an 8192-byte unit; grows with larger units.
    packets_.assign(size_t(PacketCountFor(kUnitBufferStart)) * kPacketSize, 0);
  } catch (const std::bad_alloc&) {
    video_queue_.Destroy();
    audio_queue_.Destroy();
    return false;
  }
  port_ = port;
  slot_ = slot;
  channel_ = channel;
  queue_length_ = queueLength;
  acknowledged_ = acknowledged;
  DWORD now = timeGetTime();
  {
    std::lock_guard<std::mutex> g(state_lock_);
    slow_link_rules_.Attach(SenderId(channel, slot));
    slow_link_rules_.ResetCounters();
    status_ = SenderStatus{};
    rate_window_start_ = clean_window_start_ = now;
    rate_window_packets_ = clean_window_packets_ = 0;
  }
  {
    std::lock_guard<std::mutex> g(ack_lock_);
    ack_ = Ack{};
  }
  std::memset(packets_of_sequence_, 0, sizeof(packets_of_sequence_));
  skipping_to_key_ = false;
  handled_lost_generation_ = 0;
  running_packet_sum_ = 0;
  clear_request_ = false;
  if (acknowledged_) {
    g_acknowledgedSenders++;
    counted_ = true;
  }
  {
    std::lock_guard<std::mutex> w(wake_lock_);
    wake_pending_ = false;
  }
  rest_pending_ = false;
  threaded_ = false;
  busy_ = kFree;
  thread_break_ = false;
  std::lock_guard<std::mutex> g(state_lock_);
  started_ = true;
  return true;
}

void ClientSender::Stop() {
  thread_break_ = true;
  Wake();
  if (thread_.joinable()) thread_.join();
  // A Put may be sending a frame itself: wait for it, and let no other start.
  for (;;) {
    int b = busy_.load();
    if (b == kStopped || (b == kFree && busy_.compare_exchange_strong(b, kStopped))) break;
    std::this_thread::yield();
  }
  std::unique_lock<std::mutex> starting(state_lock_);
  if (!started_.exchange(false)) return;
  starting.unlock();
  if (counted_) {
    g_acknowledgedSenders--;
    counted_ = false;
  }
  std::lock_guard<std::mutex> g(state_lock_);
  audio_fill_ = 0;
  slow_link_rules_.OnStop();
  slow_link_rules_.ResetCounters();
  video_queue_.Destroy();
  audio_queue_.Destroy();
  std::vector<uint8_t>().swap(packets_);
}

void ClientSender::Wake() {
  {
    std::lock_guard<std::mutex> g(wake_lock_);
    wake_pending_ = true;
  }
  wake_.notify_one();
}

void ClientSender::SetHeader(const dvr::SystemHeader& header) {
  std::lock_guard<std::mutex> g(state_lock_);
  uint16_t oldRate = header_.rate;
  uint16_t oldAudioWord = HeaderWord(header_, 36);
  header_ = header;
  frames_per_second_ = FramesPerSecondFromRate(header.rate);
  slow_link_rules_.OnFrameRate(frames_per_second_);
  if (header.rate != oldRate || HeaderWord(header, 36) != oldAudioWord) {
    audio_sequence_ = 0;
    audio_count_ = 0;
    video_count_ = 0;
    video_queue_.RequestClear();
    audio_queue_.RequestClear();
  }
}

int ClientSender::framesPerSecond() const {
  std::lock_guard<std::mutex> g(state_lock_);
  return frames_per_second_;
}

bool ClientSender::slowLink() const {
  std::lock_guard<std::mutex> g(state_lock_);
  return slow_link_rules_.slowLink();
}

SenderSnapshot ClientSender::Snapshot() const {
  std::lock_guard<std::mutex> g(state_lock_);
  SenderSnapshot s;
  s.frameSequence = frame_sequence_;
  s.videoCount = video_count_;
  s.audioCount = audio_count_;
  s.audioSequence = audio_sequence_;
  s.bytesSent = bytes_sent_.load();
  s.framesPerSecond = frames_per_second_;
  s.rate = rate_;
  s.rateBeforeDecrease = rate_before_decrease_;
  s.rateCeiling = rate_ceiling_;
  s.recvRate = recv_rate_;
  s.noLossRate = no_loss_rate_;
  s.lossRate = loss_rate_;
  s.lossPause = loss_pause_;
  s.skippingToKey = skipping_to_key_;
  s.videoQueued = video_queue_.Count();
  s.audioQueued = audio_queue_.Count();
  s.slowLink = slow_link_rules_.slowLink();
  s.threshold = slow_link_rules_.threshold();
  s.keyDropRatio = slow_link_rules_.keyDropRatio();
  s.linkClass = slow_link_rules_.linkClass();
  s.waitForKey = slow_link_rules_.waitForKey();
  return s;
}

// ---- put (writing thread) -----------------------------------------------------

int ClientSender::Put(int channel, int sequence, const uint8_t* bytes, size_t length, int type) {
  if (length > 0 && !bytes) return 0;
  int result;
  {
    // The whole put runs under the state lock, so a Stop on another thread
    // cannot take the queues away in the middle of it.
    std::lock_guard<std::mutex> g(state_lock_);
    if (!started_) return 0;
    result = PutLocked(channel, bytes, length, type);
  }
  // A video unit may have been queued: when the sender is idle and the
  // link keeps up, this thread sends it itself; otherwise (and for audio)
  // the sender thread looks at once.
  if (IsVideo(type) && result == 1 && threaded_ && !acknowledged_ && SendDirect()) return result;
  if (IsAudio(type) || IsVideo(type)) Wake();
  return result;
}

// The writing thread's own send of the unit it just queued, so that an idle
// sender does not need its thread woken for every frame. Only when the
// sender thread holds nothing (busy_ is free), the unit is the only one
// queued and no audio waits, the link is not in slow-link mode (so no
// pacing sleep is due) and the port can try a send without waiting. The
// frame then goes through the same steps as on the sender thread: the
// slow-link checks before the send, the status counts, the packets; only
// the send itself is a try, and what the socket does not take now the
// sender thread sends with the bounded send. True when this thread took
// care of the unit (and of waking the sender when there is more to do).
bool ClientSender::SendDirect() {
  DirectBudget& budget = t_directBudget;
  const int64_t start = SteadyNs();
  if (start - budget.windowStart >= kDirectWindowNs) {
    budget.windowStart = start;
    budget.spent = 0;
  }
  if (budget.spent >= kDirectBudgetNs) return false;
  int expected = kFree;
  if (!busy_.compare_exchange_strong(expected, kWriter)) return false;
  SendDirectHolding();
  const bool more = rest_pending_ || video_queue_.Count() > 0 || audio_queue_.Count() > 0;
  busy_.store(kFree);
  if (more) Wake();
  budget.spent += SteadyNs() - start;
  return true;
}

void ClientSender::SendDirectHolding() {
  if (thread_break_ || !started_ || rest_pending_) return;
  if (audio_queue_.Count() > 0 || video_queue_.Count() != 1 || !port_->CanTrySend(slot_)) return;
  int n;
  QueueSlot meta;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    // A slow link or a cleared queue may want a pause first: the thread's work.
    if (slow_link_rules_.slowLink() || slow_link_rules_.cleared()) return;
    QueueSlot* slot = video_queue_.PeekRead();
    if (!slot) return;
    meta = *slot;
    n = PacketCountFor(slot->buffer->unitLength());
    if (n <= 0 || !CutIntoPackets(*slot, n)) return;  // the thread deals with it
    video_queue_.Take();
    bytes_sent_.fetch_add(uint32_t(kPacketSize) * uint32_t(n), std::memory_order_relaxed);
    BeginUnacknowledgedFrameLocked((meta.type & 0xFF) == kUnitKeyFrame);  // no sleep: not in slow-link mode
    slow_link_rules_.OnPacketQueueTime(meta.aux);
  }
  size_t taken = 0;
  const int r = port_->TrySendPackets(slot_, packets_.data(), n, kPacketSize, &taken);
  direct_sends_.fetch_add(1, std::memory_order_relaxed);
  if (r == 1) return;
  rest_pending_ = true;
  rest_count_ = n;
  rest_taken_ = r == SenderPort::kTryUnsupported ? 0 : taken;
}

int ClientSender::PutLocked(int channel, const uint8_t* bytes, size_t length, int type) {
  if (clear_request_.exchange(false)) {
    video_queue_.RequestClear();
    audio_queue_.RequestClear();
    slow_link_rules_.ResetCounters();
    return 1;
  }
  if (IsAudio(type)) return PutAudioLocked(channel, bytes, length, type);
  if (IsVideo(type)) return PutVideoLocked(channel, bytes, length, type);
  return 1;
}

int ClientSender::PutAudioLocked(int channel, const uint8_t* bytes, size_t length, int type) {
  int result = 1;
  size_t at = 0;
  // A write longer than the area is taken in steps, so the area never overruns.
  while (at < length) {
    size_t take = std::min(kAudioAreaBytes - audio_fill_, length - at);
    std::memcpy(audio_area_ + audio_fill_, bytes + at, take);
    audio_fill_ += take;
    at += take;
    while (audio_fill_ >= kAudioBlockBytes) {
      if (!QueueAudioBlockLocked(channel, type)) result = 0;
      audio_fill_ -= kAudioBlockBytes;
      std::memmove(audio_area_, audio_area_ + kAudioBlockBytes, audio_fill_);
    }
  }
  return result;
}

bool ClientSender::QueueAudioBlockLocked(int channel, int type) {
  bool markFive = HeaderAudioMarkFive(header_);
  bool queued = false;
  QueueSlot* slot = audio_queue_.PeekWrite();
  // A full audio queue drops the new block: only the consumer takes from the
  // queue's other end. The block keeps its number all the same.
  if (slot && slot->buffer->Reserve(kAudioUnitBytes)) {
    slot->id = markFive ? 0 : audio_sequence_;
    slot->aux = markFive ? 5 : 1;
    slot->channel = uint32_t(channel);
    slot->type = uint32_t(type);
    uint8_t unit[kAudioUnitBytes];
    BuildAudioUnit(unit, audio_area_, audio_count_);
    slot->buffer->Append(unit, sizeof(unit));
    queued = audio_queue_.Commit() != nullptr;
  }
  audio_count_++;
  if (audio_sequence_ == 0) UpdateVideoCountFromAudioLocked();
  audio_sequence_++;
  return queued;
}

// Keeps the video counter in step with the audio counter (audio blocks are
// 40 ms) each time the audio sequence wraps.
void ClientSender::UpdateVideoCountFromAudioLocked() {
  const uint64_t a = audio_count_;
  const uint16_t r = header_.rate;
  if (r == 0) return;
  if (r == 1300) {
    video_count_ = uint32_t(a / 2);
  } else if (r >= 100) {
    video_count_ = uint32_t(uint64_t(r / 100) * a * 4 / 100);
  } else if (HeaderWord(header_, 16) > 0) {
    video_count_ = uint32_t(a * 30000 / (25025ull * r));
  } else {
    video_count_ = uint32_t(a / r);
  }
}

int ClientSender::PutVideoLocked(int channel, const uint8_t* bytes, size_t length, int type) {
  const bool withCounter = HeaderHasVideoCounter(header_);
  const size_t unitLength = VideoUnitLength(length, withCounter);
  // A unit of more than 255 packets cannot be numbered.
  if (PacketCountFor(unitLength) < 0) return 0;

  const bool key = type == kUnitKeyFrame;
  frame_sequence_++;
  video_count_++;
  if (!acknowledged_) {
    SlowLinkActions actions;
    bool keep = slow_link_rules_.OnPutVideo(key, video_queue_.Count(), video_queue_.size(), timeGetTime(), &status_,
                                          &actions);
    if (actions.clearQueues) {
      video_queue_.RequestClear();
      audio_queue_.RequestClear();
    }
    if (!keep) return 0;
  } else if (key && video_queue_.Count() > kSkipQueueAbove) {
    // Far behind: start again from this key frame. The frames dropped give
    // back their numbers, so the client's sequence has no gap.
    int dropped = video_queue_.RequestClear();
    audio_queue_.RequestClear();
    frame_sequence_ = uint8_t(frame_sequence_ - dropped);
  }
  if (video_queue_.IsFull()) {
    video_queue_.RequestClear();
    audio_queue_.RequestClear();
    if (!acknowledged_) slow_link_rules_.OnQueueFull();
  }

  QueueSlot* slot = video_queue_.PeekWrite();
  if (!slot) return 0;
  slot->id = frame_sequence_;
  slot->aux = timeGetTime();
  slot->channel = uint32_t(channel);
  slot->type = uint32_t(type);
  if (!slot->buffer->Reserve(unitLength)) return 0;
  if (length) slot->buffer->Append(bytes, length);
  uint8_t trailer[9];
  size_t t = 0;
  if (length & 1) trailer[t++] = uint8_t(video_count_);
  uint32_t typeWord = uint32_t(type);
  std::memcpy(trailer + t, &typeWord, 4);
  t += 4;
  if (withCounter) {
    std::memcpy(trailer + t, &video_count_, 4);
    t += 4;
  }
  slot->buffer->Append(trailer, t);
  return video_queue_.Commit() ? 1 : 0;
}

// ---- reports from the command thread ------------------------------------------

void ClientSender::StatusTime(DWORD now) {
  std::lock_guard<std::mutex> g(state_lock_);
  status_.previousStatusTick = status_.lastStatusTick;
  status_.lastStatusTick = now;
  status_.statusSeen = true;
  status_.suddenLost = false;
}

void ClientSender::StatusReport(uint32_t recvFrames, uint32_t recvPackets, uint32_t lostFrames, uint32_t lostPackets,
                                uint32_t reserved, int keepAliveCount) {
  std::lock_guard<std::mutex> g(state_lock_);
  status_.recvFrames = recvFrames;
  status_.recvPackets = recvPackets;
  status_.lostFrames = lostFrames;
  status_.lostPackets = lostPackets;
  status_.reserved = reserved;
  if (keepAliveCount == 0) {
    if (acknowledged_) {
      RateFromStatusLocked();
    } else {
      slow_link_rules_.OnStatusReport(status_.framesSinceStatus, status_, video_queue_.Count(), timeGetTime());
    }
  }
  status_.framesSinceStatus = 0;
  status_.packetsSinceStatus = 0;
}

void ClientSender::RateFromStatusLocked() {
  const DWORD now = timeGetTime();
  const uint64_t received = status_.recvPackets;
  const uint64_t lost = status_.lostPackets;
  const int senders = ClampedAcknowledgedSenders();

  rate_window_packets_ += received;
  if (TickDiff(now, rate_window_start_) >= int32_t(kRateWindowMs)) {
    recv_rate_ = int(rate_window_packets_ * 4000 / uint64_t(TickDiff(now, rate_window_start_)));
    rate_window_start_ = now;
    rate_window_packets_ = 0;
  }

  uint64_t loss = received + lost > 0 ? lost * 100 / (received + lost) : 0;
  if (loss > 4) {
    loss_rate_ = recv_rate_;
    loss_pause_ = true;
    if (!decreased_once_ || TickDiff(now, last_decrease_tick_) > 1200) {
      rate_before_decrease_ = rate_;
      rate_ = std::max(rate_ * 3 / 4, 160 / senders);
      last_decrease_tick_ = now;
      decreased_once_ = true;
    }
    clean_window_start_ = now;
    clean_window_packets_ = 0;
    return;
  }
  if (loss >= 1) return;

  clean_window_packets_ += received;
  if (TickDiff(now, clean_window_start_) >= int32_t(kRateWindowMs)) {
    no_loss_rate_ = int(clean_window_packets_ * 4000 / uint64_t(TickDiff(now, clean_window_start_)));
    clean_window_start_ = now;
    clean_window_packets_ = 0;
  }
  if ((!decreased_once_ || TickDiff(now, last_decrease_tick_) > 300) && received > 4) {
    int step;
    if (!decreased_once_ || rate_ * 10 < rate_before_decrease_ * 9) {
      step = 32;
    } else if (rate_ >= rate_before_decrease_) {
      step = 16;
    } else {
      step = 8;
    }
    rate_ceiling_ = 420 / senders;
    rate_ = std::min(rate_ + step, rate_ceiling_);
  }
}

void ClientSender::Acknowledge(uint32_t frame, uint32_t packets, uint32_t lostCount, const uint8_t* lostList) {
  std::lock_guard<std::mutex> g(ack_lock_);
  ack_.tick = timeGetTime();
  ack_.frame = int(frame & 0xFF);
  ack_.packets = packets;
  ack_.lostCount = int(std::min<uint32_t>(lostCount, kMaxLostEntries));
  if (!lostList) ack_.lostCount = 0;
  std::memset(ack_.lost, 0, sizeof(ack_.lost));
  if (ack_.lostCount) std::memcpy(ack_.lost, lostList, size_t(ack_.lostCount));
  ack_.generation++;
}

ClientSender::Ack ClientSender::ReadAck() const {
  std::lock_guard<std::mutex> g(ack_lock_);
  return ack_;
}

// ---- the sender thread -----------------------------------------------------------

void ClientSender::ThreadLoop() {
  while (!thread_break_) {
    int expected = kFree;
    if (busy_.compare_exchange_strong(expected, kThread)) {
      const bool did = RunOnce();
      busy_.store(kFree);
      if (did) continue;
    }
    // Nothing queued: sleep until a Put (or Stop) says otherwise. A Put that
    // came after RunOnce looked has left wake_pending_ set.
    std::unique_lock<std::mutex> w(wake_lock_);
    while (!wake_pending_ && !thread_break_) wake_.wait(w);
    wake_pending_ = false;
    idle_wakeups_.fetch_add(1, std::memory_order_relaxed);
  }
}

bool ClientSender::RunOnce() {
  if (!started_) return false;
  if (rest_pending_) {
    // The rest of a frame the writing thread began.
    rest_pending_ = false;
    if (port_->FinishPackets(slot_, packets_.data(), rest_count_, kPacketSize, rest_taken_) != 1) FailedSend();
    return true;
  }
  bool audio = false;
  bool hasAudio;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    hasAudio = HeaderWord(header_, 38) > 0;
  }
  if (hasAudio && audio_queue_.Count() > 0) audio = SendAudioUnit();
  bool video = SendVideoUnit();
  return audio || video;
}

// Cuts the unit of a peeked queue slot into its n packets in packets_ (the
// one copy on the sender's side). False when packets_ cannot grow.
bool ClientSender::CutIntoPackets(const QueueSlot& slot, int n) {
  const size_t need = size_t(n) * kPacketSize;
  if (packets_.size() < need) {
    try {
      packets_.resize(need);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  const uint8_t* unit = slot.buffer->unit();
  const size_t length = slot.buffer->unitLength();
  PacketHeader h;
  h.unitType = uint8_t(slot.type);
  h.sequence = uint8_t(slot.id);
  h.count = uint8_t(n);
  for (int j = 0; j < n; ++j) {
    h.payloadLength = uint16_t(PacketPayloadFor(length, j));
    h.index = uint8_t(j);
    BuildDataPacket(packets_.data() + size_t(j) * kPacketSize, h, unit + size_t(j) * kPacketPayload);
  }
  return true;
}

bool ClientSender::SendAudioUnit() {
  QueueSlot* slot = audio_queue_.PeekRead();
  if (!slot) return false;
  const QueueSlot meta = *slot;
  const size_t n = std::min(slot->buffer->unitLength(), kPacketPayload);
  if (n > 0) {
    PacketHeader h;
    h.unitType = uint8_t(meta.type);
    h.payloadLength = uint16_t(n);
    h.sequence = uint8_t(meta.aux);
    BuildDataPacket(packets_.data(), h, slot->buffer->unit());
  }
  audio_queue_.Take();
  if (n > 0) port_->SendPacket(slot_, packets_.data(), kPacketSize);
  return true;
}

bool ClientSender::SendVideoUnit() {
  if (video_queue_.Count() == 0) return false;
  QueueSlot* slot = video_queue_.PeekRead();
  if (!slot) return false;
  const QueueSlot meta = *slot;
  const bool key = (meta.type & 0xFF) == kUnitKeyFrame;
  const int n = PacketCountFor(slot->buffer->unitLength());
  if ((acknowledged_ && skipping_to_key_ && !key) || n <= 0) {
    video_queue_.Take();
    return true;
  }
  if (!CutIntoPackets(*slot, n)) {
    // Memory is short: the unit cannot be cut and is dropped.
    video_queue_.Take();
    port_->Pause(kShortMemoryPauseMs);
    return true;
  }
  video_queue_.Take();
  bytes_sent_.fetch_add(uint32_t(kPacketSize) * uint32_t(n), std::memory_order_relaxed);
  if (acknowledged_) {
    SendFrameAcknowledged(meta, n);
  } else {
    SendFrameUnacknowledged(meta, n);
  }
  return true;
}

int ClientSender::SendPacketOf(int j) { return port_->SendPacket(slot_, packets_.data() + size_t(j) * kPacketSize, kPacketSize); }

void ClientSender::ClearQueuesFromThread() {
  video_queue_.Clear();
  audio_queue_.Clear();
}

SlowLinkActions ClientSender::BeginUnacknowledgedFrameLocked(bool key) {
  SlowLinkActions before = slow_link_rules_.BeforeSend(key, video_queue_.Count());
  status_.statusCount++;
  status_.framesSinceStatus++;
  return before;
}

// A send that did not succeed: cut, pause, drop the backlog.
void ClientSender::FailedSend() {
  SlowLinkActions failed;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    failed = slow_link_rules_.OnFailedSend(timeGetTime());
  }
  port_->Pause(failed.sleepMs);
  if (failed.clearQueues) ClearQueuesFromThread();
}

void ClientSender::SendFrameUnacknowledged(const QueueSlot& meta, int n) {
  const bool key = (meta.type & 0xFF) == kUnitKeyFrame;
  SlowLinkActions before;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    before = BeginUnacknowledgedFrameLocked(key);
  }
  if (before.sleepMs) port_->Pause(before.sleepMs);
  // The frame's packets go to the port together; the port's send of them is
  // bounded as a whole. Only after one that did not go out does the rest go
  // in a further call.
  int j = 0;
  while (j < n && !thread_break_) {
    {
      // The send-time check of every packet in this call: all of them carry
      // the same queue time, and the check gives the same for each.
      std::lock_guard<std::mutex> g(state_lock_);
      slow_link_rules_.OnPacketQueueTime(meta.aux);
    }
    const SendOutcome out = port_->SendPackets(slot_, packets_.data() + size_t(j) * kPacketSize, n - j, kPacketSize);
    j += std::max(1, out.handled);
    if (out.result == 1) continue;
    // The client cannot keep up: cut, pause, drop the backlog, and still
    // finish this frame so the client is not left with half of it.
    FailedSend();
  }
}

// ---- acknowledged mode ---------------------------------------------------------

bool ClientSender::WaitForAck(int frame, int waitSteps, const std::function<bool(const Ack&)>& done, Ack* got) {
  for (int i = 0; i <= waitSteps && !thread_break_; ++i) {
    Ack a = ReadAck();
    if (a.frame == frame && done(a)) {
      if (got) *got = a;
      return true;
    }
    if (i < waitSteps) port_->Pause(kAckPollMs);
  }
  return false;
}

int ClientSender::UnacknowledgedPackets(int frame, int j, bool wholeFrame) const {
  Ack a = ReadAck();
  const int af = a.frame;
  const int here = wholeFrame ? packets_of_sequence_[frame] : j + 1;
  if (frame == af) return std::max(0, here - int(a.packets));
  // The frames sent after the acknowledged one, before this one.
  int sum = 0;
  if (af >= 0 && frame > af) {
    for (int s = af + 1; s < frame; ++s) sum += packets_of_sequence_[s];
  } else {
    // The sequence wrapped since the acknowledged frame; with none
    // acknowledged yet, every frame before this one counts.
    for (int s = af + 1; af >= 0 && s <= 255; ++s) sum += packets_of_sequence_[s];
    for (int s = 0; s < frame; ++s) sum += packets_of_sequence_[s];
  }
  return sum + here;
}

void ClientSender::ResendRange(const QueueSlot& meta, int n, int from, int to) {
  const int frame = int(meta.id & 0xFF);
  for (int k = from; k <= to && k < n && !thread_break_; ++k) {
    SendPacketOf(k);
    if (k % 10 == 9) {
      WaitForAck(frame, 25, [k](const Ack& a) { return a.packets == uint32_t(k + 1) && a.lostCount == 0; }, nullptr);
    }
  }
}

// Resends what the client reported lost in this frame, up to packet j: at
// most two rounds, each followed by a wait for a clean acknowledgement.
void ClientSender::HandleLostList(const QueueSlot& meta, int n, int j) {
  const int frame = int(meta.id & 0xFF);
  Ack a = ReadAck();
  if (a.lostCount == 0 || a.generation == handled_lost_generation_) return;
  if (a.frame != frame) return;
  int first = a.lost[0];
  if (first > j) return;
  handled_lost_generation_ = a.generation;
  for (int round = 0; round < 2 && !thread_break_; ++round) {
    ResendRange(meta, n, first, j);
    Ack got;
    bool clean = WaitForAck(
        frame, 50, [first](const Ack& x) { return x.packets >= uint32_t(first) && x.lostCount == 0; }, &got);
    if (clean) return;
    Ack now = ReadAck();
    handled_lost_generation_ = now.generation;
    if (now.frame == frame && now.lostCount > 0 && now.lost[0] <= j) first = now.lost[0];
  }
}

void ClientSender::SendFrameAcknowledged(const QueueSlot& meta, int n) {
  const int frame = int(meta.id & 0xFF);
  const bool key = (meta.type & 0xFF) == kUnitKeyFrame;
  packets_of_sequence_[frame] = uint8_t(n);

  int extra = 0;
  bool statusPause = false;
  bool lossPause = false;
  int rate;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    const DWORD now = timeGetTime();
    if (status_.lastStatusTick != 0 && TickDiff(now, status_.lastStatusTick) > status_.statusTimeout) {
      // Reports stopped: slow down until they come back.
      rate_ = std::max(rate_ * 3 / 4, 160 / ClampedAcknowledgedSenders());
      statusPause = true;
      status_.lastStatusTick = now;
    }
    status_.statusCount++;
    status_.framesSinceStatus++;
    status_.packetsSinceStatus += n;
    const int fps = frames_per_second_;
    if (fps * n * 4 > rate_) extra = n * 4000 / rate_ - 1000 / fps;
    lossPause = loss_pause_;
    loss_pause_ = false;
    rate = rate_;
  }
  if (statusPause) port_->Pause(kStatusPauseMs);
  if (lossPause) port_->Pause(kLossPauseMs);
  if (extra < 0) extra = 0;
  const int steps = std::max(1, extra / 10);
  int paused = 0;
  running_packet_sum_ += n;

  bool startedSkipping = false;
  for (int j = 0; j < n && !thread_break_; ++j) {
    // Pacing: the frame is spread over the time its size takes at the rate,
    // one pause in its middle when that is short, else in 10 ms steps.
    if (extra > 0) {
      if (steps == 1) {
        if (j == n / 2) port_->Pause(DWORD(extra));
      } else {
        const int due = extra * (j + 1) / n;
        while (due - paused >= int(kAckPollMs)) {
          port_->Pause(kAckPollMs);
          paused += int(kAckPollMs);
        }
      }
    }
    SendPacketOf(j);

    // 1. A lost list: resend within this frame, or give up to the next key
    // frame. A key frame on its way is where that skip would lead, so a lost
    // list of an older frame does not stop it.
    Ack a = ReadAck();
    if (a.lostCount > 0 && a.generation != handled_lost_generation_) {
      if (a.frame == frame) {
        HandleLostList(meta, n, j);
      } else if (key) {
        handled_lost_generation_ = a.generation;
      } else {
        {
          std::lock_guard<std::mutex> g(ack_lock_);
          if (ack_.generation == a.generation) ack_.lostCount = 0;
        }
        handled_lost_generation_ = a.generation;
        skipping_to_key_ = true;
        startedSkipping = true;
        break;
      }
    }

    // 2. After every ten packets (and at the end of the key frame that ends
    // a skip) wait for the client to catch up.
    const bool last = j == n - 1;
    const bool skipEnd = skipping_to_key_ && key && last;
    if (j % 10 == 9 || skipEnd) {
      int u = UnacknowledgedPackets(frame, j, false);
      int w = skipEnd ? 50 : u < kAckBacklogWarn ? 8 : key ? 25 : 16;
      WaitForAck(
          frame, w, [j](const Ack& x) { return x.packets >= uint32_t(j + 1) || x.lostCount > 0; }, nullptr);
      HandleLostList(meta, n, j);
    }

    // 3. The key frame that ends a skip has gone out.
    if (last && skipping_to_key_) skipping_to_key_ = false;
  }
  if (startedSkipping || n == 10) return;

  // After the frame: with a backlog of unacknowledged packets, wait for this
  // frame's acknowledgement for a time that grows with the backlog and the rate.
  int u = UnacknowledgedPackets(frame, n - 1, true);
  int w = u < kAckBacklogWarn ? 0 : u < kAckBacklogHigh ? 10 : 20;
  if (u > kAckBacklogWarn) {
    int s = 0;
    if (n > 10) {
      s = (n % 10) * 300 / rate;
    } else if (n == 9 || n == 10) {
      s = n * 300 / rate;
    } else if (running_packet_sum_ > 8) {
      s = running_packet_sum_ * 300 / rate;
    }
    w = std::max(w, s);
  }
  if (running_packet_sum_ > 8) running_packet_sum_ = 0;
  if (w > 0) {
    WaitForAck(
        frame, w, [n](const Ack& x) { return x.packets >= uint32_t(n) || x.lostCount > 0; }, nullptr);
    HandleLostList(meta, n, n - 1);
  }
}

}  // namespace castrel
