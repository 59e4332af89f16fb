// AudioSource: the chip's audio DMA filling two driver-allocated blocks in
// turn (ping-pong); each finished block goes to the channel's audio owner.

#include <algorithm>
#include <new>

#include "channel.h"
#include "chip_tables.h"
#include "platform/clock.h"
#include "registry.h"
#include "saa713x_device.h"
#include "sources.h"

namespace corvak {
namespace {

constexpr int kAudioBuffers = 4;

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096.
uint32_t RoundToPages(uint32_t bytes) { return (bytes + kPageBytes - 1) / kPageBytes * kPageBytes; }

// Gives the address of the first page alone, or 0 for a null buffer or one without a page list.
uint32_t BusAddress(const FrameBuffer* b) { return b && b->region.pages ? b->region.pages[0].bus_address : 0; }

}  // namespace

AudioSource::~AudioSource() = default;

// Clears the status block before the interrupt program goes in, so CheckDone cannot take an old
// event for a new one.
int AudioSource::InitChip() {
  status_.Zero();
  uint32_t words[60];
  RegisterProgramWords(ProgramKind::kAudio, true, sub_device_index_, uint32_t(uintptr_t(window_->Address())), words);
  return device_->InstallIrqProgram(words);
}

int AudioSource::ReleaseChip() {
  if (state_ != kIdle) Stop();
  uint32_t words[60];
  RegisterProgramWords(ProgramKind::kAudio, false, sub_device_index_, uint32_t(uintptr_t(window_->Address())),
                       words);
  device_->RemoveIrqProgram(words);
  return 1;
}

int AudioSource::AllocateBuffers() {
  Registry& r = TheRegistry();
  // A configured length of zero or less counts as 1 and so still yields one full page.
  uint32_t bytes = RoundToPages(uint32_t(std::max(r.audio_block_length.load(), 1)));
  for (int i = 0; i < kAudioBuffers; ++i) {
    auto* b = new (std::nothrow) FrameBuffer();
    if (!b) return 0;
    b->stream = kStreamAudio;
    // The buffer joins the list before its memory is requested, so after a failed allocation it is
    // still reachable through buffers_.
    buffers_.push_back(b);
    if (!device_->AllocDmaMemory(bytes, &b->region)) return 0;
  }
  // A later block length may not outgrow these blocks.
  uint32_t capacity = r.audio_block_capacity;
  // A capacity of 0 means none is recorded yet; after that only a smaller block size replaces it.
  if (capacity == 0 || bytes < capacity) r.audio_block_capacity = bytes;
  return 1;
}

// Both registers also carry bits of other tasks, so each read and write back must happen under the
// device's lock, or a concurrent change would be lost.
void AudioSource::EnableDma(bool on) {
  RegisterWindow& w = *window_;
  std::lock_guard<std::mutex> guard(device_->SharedRegisterLock());
  if (on) {
    w.WriteDword(0x2C4, w.ReadDword(0x2C4) | 0x3000000u);
    w.WriteDword(0x2A8, w.ReadDword(0x2A8) | 0x40u);
  } else {
    w.WriteDword(0x2C4, w.ReadDword(0x2C4) & ~0x3000000u);
    w.WriteDword(0x2A8, w.ReadDword(0x2A8) & ~0x40u);
  }
}

// Returns 0 only while a stop is pending. A result of 1 does not prove that DMA runs: without a
// channel or its audio bit, nothing changes.
int AudioSource::Start() {
  if (state_ == kStopRequested) return 0;
  CaptureChannel* c = FirstChannel();
  // The audio source runs for the channel's audio bit, not its video bit.
  if (c && (c->State() & kStateAudio)) {
    EnableDma(true);
    state_ = kRunning;
  }
  return 1;
}

// Returns 0 when there is nothing to program, 1 when the settings are unchanged, and 2 after
// writing the registers. In the last case DMA is left off, and Start has to switch it on.
int AudioSource::Program() {
  CaptureChannel* c = FirstChannel();
  AudioParams* params = c ? c->Audio() : nullptr;
  if (!params || !(c->State() & kStateAudio) || buffers_.size() < 2) return 0;
  uint32_t dirty = uint32_t(params->GetBlock()[1]);
  if (dirty) params->ConsumeDirty(dirty);
  uint32_t length = uint32_t(TheRegistry().audio_block_length);
  if (dirty == 0 && length == programmed_length_) return 1;
  programmed_length_ = length;
  RegisterWindow& w = *window_;
  w.WriteDword(0x148, 0);
  // The length goes out low byte first: 6144 (0x1800) is written as 0x00, 0x18, 0x00.
  w.WriteByte(0x158, uint8_t(length));
  w.WriteByte(0x159, uint8_t(length >> 8));
  w.WriteByte(0x15A, uint8_t(length >> 16));
  w.WriteByte(0x15B, 0x9D);
  w.WriteByte(0x168, 0);
  w.WriteByte(0x169, 0x20);
  w.WriteByte(0x16A, 0);
  w.WriteByte(0x16B, 0x20);
  w.WriteByte(0x16C, 0xBB);
  w.WriteByte(0x16D, 0);
  w.WriteByte(0x16E, 0);
  w.WriteDword(0x170, 0x187DE7);
  w.WriteDword(0x174, 0x1E000);
  w.WriteDword(0x260, BusAddress(buffers_[0]));
  w.WriteDword(0x264, BusAddress(buffers_[1]));
  w.WriteDword(0x268, length);
  w.WriteDword(0x26C, 0xA00000);
  EnableDma(false);
  return 2;
}

// Returns -1 without an event, 0 when an event is dropped for lack of buffers, and 1 when
// finished_ holds a block for Deliver.
int AudioSource::CheckDone() {
  if (status_.Get(kStatusEvent) == 0) return -1;
  if (buffers_.size() < 2) {
    ClearStatusEvent();
    return 0;
  }
  // Bit 28 tells which block was filled, in the order Program wrote their addresses: 0x10000000
  // selects buffers_[1].
  FrameBuffer* b = (status_.Get(kStatusRead0) >> 28) & 1 ? buffers_[1] : buffers_[0];
  b->SetFlags(kBufferAudioBusy);
  // The setting may have changed since allocation, so the reported length is capped at what the
  // block holds.
  b->length = std::min<uint32_t>(uint32_t(TheRegistry().audio_block_length), b->Capacity());
  b->owner = FirstChannel();
  b->Stamp();
  finished_ = b;
  ClearStatusEvent();
  return 1;
}

int AudioSource::Deliver() {
  FrameBuffer* b = finished_;
  if (!b) return 1;
  uint32_t now = timeGetTime();
  // A clock reading of 0 is stored as 1, so last_frame_time_ is never set to 0 here.
  last_frame_time_ = now ? now : 1;
  HandOver(b, b->owner ? b->owner->Audio() : nullptr);
  b->ClearFlags(kBufferAudioBusy);
  finished_ = nullptr;
  return 1;
}

}  // namespace corvak
