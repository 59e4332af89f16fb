#include "sources.h"

#include <new>

#include "channel.h"
#include "params.h"
#include "registry.h"
#include "saa713x_device.h"
#include "sub_device.h"

namespace corvak {

int SourceBase::CreateChannels() { return 0; }

int SourceBase::AttachChannel(CaptureChannel* channel) {
  if (!channel) return 0;
  ParamObject* params = Kind() == kSourceAudio ? static_cast<ParamObject*>(new (std::nothrow) AudioParams())
                                               : new (std::nothrow) VideoParams();
  if (!params) return 0;
  params->SetSource(this);
  channel->AttachParams(params);
  channel->AddCapabilities(Kind() == kSourceAudio ? kStateAudio : kStateVideo);
  channels_.push_back(channel);
  return 1;
}

int SourceBase::Attach(Saa713xDevice* device, SubDevice* sub_device, uint32_t index) {
  if (!device || !sub_device) return 0;
  device_ = device;
  window_ = &device->Window(0);
  sub_device_ = sub_device;
  sub_device_index_ = index;
  return 1;
}

void SourceBase::Detach() {
  device_ = nullptr;
  window_ = nullptr;
}

int SourceBase::Stop() {
  LockGuard guard(lock_);
  previous_ = state_;
  state_ = kIdle;
  requested_ = 0;
  return 1;
}

void SourceBase::RequestState(int state) {
  LockGuard guard(lock_);
  requested_ = state;
}

int SourceBase::RequestedState() {
  LockGuard guard(lock_);
  return requested_;
}

int SourceBase::GetState() {
  LockGuard guard(lock_);
  return state_;
}

void SourceBase::SetState(int state) {
  LockGuard guard(lock_);
  state_ = state;
}

int SourceBase::NeededBy(uint32_t mask) {
  for (CaptureChannel* c : channels_)
    if (c->State() & mask) return 1;
  return 0;
}

// Channels of a sub-device: one per channel it has, ids counting every
// channel of the process made before.
static int BuildChannels(SourceBase* source, int count) {
  Registry& r = TheRegistry();
  if (count <= 0) return 0;
  for (int i = 0; i < count; ++i) {
    auto* channel = new (std::nothrow) CaptureChannel(int32_t(r.channels.size()));
    if (!channel) return 0;
    r.channels.push_back(channel);
    if (!source->AttachChannel(channel)) return 0;
  }
  return 1;
}

VideoCaptureSource::VideoCaptureSource() { field_flag_ = ReadSetting("field", 0) < 0 ? 1 : 0; }

int VideoCaptureSource::CreateChannels() {
  return sub_device_ ? BuildChannels(this, sub_device_->info.channelCount) : 0;
}

int AudioSource::CreateChannels() { return sub_device_ ? BuildChannels(this, 1) : 0; }

}  // namespace corvak
