#include "worker_threads.h"

#include <atomic>
#include <system_error>

#include "channel.h"
#include "frame_buffer.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "registry.h"
#include "sources.h"
#include "sub_device.h"

namespace corvak {
namespace {

std::atomic<int> video_source_instances{0};
std::atomic<int> audio_source_instances{0};
std::atomic<int> callback_instances{0};

constexpr uint32_t kAssistCycleMs = 200;
constexpr uint32_t kSubstituteBytes = 0xD8000;
constexpr uint32_t kYuyvBlack = 0x80008000u;  // Y 0, U and V 128

// Above normal is only a hint on this platform, which records priorities of
// its own kernel threads and changes no scheduling; these threads are the
// run-time library's, so there is nothing to record.
void RaisePriority() {}

// Source threads, on leaving: pending requests apply, and no source runs on.
void StopSources(const std::vector<SourceBase*>& sources) {
  for (SourceBase* s : sources) {
    s->ApplyRequest();
    if (s->GetState() != kIdle) s->Stop();
  }
}

void CallVideo(FrameBuffer* b) {
  auto callback = TheRegistry().video_callback.Get();
  if (!callback.function || !b->owner) return;
  try {
    FILETIME t = dvr::U64ToFileTime(b->capture_time);
    callback.function(b->owner->Id(), b->Data(), b->width, b->height, b->stream != kStreamMain ? 1 : 0,
                      callback.user, t.dwLowDateTime, t.dwHighDateTime);
  } catch (...) {
    // A callback that throws loses its frame, never the thread.
  }
}

void CallAudio(FrameBuffer* b) {
  auto callback = TheRegistry().audio_callback.Get();
  if (!callback.function || !b->owner) return;
  try {
    FILETIME t = dvr::U64ToFileTime(b->capture_time);
    callback.function(b->owner->Id(), b->Data(), int(b->length), callback.user, t.dwLowDateTime, t.dwHighDateTime);
  } catch (...) {
  }
}

}  // namespace

WorkerThread::WorkerThread(uint32_t period_ms)
    : period_ms_(period_ms), wake_(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      stop_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

WorkerThread::~WorkerThread() {
  Stop(0xFFFFFFFFu);
  if (wake_) CloseHandle(wake_);
  if (stop_) CloseHandle(stop_);
}

int WorkerThread::Start() {
  std::lock_guard<std::mutex> guard(lock_);
  if (thread_.joinable()) return finished_ ? 0 : 1;
  if (!wake_ || !stop_) return 0;
  stopped_ = false;
  finished_ = false;
  ResetEvent(wake_);
  ResetEvent(stop_);
  try {
    thread_ = std::thread([this] { Body(); });
  } catch (const std::system_error&) {
    stopped_ = true;
    finished_ = true;
    return 0;
  }
  return 1;
}

void WorkerThread::Body() {
  OnThreadStart();
  RunLoop();
  OnLoopEnd();
  std::lock_guard<std::mutex> guard(lock_);
  stopped_ = true;
  finished_ = true;
}

uint32_t WorkerThread::RunLoop() {
  if (!Prepare()) return 1;
  while (Wait(period_ms_)) {
    // Cleared before the work, so a wake-up during it is not lost.
    ResetEvent(wake_);
    Work();
  }
  return 0;
}

bool WorkerThread::Wait(uint32_t ms) {
  HANDLE events[2] = {wake_, stop_};
  DWORD r = WaitForMultipleObjects(2, events, FALSE, ms);
  return r != WAIT_OBJECT_0 + 1 && !StopRequested();
}

int WorkerThread::Stop(uint32_t timeout_ms) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    if (stop_) SetEvent(stop_);
    if (!thread_.joinable()) return 1;
  }
  // The thread is joined without a time limit; a bounded stop that runs out
  // leaves it running and says so.
  if (timeout_ms != 0xFFFFFFFFu) {
    uint32_t waited = 0;
    while (Running() && waited < timeout_ms) {
      Sleep(1);
      ++waited;
    }
    if (Running()) return 0;
  }
  thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  if (wake_) ResetEvent(wake_);
  if (stop_) ResetEvent(stop_);
  return 1;
}

bool WorkerThread::StopRequested() {
  std::lock_guard<std::mutex> guard(lock_);
  return stopped_;
}

void WorkerThread::Wake() {
  if (wake_) SetEvent(wake_);
}

bool WorkerThread::Running() {
  std::lock_guard<std::mutex> guard(lock_);
  return thread_.joinable() && !finished_;
}

void PollSources(const std::vector<SourceBase*>& sources) {
  for (SourceBase* s : sources) {
    if (s->GetState() == kIdle) continue;
    int seen;
    try {
      seen = s->CheckDone();
    } catch (...) {
      seen = 0;  // counts as a driver event
    }
    if (seen >= 0) s->Resume(1);
  }
  for (SourceBase* s : sources)
    if (s->GetState() != kIdle) s->Deliver();
  for (SourceBase* s : sources) {
    s->ApplyRequest();
    switch (s->GetState()) {
      case kStopRequested:
        s->Stop();
        break;
      case kStartRequested:
        if (s->Program()) s->Start();
        break;
      case kFrameFinished:
        s->Resume(0);
        break;
      default:
        break;
    }
  }
}

