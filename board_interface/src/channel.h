// A capture channel: one video input in use, with its state bits (what the
// caller wants captured), capability bits and parameter slots.
#pragma once

#include <cstdint>

#include "locks.h"
#include "params.h"

namespace corvak {

constexpr uint32_t kStateVideo = 0x20000;
constexpr uint32_t kStateAudio = 0x40000;
constexpr uint32_t kVideoGroup = 0x04020000;
constexpr uint32_t kAudioGroup = 0x08040000;
constexpr uint32_t kAddableCapabilities = 0x0DFE0000;
constexpr int kParamSlots = 16;

class CaptureChannel {
 public:
  explicit CaptureChannel(int32_t id) : id_(id) {}
  virtual ~CaptureChannel() = default;
  CaptureChannel(const CaptureChannel&) = delete;
  CaptureChannel& operator=(const CaptureChannel&) = delete;

  int32_t Id() const { return id_.load(); }
  void SetId(int32_t id) { id_.store(id); }

  // Puts params in the slot of its kind, freeing the object it replaces.
  int AttachParams(ParamObject* params);
  int AddCapabilities(uint32_t bits);
  // Sets (on) or clears the mask's state bits and asks the sources concerned
  // to run or stop; 0, with nothing changed, when refused.
  int SetStateBits(uint32_t mask, bool on);
  // Clears the state, deletes every parameter object and the capabilities.
  void ReleaseAll();

  uint32_t State();
  uint32_t Capabilities();
  ParamObject* Slot(int index);
  VideoParams* Video() { return static_cast<VideoParams*>(Slot(0)); }
  AudioParams* Audio() { return static_cast<AudioParams*>(Slot(12)); }
  LockBase& Lock() { return lock_; }

 private:
  std::atomic<int32_t> id_;
  uint32_t state_ = 0;
  uint32_t capabilities_ = 0;
  ParamObject* slots_[kParamSlots] = {};
  SectionLock lock_;
};

}  // namespace corvak
