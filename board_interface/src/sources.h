// Capture sources: the video part of a device (VideoCaptureSource, or
// Field2VideoSource with a second, field-2 stream) and the audio part
// (AudioSource). A source owns its engine's DMA buffers, shares a status
// block with the driver, runs the state machine its polling thread drives,
// takes finished buffers from the chip and hands them to its channel's
// parameter owner. The assist thread feeds black frames to channels without
// signal and asks stalled sources to restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "chip_tables.h"
#include "frame_buffer.h"
#include "locks.h"
#include "params.h"
#include "platform/types.h"
#include "status_block.h"

namespace corvak {

class CaptureChannel;
class Saa713xDevice;
class RegisterWindow;
struct SubDevice;

constexpr int kSourceVideo = 0;
constexpr int kSourceAudio = 1;

// Source states. kRestartRequested is a request only: the source thread
// stops the source and sets it to kStartRequested.
enum SourceState : int {
  kIdle = 0,
  kStopRequested = 1,
  kStartRequested = 2,
  kFrameFinished = 3,
  kRunning = 4,
  kRestartRequested = 5,
};

// Milliseconds without a frame after which a running source is restarted.
constexpr uint32_t kStallMs = 1000;

class SourceBase {
 public:
  SourceBase() = default;
  virtual ~SourceBase();
  SourceBase(const SourceBase&) = delete;
  SourceBase& operator=(const SourceBase&) = delete;

  // Builds the channels of the sub-device; 0 when it has none.
  virtual int CreateChannels();
  // Gives the channel a parameter owner of this source's kind and joins it.
  virtual int AttachChannel(CaptureChannel* channel);
  virtual int Kind() const { return 3; }
  // 0 cannot run, 1 re-armed, 2 programmed from scratch.
  virtual int Program() { return 1; }
  virtual int Start();
  virtual int Stop();
  virtual int Resume(int flag);
  void SetState(int state);
  void RequestState(int state);
  // A pending request becomes the state (a restart stops the source first).
  void ApplyRequest();
  int GetState();
  int RequestedState();
  LockBase& Lock() { return lock_; }
  // 1 when any channel of the source has a state bit in mask.
  int NeededBy(uint32_t mask);
  // Asks for a restart when nothing came for kStallMs; 0 then, else 1.
  int StallCheck(uint32_t now);
  // The source thread stops the source and programs it again; a host
  // request already pending wins.
  void RequestRestart();
  void SetLastFrameTime(uint32_t now) { last_frame_time_ = now; }
  // 1 when the first channel has a signal (video sources only).
  virtual int SignalCheck() { return 0; }
  // Black frames for the channels that capture but have no signal.
  virtual void FeedSubstitute(const FrameBuffer& substitute);
  virtual int Deliver() { return 1; }
  // -1 no driver event; 0 an event without a frame; 1 a finished frame.
  virtual int CheckDone() { return 0; }
  int SetInterruptEvent(HANDLE event);
  virtual int InitChip() { return 1; }
  virtual int ReleaseChip() { return 1; }
  virtual int AllocateBuffers() { return 1; }
  virtual int FreeBuffers();
  virtual void EnableDma(bool on) {}

  // Maps the status block, initialises the chip, allocates the buffers.
  int Attach(Saa713xDevice* device, SubDevice* sub_device, uint32_t index);
  // Gives back what Attach took.
  void Detach();

  const std::vector<CaptureChannel*>& Channels() const { return channels_; }
  CaptureChannel* FirstChannel() const { return channels_.empty() ? nullptr : channels_.front(); }
  SubDevice* SubDeviceRecord() const { return sub_device_; }
  Saa713xDevice* Device() const { return device_; }
  const std::vector<FrameBuffer*>& Buffers() const { return buffers_; }
  StatusBlock& Status() { return status_; }

 protected:
  // The first channel's video parameters, or null.
  VideoParams* FirstVideo() const;
  uint32_t FirstState() const;
  // Hands a finished buffer to its owner's frame-done step.
  void HandOver(FrameBuffer* buffer, ParamObject* params);
  // Allocates a buffer of size locked by the driver (video) into list.
  bool AddLockedBuffer(uint32_t size, uint32_t stream, std::vector<FrameBuffer*>& list);
  void ClearStatusEvent();

