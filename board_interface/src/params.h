// Parameter objects of a channel: a VideoParams (slot 0) for its video and an
// AudioParams (slot 12) for its audio. This unit holds what the channel, the
// sources and the detail exports need of them: the kind, the owner and
// source links, the settings blocks with their initial values and Apply.
// The parameter ids, the dirty-bit consumers and FrameDone hang on Apply and
// the block (the capture issue fills them in).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace corvak {

class CaptureChannel;
class SourceBase;

constexpr uint32_t kKindVideo = 0x1;
constexpr uint32_t kKindAudio = 0x1000;

class ParamObject {
 public:
  virtual ~ParamObject() = default;
  virtual void SetOwner(CaptureChannel* channel) { owner_ = channel; }
  virtual uint32_t Kind() const = 0;
  // Copies the words named by mask from block; 0 for a null block.
  virtual int Apply(const int32_t* block, uint32_t mask, uint32_t flags) = 0;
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

// A parameter object's block of settings words, guarded by its own lock.
template <size_t N>
class BlockParams : public ParamObject {
 public:
  using Block = std::array<int32_t, N>;
  Block GetBlock() {
    std::lock_guard<std::mutex> guard(block_lock_);
    return block_;
  }

 protected:
  std::mutex block_lock_;
  Block block_{};
};

constexpr int kVideoBlockWords = 36;
using VideoBlock = std::array<int32_t, kVideoBlockWords>;

class VideoParams : public BlockParams<kVideoBlockWords> {
 public:
  // Sets the process-wide default standard back to 2 (PAL).
  VideoParams();
  uint32_t Kind() const override { return kKindVideo; }
  int Apply(const int32_t* block, uint32_t mask, uint32_t flags) override;
  // A copy of the block; a d2 of 0 first becomes the default standard.
  VideoBlock GetBlock();
};

constexpr int kAudioBlockWords = 7;
using AudioBlock = std::array<int32_t, kAudioBlockWords>;

class AudioParams : public BlockParams<kAudioBlockWords> {
 public:
  AudioParams();
  uint32_t Kind() const override { return kKindAudio; }
  int Apply(const int32_t* block, uint32_t mask, uint32_t flags) override;
};

}  // namespace corvak
