/*
 * Runs a capture source from attachment to release: it maps the status block, gets buffers, moves
 * through the start, run and stop states, and passes frames to the parameter objects of its
 * channels. RequestState and RequestRestart only record a wish under lock_; ApplyRequest later
 * turns it into a state change. Whether DMA is switched on depends on the state bits of the first
 * channel alone, even when several are attached. Attach must succeed before the source is used,
 * and Detach undoes it.
 */
#include "sources.h"

#include <cstring>
#include <new>

#include "channel.h"
#include "params.h"
#include "registry.h"
#include "saa713x_device.h"
#include "shared_pair.h"
#include "sub_device.h"

namespace corvak {
namespace {

// The channel state bit a source of this kind runs for.
uint32_t WantedBit(int kind) { return kind == kSourceAudio ? kStateAudio : kStateVideo; }

}  // namespace

SourceBase::~SourceBase() {
  // Normally Detach gave everything back; what is left is only memory.
  for (FrameBuffer* b : buffers_) {
    delete[] b->region.pages;
    delete b;
  }
}

int SourceBase::CreateChannels() { return 0; }

// Each source adds a parameter object of its own kind and its own capability bit, which is how a
// video and an audio source can serve the same channel.
int SourceBase::AttachChannel(CaptureChannel* channel) {
  if (!channel) return 0;
  ParamObject* params = Kind() == kSourceAudio ? static_cast<ParamObject*>(new (std::nothrow) AudioParams())
                                               : new (std::nothrow) VideoParams();
  if (!params) return 0;
  params->SetSource(this);
  channel->AttachParams(params);
  channel->AddCapabilities(WantedBit(Kind()));
  channels_.push_back(channel);
  return 1;
}

// The device is stored before anything that can fail, so Detach can undo a partial Attach. With
// buffer type 3, the first video source also creates the shared pair, and failing to get it fails
// the Attach.
int SourceBase::Attach(Saa713xDevice* device, SubDevice* sub_device, uint32_t index) {
  if (!device || !sub_device) return 0;
  device_ = device;
  window_ = &device->Window(0);
  sub_device_ = sub_device;
  sub_device_index_ = index;
  status_ = StatusBlock(device->MapStreamBlock(index, nullptr, 0));
  if (!status_.Valid()) return 0;
  if (!InitChip() || !AllocateBuffers()) return 0;
  if (Kind() == kSourceVideo && TheRegistry().buffer_type == 3 && !SharedPairExists()) return CreateSharedPair(device);
  return 1;
}

// The chip is released before the memory is given back. device_ is cleared only at the end,
// because freeing the buffers and the stream block goes through it; a second call returns at once.
void SourceBase::Detach() {
  if (!device_) return;
  ReleaseChip();
  ReleaseSharedPair(device_);
  FreeBuffers();
  if (status_.Valid()) device_->ReleaseStreamBlock(sub_device_index_);
  status_ = StatusBlock();
  device_ = nullptr;
  window_ = nullptr;
}

int SourceBase::FreeBuffers() {
  for (FrameBuffer* b : buffers_) {
    if (b->region.pages && device_) {
      if (b->self_allocated)
        device_->UnlockUserMemory(&b->region);
      else
        device_->FreeDmaMemory(&b->region);
    }
    delete[] b->region.pages;
    b->region.pages = nullptr;
    delete b;
  }
  buffers_.clear();
  return 1;
}

// A pending stop wins and gives 0. If the first channel does not want this kind, the result is
// still 1, but the state and DMA stay as they were.
int SourceBase::Start() {
  if (state_ == kStopRequested) return 0;
  if (FirstState() & WantedBit(Kind())) {
    EnableDma(true);
    state_ = kRunning;
  }
  return 1;
}

int SourceBase::Stop() {
  EnableDma(false);
  if (finished_) {
    finished_->ClearFlags(kBufferFilled | kBufferAudioBusy);
    finished_ = nullptr;
  }
  previous_ = state_;
  state_ = kIdle;
  return 1;
}

// Flag 1 parks an active source in kFrameFinished; a call with another flag then programs the next
// frame. Program's result decides what follows: 0 goes back to kStartRequested, 2 switches DMA on
// again if the first channel still wants it, and other results just continue running.
int SourceBase::Resume(int flag) {
  int state = state_;
  if (state <= kStartRequested) return 1;
  if (flag == 1) {
    state_ = kFrameFinished;
    return 1;
  }
  if (state != kFrameFinished) return 1;
  int result = Program();
  if (result == 0) {
    state_ = kStartRequested;
    return 1;
  }
  if (result == 2 && (FirstState() & WantedBit(Kind()))) EnableDma(true);
  state_ = kRunning;
  return 1;
}

void SourceBase::SetState(int state) { state_ = state; }

void SourceBase::RequestState(int state) {
  LockGuard guard(lock_);
  requested_ = state;
}

// The request is taken and cleared under the lock, so it is applied once, and Stop runs with the
// lock released. A restart is a Stop followed by kStartRequested.
void SourceBase::ApplyRequest() {
  int request;
  {
    LockGuard guard(lock_);
    request = requested_;
    requested_ = 0;
  }
  if (request == kStartRequested || request == kStopRequested) {
    previous_ = state_;
    state_ = request;
  } else if (request == kRestartRequested) {
    Stop();
    state_ = kStartRequested;
  }
}

int SourceBase::GetState() { return state_; }

int SourceBase::RequestedState() {
  LockGuard guard(lock_);
  return requested_;
}

int SourceBase::NeededBy(uint32_t mask) {
  for (CaptureChannel* c : channels_)
    if (c->State() & mask) return 1;
  return 0;
}

int SourceBase::StallCheck(uint32_t now) {
  uint32_t last = last_frame_time_;
  if (last == 0) {
    last_frame_time_ = now;
    return 1;
  }
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms. A
  // last frame stamped just after now was read gives a negative difference, which counts as no
  // time passed.
  int32_t elapsed = int32_t(now - last);
  if (elapsed < 0) elapsed = 0;
  if (uint32_t(elapsed) < kStallMs) return 1;
  last_frame_time_ = now;
  RequestRestart();
  return 0;
}

void SourceBase::RequestRestart() {
  LockGuard guard(lock_);
  // A start or stop already waiting is not overwritten by a restart.
  if (requested_ == 0) requested_ = kRestartRequested;
}

// Serves each channel that wants video but has no signal. All of them share the first buffer, so
// it is filled, handed over and unflagged for one channel before the next one reuses it.
void SourceBase::FeedSubstitute(const FrameBuffer& substitute) {
  if (buffers_.empty()) return;
  FrameBuffer* b = buffers_.front();
  b->Stamp();
  b->stream = kStreamMain;
  for (CaptureChannel* c : channels_) {
    VideoParams* params = c->Video();
    if (!params || !(c->State() & kStateVideo)) continue;
    VideoBlock block = params->GetBlock();
    if (block[kSignal] != 0) continue;
    int64_t bytes = int64_t(block[kHeight]) * block[kPitch];
    if (bytes <= 0 || bytes > int64_t(b->Capacity()) || bytes > int64_t(substitute.Capacity())) continue;
    uint8_t* data = b->Data();
    switch (block[kFormat]) {
      case 64: {  // 4:2:0 planar: black luma, grey chroma
        int64_t luma = int64_t(block[kWidth]) * block[kHeight];
        // The earlier check used the pitch, while this fill uses the width, so its size is checked
        // separately: 720 x 576 needs 414720 luma plus 207360 chroma bytes.
        if (luma + luma / 2 > int64_t(b->Capacity())) continue;
        std::memset(data, 0, size_t(luma));
        std::memset(data + luma, 128, size_t(luma / 2));
        break;
      }
      case 2048: std::memset(data, 128, size_t(bytes)); break;
      case 8: std::memset(data, 0, size_t(bytes)); break;
      default: std::memcpy(data, substitute.Data(), size_t(bytes)); break;
    }
    b->owner = c;
    b->SetFlags(kBufferFilled);
    HandOver(b, params);
    b->ClearFlags(kBufferFilled);
  }
}

int SourceBase::SetInterruptEvent(HANDLE event) {
  return device_ ? device_->SetStreamEvent(sub_device_index_, event) : 0;
}

VideoParams* SourceBase::FirstVideo() const {
  CaptureChannel* c = FirstChannel();
  return c ? c->Video() : nullptr;
}

uint32_t SourceBase::FirstState() const {
  CaptureChannel* c = FirstChannel();
  return c ? c->State() : 0;
}

void SourceBase::HandOver(FrameBuffer* buffer, ParamObject* params) {
  if (!params) return;
  try {
    params->FrameDone(buffer);
  } catch (...) {
    // A failing frame-done step costs this frame only; the buffer is released.
  }
}

// Only a buffer that was both allocated and locked enters the list; on failure everything is freed
// here and the caller owns nothing.
bool SourceBase::AddLockedBuffer(uint32_t size, uint32_t stream, std::vector<FrameBuffer*>& list) {
  auto* b = new (std::nothrow) FrameBuffer();
  if (!b) return false;
  if (!b->Allocate(size) || !device_->LockUserMemory(&b->region)) {
    delete[] b->region.pages;
    b->region.pages = nullptr;
    delete b;
    return false;
  }
  b->stream = stream;
  list.push_back(b);
  return true;
}

void SourceBase::ClearStatusEvent() {
  status_.Put(kStatusBits, 0);
  status_.Put(kStatusCount, 0);
  status_.Put(kStatusEvent, 0);
}

// Channels of a sub-device: one per channel it has, ids counting every
// channel of the process made before.
static int BuildChannels(SourceBase* source, int count) {
  Registry& r = TheRegistry();
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    auto* channel = new (std::nothrow) CaptureChannel(int32_t(r.channels.size()));
    if (!channel) return 0;
    // Registered before it is attached, so a channel whose attachment fails is still released by
    // UninitSdk.
    r.channels.push_back(channel);
    if (!source->AttachChannel(channel)) return 0;
  }
  return 1;
}

VideoCaptureSource::VideoCaptureSource() { field_flag_ = ReadSetting("field", 0) < 0 ? 1 : 0; }

// channelCount must be set between Attach and this call, as CreateSources does; a count of 0 makes
// it fail.
int VideoCaptureSource::CreateChannels() {
  return sub_device_ ? BuildChannels(this, sub_device_->info.channelCount) : 0;
}

int AudioSource::CreateChannels() { return sub_device_ ? BuildChannels(this, 1) : 0; }

}  // namespace corvak
