// Capture sources: the video part of a device (VideoCaptureSource, or
// Field2VideoSource with a field-2 stream) and the audio part (AudioSource).
// This unit holds the frame of a source that the registry, the channels and
// the threads rely on: attaching to a device and sub-device, building and
// joining channels, the state request and NeededBy. The chip programming,
// DMA buffers, status block and state machine hang on Attach, Detach, Stop
// and the worker threads' Work (the capture issue fills them in).
#pragma once

#include <cstdint>
#include <vector>

#include "locks.h"

namespace corvak {

class CaptureChannel;
class Saa713xDevice;
class RegisterWindow;
struct SubDevice;

constexpr int kSourceVideo = 0;
constexpr int kSourceAudio = 1;

// Source states.
enum SourceState : int { kIdle = 0, kStopRequested = 1, kStartRequested = 2, kFrameFinished = 3, kRunning = 4 };

class SourceBase {
 public:
  virtual ~SourceBase() = default;
  // Builds the channels of the sub-device; 0 when it has none.
  virtual int CreateChannels();
  // Gives the channel a parameter owner of this source's kind and joins it.
  virtual int AttachChannel(CaptureChannel* channel);
  virtual int Kind() const { return 3; }
  // Stores the device, sub-device and driver sub-device index.
  virtual int Attach(Saa713xDevice* device, SubDevice* sub_device, uint32_t index);
  // Gives back what Attach took.
  virtual void Detach();
  virtual int Stop();

  void RequestState(int state);
  int RequestedState();
  int GetState();
  void SetState(int state);
  // 1 when any channel of the source has a state bit in mask.
  int NeededBy(uint32_t mask);

  const std::vector<CaptureChannel*>& Channels() const { return channels_; }
  SubDevice* SubDeviceRecord() const { return sub_device_; }
  Saa713xDevice* Device() const { return device_; }
  LockBase& Lock() { return lock_; }

 protected:
  Saa713xDevice* device_ = nullptr;
  RegisterWindow* window_ = nullptr;
  uint32_t sub_device_index_ = 0;
  std::vector<CaptureChannel*> channels_;
  int state_ = kIdle;
  int requested_ = 0;
  int previous_ = kIdle;
  SectionLock lock_;
  SubDevice* sub_device_ = nullptr;
};

class VideoCaptureSource : public SourceBase {
 public:
  // The field-schedule flag starts on when "field" in corvak.ini is negative.
  VideoCaptureSource();
  int Kind() const override { return kSourceVideo; }
  int CreateChannels() override;
  int FieldFlag() const { return field_flag_; }
  void SetFieldFlag(int flag) { field_flag_ = flag; }

 private:
  int field_flag_ = 0;
};

class Field2VideoSource : public VideoCaptureSource {};

class AudioSource : public SourceBase {
 public:
  int Kind() const override { return kSourceAudio; }
  int CreateChannels() override;
};

}  // namespace corvak
