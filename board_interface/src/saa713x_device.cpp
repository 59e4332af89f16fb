/*
 * Writes the chip's start-up and close-down register values, makes the GPIO port and the I2C
 * master on first request, and builds the capture sources over the sub-devices. Register access
 * goes through window 0. CreateSources enters each source in the device's own list and in the
 * registry, so teardown can find it there. Video comes first, because the audio source makes no
 * channel of its own and joins the first one the video source made.
 */
#include "saa713x_device.h"

#include <new>

#include "channel.h"
#include "i2c_gpio.h"
#include "registry.h"
#include "sources.h"
#include "sub_device.h"

namespace corvak {
namespace {

struct RegisterWrite {
  uint8_t width;  // 1 or 4
  uint16_t offset;
  uint32_t value;
};

// The chip's start-up values, written in this order at open.
constexpr RegisterWrite kInitWrites[] = {
    {4, 0x2A8, 0x0000F900}, {1, 0x040, 0x0E}, {1, 0x041, 0x01}, {1, 0x080, 0x0D}, {1, 0x081, 0x01},
    {4, 0x2C4, 0x00000000}, {4, 0x2C8, 0x00000000}, {4, 0x2A0, 0x08070707}, {4, 0x2A4, 0x02020202},
    {1, 0x1D0, 0x01}, {1, 0x001, 0x60}, {1, 0x101, 0x08}, {1, 0x102, 0x03}, {1, 0x103, 0x10},
    {1, 0x104, 0x90}, {1, 0x105, 0x90}, {1, 0x106, 0x00}, {1, 0x107, 0x00}, {1, 0x114, 0x01},
    {1, 0x117, 0x1A}, {1, 0x111, 0x80}, {1, 0x115, 0x15}, {1, 0x116, 0x34}, {1, 0x118, 0x40},
    {1, 0x119, 0x80}, {4, 0x044, 0x02CF0000}, {4, 0x048, 0x02C3000C}, {4, 0x084, 0x02CF0000},
    {4, 0x088, 0x02C3000C},
};
static_assert(sizeof kInitWrites / sizeof kInitWrites[0] == 29, "29 start-up writes");

constexpr uint32_t kResetWrites[] = {0x004, 0x2C4, 0x2C8, 0x2A8};
constexpr uint32_t kInterruptRegisters[] = {0x004, 0x2C4, 0x2C8, 0x2CC, 0x2A8};

}  // namespace

Saa713xDevice::~Saa713xDevice() { ReleaseI2cGpio(); }

// CreateSources asks for kind 1 before it builds an audio source, so only a device with id 0x7134
// gets one.
int Saa713xDevice::Supports(int kind) {
  switch (kind) {
    case 0:
    case 2:
      return 1;
    case 1:
      return DeviceId() == 0x7134 ? 1 : 0;
    default:
      return 0;
  }
}

int Saa713xDevice::InitRegisters() {
  RegisterWindow& w = windows_[0];
  for (const RegisterWrite& r : kInitWrites) {
    if (r.width == 1)
      w.WriteByte(r.offset, uint8_t(r.value));
    else
      w.WriteDword(r.offset, r.value);
  }
  return 1;
}

int Saa713xDevice::ResetRegisters() {
  for (uint32_t offset : kResetWrites) windows_[0].WriteDword(offset, 0);
  return 1;
}

int Saa713xDevice::ResetInterrupts() {
  for (uint32_t offset : kInterruptRegisters) WriteRegisterMasked(windows_[0].Id(), offset, 0, 0xFFFFFFFFu);
  return 1;
}

int Saa713xDevice::FillSubDeviceInfo(SubDevice* sub, int, int) {
  sub->capabilities |= kSaa713xSubDeviceCaps;
  sub->info.saa7134 = DeviceId() == 0x7134 ? 1 : 0;
  sub->info.enabledInputs = 1;
  sub->info.field2 = 0;
  sub->info.inputMask = 1;
  sub->info.inputCount = 4;
  return 1;
}

GpioPort* Saa713xDevice::GetGpio() {
  if (!gpio_) {
    gpio_ = new GpioPort();
    gpio_->SetWindow(&windows_[0]);
    gpio_->SetWord(0);
  }
  return gpio_;
}

I2cMaster* Saa713xDevice::GetI2c() {
  if (!i2c_) {
    // The master is constructed on the port, so asking for I2C also creates the GPIO port if
    // nobody has yet.
    GpioPort* port = GetGpio();
    auto* master = new Saa713xI2c(port);
    port->EnableOutput(1, 25, 1);
    master->SetSpeed(400000);
    i2c_ = master;
  }
  return i2c_;
}

// The master goes before the port it was built on. Nulling both pointers lets the destructor call
// this again without effect, and lets a later GetI2c or GetGpio build new objects.
int Saa713xDevice::ReleaseI2cGpio() {
  delete i2c_;
  i2c_ = nullptr;
  delete gpio_;
  gpio_ = nullptr;
  return 1;
}

int Saa713xDevice::CreateSources() {
  Registry& r = TheRegistry();
  if (video_sub_devices_.empty()) return 0;
  SubDevice* video_sub = video_sub_devices_.front();
  SourceBase* video = video_sub->info.field2 ? static_cast<SourceBase*>(new (std::nothrow) Field2VideoSource())
                                             : new (std::nothrow) VideoCaptureSource();
  if (!video) return 0;
  // Listed before Attach, so a source that fails in a later step is still in the registry for
  // UninitSdk to detach and delete.
  sources_.push_back(video);
  r.video_sources.push_back(video);
  if (!video->Attach(this, video_sub, 0)) return 0;
  video_sub->source = video;
  video_sub->info.channelCount = video_sub->info.enabledInputs;
  // Must be read before CreateChannels grows the list: with 4 channels already registered, this
  // sub-device's first channel is 4.
  video_sub->info.firstChannel = int32_t(r.channels.size());
  if (!video->CreateChannels()) return 0;
  if (Supports(1)) {
    if (audio_sub_devices_.empty()) return 0;
    SourceBase* audio = new (std::nothrow) AudioSource();
    if (!audio) return 0;
    sources_.push_back(audio);
    r.audio_sources.push_back(audio);
    SubDevice* audio_sub = audio_sub_devices_.front();
    if (!audio->Attach(this, audio_sub, 1)) return 0;
    audio_sub->source = audio;
    audio_sub->info.channelCount = 1;
    audio_sub->info.firstChannel = video_sub->info.firstChannel;
    if (video->Channels().empty() || !audio->AttachChannel(video->Channels().front())) return 0;
  }
  return 1;
}

}  // namespace corvak
