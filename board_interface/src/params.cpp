/*
 * Applies settings changes to the video and audio blocks and passes finished buffers on to the
 * callback queues. ApplyVideoWords copies the masked words, derives rates, frame masks, depths and
 * pitches from them, and collects dirty bits. VideoParams::FrameDone sizes a buffer from the same
 * block, may let AutoLevel adjust the picture through the same dirty word, and queues the buffer
 * if the owner's state asks for it. The block lock is not recursive, so FrameDone leaves each
 * locked scope before it calls GetBlock or AutoLevel.
 */
#include "params.h"

#include <algorithm>

#include "channel.h"
#include "frame_buffer.h"
#include "registry.h"
#include "sources.h"
#include "sub_device.h"

namespace corvak {
namespace {

// Marks bit in the dirty word when the stored word differs from the new one,
// then copies it.
void Take(VideoBlock& stored, const int32_t* incoming, int word, uint32_t dirty_bit) {
  if (stored[word] != incoming[word]) stored[kDirty] = int32_t(uint32_t(stored[kDirty]) | dirty_bit);
  stored[word] = incoming[word];
}

// Caps the rate at base and marks it dirty even when nothing changed: wanted 30 at base 25 stores
// 25 and a mask with 25 bits set.
void SetRate(VideoBlock& stored, int rate_word, int mask_word, int wanted, int base) {
  stored[rate_word] = std::min(wanted, base);
  stored[mask_word] = int32_t(FrameSelectMask(base, stored[rate_word]));
  stored[kFrameCounter] = 0;
  stored[kDirty] |= 0x8;
}

// Line pitch of width pixels at bits per pixel, divided by the plane mode.
int32_t Pitch(int bits, int width, int plane_mode) {
  // Multiplied in 64 bits to avoid overflow. 704 pixels at 16 bits give 1408 bytes, or 704, 528
  // and 352 in plane modes 1, 2 and 3.
  int32_t pitch = int32_t(int64_t(bits) * width / 8);
  switch (plane_mode) {
    case 1: return pitch / 2;
    case 2: return pitch * 3 / 8;
    case 3: return pitch / 4;
    default: return pitch;
  }
}

}  // namespace

uint32_t FrameSelectMask(int n, int k) {
  if (n == 1) return 1;
  // Keeps the shift below within 32 bits; an impossible pair gives all ones.
  if (n < 2 || n > 30 || k < 1 || k > n) return 0xFFFFFFFFu;
  // Two entries keep a spread of their own with the same count.
  if (n == 29 && k == 12) return 0x05294A95u;
  if (n == 29 && k == 17) return 0x0AD5AD6Bu;
  auto ceil_div = [](int a, int b) { return (a + b - 1) / b; };
  uint32_t mask = 0;
  // Frame i stays when the rounded-up share k*i/n grows at it, which happens exactly k times. For
  // n = 5, k = 2 the share runs 0, 1, 1, 2, 2, 2, so bits 0 and 2 give 0x5.
  for (int i = 0; i < n; ++i)
    if (ceil_div((i + 1) * k, n) > ceil_div(i * k, n)) mask |= 1u << i;
  return mask;
}

int BitsPerPixel(int format) {
  switch (format) {
    case 4: case 8: case 1024: return 16;
    case 16: case 32: return 24;
    case 64: case 256: case 2048: return 12;
    default: return 0;
  }
}

void ApplyVideoWords(VideoBlock& s, const int32_t* in, uint32_t mask, uint32_t flags, bool rate_halved) {
  if (mask & 0x8) {
    // Compared before Take overwrites the stored word. A new standard puts both streams back to
    // full rate, which a rate in the same call can still lower further down.
    bool changed = s[kStandard] != in[kStandard];
    Take(s, in, kStandard, 0x4);
    if (changed) {
      int rate = FullFrameRate(s[kStandard]);
      s[kF2Rate] = s[kRate] = rate;
      s[kF2Mask] = s[kMask] = int32_t(FrameSelectMask(rate, rate));
    }
  }
  if (mask & 0x4000000) Take(s, in, kFieldSelect, 0x20);
  if (mask & 0x400) Take(s, in, kStreamControl, 0x10);
  if (mask & 0x100000) Take(s, in, kWidth, 0x2);
  if (mask & 0x200000) Take(s, in, kHeight, 0x2);
  if (mask & 0x4000) Take(s, in, kF2Width, 0x1);
  if (mask & 0x8000) Take(s, in, kF2Height, 0x1);
  if (mask & 0x10000) Take(s, in, kF2Pitch, 0x1);
  if (mask & 0x40000000) Take(s, in, 31, 0x80);
  if (mask & 0x80000000) Take(s, in, 32, 0x100);
  if (mask & 0x10000000) Take(s, in, kHStart, 0x200);
  if (mask & 0x20000000) Take(s, in, kVStart, 0x400);
  if (mask & 0x3E0) {
    // Any one of the five mask bits copies all five picture words, so the incoming block must hold
    // valid values for each. Their dirty bits run from 0x10000 to 0x100000.
    for (int w = kBrightness; w <= kAperture; ++w) Take(s, in, w, 0x10000u << (w - kBrightness));
  }
  // Needs the standard stored above. Halving rounds down: 25 becomes 12, 30 becomes 15.
  int base = FullFrameRate(s[kStandard]);
  if (rate_halved) base /= 2;
  if (mask & 0x800000) SetRate(s, kRate, kMask, in[kRate], base);
  if (mask & 0x20000) SetRate(s, kF2Rate, kF2Mask, in[kF2Rate], base);
  if (mask & 0x2000000) s[kAutoLevel] = in[kAutoLevel];
  if (mask & 0x400000) s[kPitch] = in[kPitch];
  if (mask & 0x10) s[kSignal] = in[kSignal];
  if (mask & 0x1000) s[kDebounce] = in[kDebounce];
  // The explicit masks and frame counter are copied after SetRate so that they override what it
  // derived.
  if (mask & 0x40000) s[kF2Mask] = in[kF2Mask];
  if (mask & 0x800) s[kFrameCounter] = in[kFrameCounter];
  if (mask & 0x1000000) s[kMask] = in[kMask];
  // Replaces the whole dirty word, including bits gathered so far in this call; the steps below
  // still add theirs.
  if (mask & 0x4) s[kDirty] = in[kDirty];
  if (mask & 0x1) s[0] = in[0];
  // A format change reprograms the stream's format: it marks the size bits.
  if (mask & 0x80000) {
    Take(s, in, kFormat, 0x2);
    s[kBits] = BitsPerPixel(s[kFormat]);
  }
  if (mask & 0x2000) {
    Take(s, in, kF2Format, 0x1);
    s[kF2Bits] = BitsPerPixel(s[kF2Format]);
  }
  // These bits are the two widths and two formats. A pitch the caller names in the same call is
  // kept.
  if (mask & 0x186000) {
    if (!(mask & 0x400000)) s[kPitch] = Pitch(s[kBits], s[kWidth], 0);
    if (!(mask & 0x10000)) s[kF2Pitch] = Pitch(s[kF2Bits], s[kF2Width], 0);
  }
  if (mask & 0x8000000) {
    s[kPlaneMode] = in[kPlaneMode];
    s[kDirty] |= 0x40;
  }
  // Runs on every call while a plane mode is set, so a custom pitch lasts only until the next call
  // that does not name it. It starts from bits and width again, so nothing is divided twice.
  if (s[kPlaneMode] > 0) {
    if (!(mask & 0x400000)) s[kPitch] = Pitch(s[kBits], s[kWidth], s[kPlaneMode]);
    if (!(mask & 0x10000)) s[kF2Pitch] = Pitch(s[kF2Bits], s[kF2Width], s[kPlaneMode]);
  }
  if (flags & 0x1) {
    s[kInterlaceForce] = in[kInterlaceForce];
    s[kDirty] |= 0x800;
  }
}

VideoParams::VideoParams() {
  Registry& r = TheRegistry();
  r.default_standard = 2;
  int rate = FullFrameRate(r.default_standard);
  int32_t all = int32_t(FrameSelectMask(rate, rate));
  // The standard word starts at 0 and is filled in by GetBlock. The dirty word starts with every
  // bit marked in ApplyVideoWords except the rate's 0x8.
  block_ = VideoBlock{0,    0x1F0FF7, 0,  0,  128, 38,   64,  128, 5,   0,  2,  0,  0,  1024, 352, 288, 704, rate,
                      all,  16,       1024, 352, 288, 704, rate, all, 16, 0, 0, 50, 0, -1, -1, -1, -1, 0};
}

VideoBlock VideoParams::GetBlock() {
  std::lock_guard<std::mutex> guard(block_lock_);
  if (block_[kStandard] == 0) block_[kStandard] = TheRegistry().default_standard;
  return block_;
}

bool VideoParams::RateHalved() const {
  SubDevice* sub = source_ ? source_->SubDeviceRecord() : nullptr;
  return sub && sub->info.enabledInputs > 1;
}

int VideoParams::Apply(const int32_t* block, uint32_t mask, uint32_t flags) {
  if (!block) return 0;
  // Worked out before locking, so the source is not called with the block lock held.
  bool halved = RateHalved();
  std::lock_guard<std::mutex> guard(block_lock_);
  ApplyVideoWords(block_, block, mask, flags, halved);
  return 1;
}

int VideoParams::FrameDone(FrameBuffer* buffer) {
  uint32_t state = owner_ ? owner_->State() : 0;
  bool field2 = buffer->stream == kStreamField2;
  bool wanted = (state & kVideoGroup) != 0;
  int32_t plane_mode;
  {
    std::lock_guard<std::mutex> guard(block_lock_);
    // Nobody wants this frame, so the buffer is given up at once and the sequence number does not
    // advance.
    if (block_[kSignal] != 0 && !wanted) {
      buffer->ClearFlags(kBufferFilled);
      return 1;
    }
    buffer->sequence.exchange(uint32_t(block_[kSequence]));
    buffer->width = field2 ? block_[kF2Width] : block_[kWidth];
    buffer->height = field2 ? block_[kF2Height] : block_[kHeight];
    int64_t pitch = field2 ? block_[kF2Pitch] : block_[kPitch];
    // Never more than the buffer holds: no callback reads past it.
    buffer->length = uint32_t(std::clamp<int64_t>(pitch * buffer->height, 0, buffer->Capacity()));
    plane_mode = block_[kPlaneMode];
  }
  uint64_t time = buffer->capture_time;
  VideoBlock now = GetBlock();
  // Packed 4:2:2 only: two bytes a pixel, all within the frame.
  bool packed = uint64_t(2) * uint64_t(std::max(buffer->width, 0)) * uint64_t(std::max(buffer->height, 0)) <= buffer->length;
  // Capture time counts 100 ns units, so corrections are at least one second apart.
  if (now[kAutoLevel] && packed && time >= last_level_time_ + 10000000u) {
    AutoLevel(buffer->Data(), buffer->width, buffer->height);
    last_level_time_ = time;
  }
  {
    std::lock_guard<std::mutex> guard(block_lock_);
    ++block_[kSequence];
  }
  if (wanted) {
    // The flag is set before Push because a callback thread may take the buffer immediately.
    buffer->SetFlags(plane_mode > 0 ? 0x20002 : kBufferVideoQueued);
    TheRegistry().video_queue.Push(buffer);
  }
  return 1;
}

void VideoParams::AutoLevel(const uint8_t* data, int width, int height) {
  if (!data || width <= 0 || height <= 0) return;
  uint64_t pixels = uint64_t(width) * uint64_t(height);
  uint64_t sum = 0;
  for (uint64_t i = 0; i < pixels; ++i) sum += data[2 * i];
  uint64_t mean = sum / pixels;
  // Locked only after the pixel scan, so settings calls do not wait for it.
  std::lock_guard<std::mutex> guard(block_lock_);
  int32_t& brightness = block_[kBrightness];
  int32_t& contrast = block_[kContrast];
  // Each call makes one step of 5 at most, and a mean from 64 to 160 changes nothing. Brightness
  // moves first; contrast follows once brightness is at 51 or below, or at 127 or above.
  if (mean > 160) {
    if (brightness > 51) {
      brightness = std::max(brightness - 5, 0);
      block_[kDirty] |= 0x10000;
    } else if (contrast > 25) {
      contrast = std::max(contrast - 5, 0);
      block_[kDirty] |= 0x20000;
    }
  } else if (mean < 64) {
    if (brightness < 127) {
      brightness = std::min(brightness + 5, 255);
      block_[kDirty] |= 0x10000;
    } else if (contrast < 63) {
      contrast = std::min(contrast + 5, 127);
      block_[kDirty] |= 0x20000;
    }
  }
}

AudioParams::AudioParams() { block_ = AudioBlock{0, 1, 0, 10, 32000, 16, 2}; }

int AudioParams::Apply(const int32_t* block, uint32_t mask, uint32_t flags) {
  if (!block) return 0;
  std::lock_guard<std::mutex> guard(block_lock_);
  auto mark = [&](int word, uint32_t bit) {
    if (block_[word] != block[word]) block_[1] = int32_t(uint32_t(block_[1]) | bit);
    block_[word] = block[word];
  };
  if (mask & 0x4) block_[2] = block[2];
  if (mask & 0x1) block_[0] = block[0];
  // Replaces the dirty word before the later steps add their bits, so those survive.
  if (mask & 0x2) block_[1] = block[1];
  if (mask & 0x8) {
    block_[3] = block[3];
    block_[1] |= 0x10000000;
  }
  if (mask & 0x10) mark(4, 0x20000000u);
  if (mask & 0x20) mark(5, 0x40000000u);
  if (mask & 0x40) mark(6, 0x80000000u);
  return 1;
}

int AudioParams::FrameDone(FrameBuffer* buffer) {
  buffer->stream = kStreamAudio;
  // With audio off the buffer is tagged but not queued, and the call still returns 1.
  if (owner_ && (owner_->State() & kStateAudio)) {
    buffer->SetFlags(kBufferAudioQueued);
    TheRegistry().audio_queue.Push(buffer);
  }
  return 1;
}

}  // namespace corvak