  Saa713xDevice* device_ = nullptr;
  RegisterWindow* window_ = nullptr;
  uint32_t sub_device_index_ = 0;
  int current_index_ = 0;
  std::atomic<uint32_t> last_frame_time_{0};
  StatusBlock status_;
  std::vector<CaptureChannel*> channels_;
  std::atomic<int> state_{kIdle};
  int requested_ = 0;
  int previous_ = kIdle;
  FrameBuffer* finished_ = nullptr;
  SectionLock lock_;
  std::vector<FrameBuffer*> buffers_;
  SubDevice* sub_device_ = nullptr;
};

class VideoCaptureSource : public SourceBase {
 public:
  // The field-schedule flag starts on when "field" in corvak.ini is negative.
  VideoCaptureSource();
  ~VideoCaptureSource() override;
  int Kind() const override { return kSourceVideo; }
  int CreateChannels() override;
  int Program() override;
  int Stop() override;
  int SignalCheck() override;
  int Deliver() override;
  int CheckDone() override;
  int InitChip() override;
  int ReleaseChip() override;
  int AllocateBuffers() override;
  int FreeBuffers() override;
  void EnableDma(bool on) override;
  // Spreads single-field sources over the two fields; >0 keeps the frame.
  int FieldSchedule();
  // Buffer type 3: lends the holder the device's full-size pair (on) or
  // gives it back, for the buffers first to end - 1.
  // keep_holder: the holder stays recorded (a stop lends the pair back but
  // the holder's next programming takes it again).
  void SwapSharedBuffers(CaptureChannel* holder, bool on, int first, int end, bool keep_holder = false);

  int FieldFlag() const { return field_flag_; }
  void SetFieldFlag(int flag) { field_flag_ = flag; }
  int Phase() const { return phase_; }
  void SetPhase(int phase) { phase_ = phase; }
  const std::vector<DmaRegion>& PageTables() const { return tables_; }

 protected:
  // Picture controls and window overrides of the dirty bits; the overrides
  // are defaulted to the standard's starts when negative.
  void ProgramControls(VideoParams* params, VideoBlock& block, uint32_t dirty, const StandardRow& standard);
  // What both video programs do first: the block, the signal, the picture
  // controls and window overrides, the dirty bits taken. Null (DMA off when
  // there is no signal) when the source cannot run.
  VideoParams* ReadForProgram(VideoBlock* block, uint32_t* dirty, const StandardRow** standard);
  // The start of a programming from scratch: DMA off, the frame counter at
  // the channel's id, the overrides defaulted, the standard.
  void BeginFromScratch(VideoParams* params, VideoBlock& block, const StandardRow& standard);
  // An interrupt with an error bit: DMA off and programmed again; true then.
  bool ErrorInterrupt(uint32_t bits);
  // b is the finished buffer, of bytes (at most its capacity).
  void TakeFinished(FrameBuffer* b, int64_t bytes);
  // Advances the frame counter by i modulo the cycle and stores it.
  void AdvanceCounter(VideoParams* params, VideoBlock& block, int by);
  // Frames skipped after the counter before the next kept one.
  static int SkippedFrames(const VideoBlock& block);
  // The buffer whose page table's page the status word names (the first
  // when none does).
  static int MatchTable(const std::vector<DmaRegion>& tables, uint32_t page);
  void AddPageTable(std::vector<DmaRegion>& list);
  virtual ProgramKind IrqKind() const { return ProgramKind::kVideo; }
  // Fills buffer lengths and owners for a programming from scratch.
  void PrepareBuffers(const std::vector<FrameBuffer*>& list, int64_t bytes);

  std::atomic<int> field_flag_{0};
  std::atomic<int> phase_{-1};
  const FormatRow* format_a_ = nullptr;
  const FormatRow* format_b_ = nullptr;
  int input_ = 0;
  std::vector<DmaRegion> tables_;
};

class Field2VideoSource : public VideoCaptureSource {
 public:
  ~Field2VideoSource() override;
  int Program() override;
  int CheckDone() override;
  int AllocateBuffers() override;
  int FreeBuffers() override;
  void EnableDma(bool on) override;
  void FeedSubstitute(const FrameBuffer& substitute) override;
  const std::vector<FrameBuffer*>& Field2Buffers() const { return field2_buffers_; }

 protected:
  ProgramKind IrqKind() const override { return ProgramKind::kField2; }

 private:
  std::vector<DmaRegion> field2_tables_;
  std::vector<FrameBuffer*> field2_buffers_;
  int field2_index_ = 0;
  int last_stream_ = -1;  // -1 none, 0 field-2, 1 main
};

class AudioSource : public SourceBase {
 public:
  ~AudioSource() override;
  int Kind() const override { return kSourceAudio; }
  int CreateChannels() override;
  int Program() override;
  int Start() override;
  int Deliver() override;
  int CheckDone() override;
  int InitChip() override;
  int ReleaseChip() override;
  int AllocateBuffers() override;
  void EnableDma(bool on) override;
  void FeedSubstitute(const FrameBuffer&) override {}

 private:
  uint32_t programmed_length_ = 0;
};

}  // namespace corvak
