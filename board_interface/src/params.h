// Parameter objects of a channel: a VideoParams (slot 0) for its video and an
// AudioParams (slot 12) for its audio. Each keeps a block of settings words
// behind its own lock; Apply copies the words a change mask names and marks
// what changed in the dirty word (d1, a1) for the capture source, which
// consumes the bits it has programmed. FrameDone receives every finished
// buffer of the stream and queues it for the callbacks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace corvak {

class CaptureChannel;
class SourceBase;
struct FrameBuffer;

constexpr uint32_t kKindVideo = 0x1;
constexpr uint32_t kKindAudio = 0x1000;

class ParamObject {
 public:
  virtual ~ParamObject() = default;
  virtual void SetOwner(CaptureChannel* channel) { owner_ = channel; }
  virtual uint32_t Kind() const = 0;
  // Copies the words named by mask from block; 0 for a null block.
  virtual int Apply(const int32_t* block, uint32_t mask, uint32_t flags) = 0;
  virtual int FrameDone(FrameBuffer* buffer) = 0;
  virtual CaptureChannel* GetOwner() const { return owner_; }
  uint32_t ExchangeWord(uint32_t value) { return word_.exchange(value); }
  uint32_t ReadWord() const { return word_.load(); }

  SourceBase* Source() const { return source_; }
  void SetSource(SourceBase* source) { source_ = source; }

 protected:
  CaptureChannel* owner_ = nullptr;
  std::atomic<uint32_t> word_{0};
  SourceBase* source_ = nullptr;
};

// Full frame rate and field height of a standard code.
inline int FullFrameRate(int standard) { return standard == 1 ? 30 : 25; }
inline int FieldHeight(int standard) { return standard == 2 ? 288 : 240; }
// Frames kept of a cycle of n frames so that k of every n stay, spread evenly.
uint32_t FrameSelectMask(int n, int k);
// Bits per pixel of a pixel format code; 0 for a code without one.
int BitsPerPixel(int format);

// A parameter object's block of settings words, guarded by its own lock.
template <size_t N>
class BlockParams : public ParamObject {
 public:
  using Block = std::array<int32_t, N>;
  Block GetBlock() {
    std::lock_guard<std::mutex> guard(block_lock_);
    return block_;
  }
  // Clears dirty bits the source has acted on, leaving any set meanwhile.
  void ConsumeDirty(uint32_t bits) {
    std::lock_guard<std::mutex> guard(block_lock_);
    std::atomic_ref<int32_t>(block_[1]).fetch_and(int32_t(~bits));
  }
  void MarkDirty(uint32_t bits) {
    std::lock_guard<std::mutex> guard(block_lock_);
    std::atomic_ref<int32_t>(block_[1]).fetch_or(int32_t(bits));
  }

 protected:
  std::mutex block_lock_;
  Block block_{};
};

constexpr int kVideoBlockWords = 36;
using VideoBlock = std::array<int32_t, kVideoBlockWords>;

// Words of the video block by name.
enum VideoWord : int {
  kDirty = 1, kStandard = 2, kSignal = 3, kBrightness = 4, kContrast = 5, kSaturation = 6, kHue = 7,
  kAperture = 8, kStreamControl = 9, kFieldSelect = 10, kFrameCounter = 11, kSequence = 12,
  kF2Format = 13, kF2Width = 14, kF2Height = 15, kF2Pitch = 16, kF2Rate = 17, kF2Mask = 18, kF2Bits = 19,
  kFormat = 20, kWidth = 21, kHeight = 22, kPitch = 23, kRate = 24, kMask = 25, kBits = 26,
  kAutoLevel = 27, kDebounce = 28, kPlaneMode = 30, kHStart = 33, kVStart = 34, kInterlaceForce = 35,
};

// Apply's copy rules on a block, without locks: what VideoParams::Apply does
// and what the exports use to see a change's outcome before making it.
// rate_halved: the sub-device multiplexes several enabled inputs.
void ApplyVideoWords(VideoBlock& stored, const int32_t* incoming, uint32_t mask, uint32_t flags, bool rate_halved);

class VideoParams : public BlockParams<kVideoBlockWords> {
 public:
  // Sets the process-wide default standard back to 2 (PAL).
  VideoParams();
  uint32_t Kind() const override { return kKindVideo; }
  int Apply(const int32_t* block, uint32_t mask, uint32_t flags) override;
  int FrameDone(FrameBuffer* buffer) override;
  // A copy of the block; a d2 of 0 first becomes the default standard.
  VideoBlock GetBlock();
  // Corrects brightness, then contrast, from the mean luma of packed 4:2:2.
  void AutoLevel(const uint8_t* data, int width, int height);

 private:
  bool RateHalved() const;
  uint64_t last_level_time_ = 0;
};

constexpr int kAudioBlockWords = 7;
using AudioBlock = std::array<int32_t, kAudioBlockWords>;

class AudioParams : public BlockParams<kAudioBlockWords> {
 public:
  AudioParams();
  uint32_t Kind() const override { return kKindAudio; }
  int Apply(const int32_t* block, uint32_t mask, uint32_t flags) override;
  int FrameDone(FrameBuffer* buffer) override;
};

}  // namespace corvak