VideoSourceThread::VideoSourceThread() : SourceListThread(5), instance_(video_source_instances++) {}
void VideoSourceThread::ResetInstanceCount() { video_source_instances = 0; }
void VideoSourceThread::OnThreadStart() { RaisePriority(); }
int VideoSourceThread::Work() {
  PollSources(sources_);
  return 1;
}

uint32_t VideoSourceThread::RunLoop() {
  WorkerThread::RunLoop();
  StopSources(sources_);
  return 0;
}

AudioSourceThread::AudioSourceThread() : SourceListThread(5), instance_(audio_source_instances++) {}
void AudioSourceThread::ResetInstanceCount() { audio_source_instances = 0; }
void AudioSourceThread::OnThreadStart() { RaisePriority(); }
int AudioSourceThread::Work() {
  PollSources(sources_);
  return 1;
}

uint32_t AudioSourceThread::RunLoop() {
  // The driver sets the wake event at every interrupt of these sources.
  for (SourceBase* s : sources_) s->SetInterruptEvent(WakeEvent());
  WorkerThread::RunLoop();
  StopSources(sources_);
  // The event goes with this thread: the driver must not keep it.
  for (SourceBase* s : sources_) s->SetInterruptEvent(nullptr);
  return 0;
}

CallbackThread::CallbackThread() : WorkerThread(10), instance_(callback_instances++) {}
void CallbackThread::ResetInstanceCount() { callback_instances = 0; }
void CallbackThread::OnThreadStart() { RaisePriority(); }

int CallbackThread::Prepare() {
  if (!WakeEvent()) return 0;
  TheRegistry().video_queue.AddWakeEvent(WakeEvent());
  return 1;
}

int CallbackThread::Work() {
  DeliverQueuedFrames();
  return 1;
}

void DeliverQueuedFrames() {
  Registry& r = TheRegistry();
  while (FrameBuffer* b = r.video_queue.Pop()) {
    uint32_t flags = b->Flags();
    if (!b->owner || !(b->owner->State() & kStateVideo)) {
      b->ClearFlags(flags);  // the channel stopped: released without a call
      continue;
    }
    if (flags & kBufferVideoQueued) CallVideo(b);
    b->ClearFlags(kBufferVideoQueued);
  }
  while (FrameBuffer* b = r.audio_queue.Pop()) {
    if (!(b->Flags() & kBufferAudioQueued)) continue;
    if (b->owner && (b->owner->State() & kStateAudio)) CallAudio(b);
    b->ClearFlags(kBufferAudioQueued);
  }
}

int MakeSubstituteFrame(FrameBuffer* frame) {
  if (!frame->Allocate(kSubstituteBytes)) return 0;
  auto* words = reinterpret_cast<uint32_t*>(frame->Data());
  for (uint32_t i = 0; i < kSubstituteBytes / 4; ++i) words[i] = kYuyvBlack;
  frame->length = kSubstituteBytes;
  return 1;
}

void AssistVisit(SourceBase* source, uint32_t now, const FrameBuffer& substitute) {
  int state = source->GetState();
  int signal = source->SignalCheck();
  if (state == kIdle || state == kStopRequested) return;
  SubDevice* sub = source->SubDeviceRecord();
  if (sub && sub->info.channelCount >= 2) {
    // Several channels: those without signal get black frames whatever
    // the source does.
    source->StallCheck(now);
    source->FeedSubstitute(substitute);
    if (signal == 0) source->SetLastFrameTime(now);
  } else if (state == kFrameFinished || state == kRunning) {
    // A loss just reported ends the capture at once: reprogrammed without
    // a signal, the source turns DMA off and waits, fed black frames.
    if (signal == 0 && source->Kind() == kSourceVideo)
      source->RequestRestart();
    else
      source->StallCheck(now);
  } else if (state == kStartRequested) {
    // Waiting to start (no signal): black frames keep the channel going.
    source->FeedSubstitute(substitute);
    source->SetLastFrameTime(now);
  }
}

uint32_t AssistThread::RunLoop() {
  FrameBuffer substitute;
  if (!MakeSubstituteFrame(&substitute)) return 2;
  bool cycle_started = false;
  uint32_t cycle_start = 0;
  size_t index = 0;
  uint32_t wait_ms = 0;
  for (;;) {
    if (!Wait(wait_ms)) return 0;
    if (sources_.empty()) {
      wait_ms = kAssistCycleMs;
      continue;
    }
    uint32_t now = timeGetTime();
    if (!cycle_started) {
      cycle_start = now;
      cycle_started = true;
    }
    SourceBase* source = sources_[index];
    // Every source once per cycle.
    index = (index + 1) % sources_.size();
    if (index == 0) {
      wait_ms = kAssistCycleMs - std::min(now - cycle_start, kAssistCycleMs);
      cycle_started = false;
    } else {
      wait_ms = 0;
    }
    AssistVisit(source, now, substitute);
  }
}

}  // namespace corvak
