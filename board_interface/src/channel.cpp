/*
 * Keeps a channel's state bits, capabilities and parameter objects consistent under one lock.
 * Attached objects belong to the channel and widen its capabilities, which in turn decide whether
 * a state change is accepted. Accepted changes become start or stop requests to the sources behind
 * slot 0 (video) and slot 12 (audio).
 */
#include "channel.h"

#include <mutex>

#include "sources.h"

namespace corvak {
namespace {

// The highest set bit among the low 16 wins: 0x1001 gives slot 12. Without one the result is -1.
int SlotOfKind(uint32_t kind) {
  int slot = -1;
  for (int i = 0; i < kParamSlots; ++i)
    if (kind & (1u << i)) slot = i;
  return slot;
}

}  // namespace

int CaptureChannel::AttachParams(ParamObject* params) {
  if (!params) return 0;
  LockGuard guard(lock_);
  int slot = SlotOfKind(params->Kind());
  if (slot < 0) return 0;
  // Attaching the same object again must do nothing, since the delete below would free it.
  if (slots_[slot] != params) {
    delete slots_[slot];  // the channel owns its parameter objects
    slots_[slot] = params;
    capabilities_ |= params->Kind();
    params->SetOwner(this);
  }
  return 1;
}

int CaptureChannel::AddCapabilities(uint32_t bits) {
  LockGuard guard(lock_);
  capabilities_ |= bits & kAddableCapabilities;
  return 1;
}

int CaptureChannel::SetStateBits(uint32_t mask, bool on) {
  LockGuard guard(lock_);
  // One bit shared with the capabilities is enough to accept the whole mask.
  if ((mask & capabilities_) == 0) return 0;
  if (on) {
    uint32_t before = state_;
    state_ |= mask;
    SourceBase* video = nullptr;
    if (mask & kVideoGroup) {
      video = slots_[0] ? slots_[0]->Source() : nullptr;
      if (!video) {
        state_ = before;  // a refused change leaves the state as it was
        return 0;
      }
    }
    if (video) video->RequestState(kStartRequested);
    // Unlike video, a missing audio source does not refuse the change.
    if ((mask & kAudioGroup) && slots_[12] && slots_[12]->Source())
      slots_[12]->Source()->RequestState(kStartRequested);
    return 1;
  }
  state_ &= ~mask;
  if (!(state_ & kVideoGroup) && slots_[0] && slots_[0]->Source() && !slots_[0]->Source()->NeededBy(kVideoGroup))
    slots_[0]->Source()->RequestState(kStopRequested);
  if (!(state_ & kAudioGroup) && slots_[12] && slots_[12]->Source() && !slots_[12]->Source()->NeededBy(kAudioGroup))
    slots_[12]->Source()->RequestState(kStopRequested);
  return 1;
}

void CaptureChannel::ReleaseAll() {
  LockGuard guard(lock_);
  state_ = 0;
  for (int i = 0; i < kParamSlots; ++i) {
    delete slots_[i];
    slots_[i] = nullptr;
  }
  capabilities_ = 0;
}

uint32_t CaptureChannel::State() {
  LockGuard guard(lock_);
  return state_;
}

uint32_t CaptureChannel::Capabilities() {
  LockGuard guard(lock_);
  return capabilities_;
}

ParamObject* CaptureChannel::Slot(int index) {
  if (index < 0 || index >= kParamSlots) return nullptr;
  LockGuard guard(lock_);
  // The lock covers only the lookup; the pointer is valid until the object is replaced or
  // released.
  return slots_[index];
}

}  // namespace corvak
