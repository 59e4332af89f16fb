// ChannelEncoder: one open channel's encoder. It owns the channel's input
// queue and its four frame slots, the output ring and its buffer, the codecs,
// the motion detector and the overlay, and while capture runs one encoder
// thread that takes frames from the queue and writes packets into the ring.
//
// Threads: the exports call the setters and Start/Stop on the host's
// threads; the encoder thread reads the settings at start (or under the
// encoder lock at reconfiguration). Key-frame requests and the low-CPU flag
// are plain atomics. The encoder lock is a std::mutex; the thread itself is
// a platform thread, for its priority hint.
//
// One class in two units: channel_encoder.cpp holds the life cycle (slots,
// codecs, start and stop), channel_encoder_thread.cpp the thread body and
// its frame round.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "backends/codec_settings.h"
#include "backends/compressor_backend.h"
#include "backends/load_governor.h"
#include "backends/velkenc_backend.h"
#include "filters/motion_detector.h"
#include "input_frame_queue.h"
#include "platform/kernel.h"
#include "stream_output.h"
#include "stream_ring.h"
#include "sub_stream.h"

#include "encoder_overlay.h"

namespace encoril {

// The main stream settings the channel table hands over at start and at
// reconfiguration.
struct MainStreamSettings {
  int frame_rate = 25;
  int bitrate_mode = kBitrateModeQuantiser;
  int quantiser = 5;
  int bitrate_kbps = 384;
  int key_interval = 100;
};

// A key interval of 0 or below, where it divides, counts as 4 x frame rate.
int KeyPeriod(int key_interval, int frame_rate);

// Running figures of one channel (benchmarks and tests read them).
struct EncoderStats {
  std::atomic<int64_t> frames{0};          // taken from the queue
  std::atomic<int64_t> encoded{0};         // main frames coded
  std::atomic<int64_t> skipped{0};         // main frames skipped (static or dropped)
  std::atomic<int64_t> governor_drops{0};  // of which the governor's drops
  std::atomic<int64_t> sub_frames{0};
  std::atomic<int64_t> motion_reports{0};
  std::atomic<int64_t> encode_failures{0};
  std::atomic<int64_t> oversize_drops{0};  // coded frames longer than the output buffer, dropped
  std::atomic<int64_t> late_frames{0};     // frames that found the late counter above 0
};

class ChannelEncoder {
 public:
  ChannelEncoder();
  ~ChannelEncoder();
  ChannelEncoder(const ChannelEncoder&) = delete;
  ChannelEncoder& operator=(const ChannelEncoder&) = delete;

  // Channel open: the four slots and the ring buffer for the current
  // picture size. False (nothing kept) when memory is short.
  bool Allocate(int channel_index);
  // Channel close: stops the thread, frees codecs, slots and ring, resets
  // motion detection and frees the overlay objects.
  void Destroy();
  bool allocated() const { return allocated_; }

  // Plain stores; a size change made while the thread runs waits for the
  // next start. Width and height must be positive and even (the table checks).
  void SetSize(int width, int height, int total_channels);
  void SetSubtype(int subtype) { subtype_ = subtype; }
  void SetSettings(const MainStreamSettings& settings);

  // Capture start with codec 0 (Velkenc) or any other (the compressor).
  // False when the codec could not be set up: no thread runs.
  bool Start(int codec);
  void Stop();
  bool running() const { return running_.load(); }

  // Quantiser, bit rate or key interval changed while running.
  void Reconfigure(const MainStreamSettings& settings);

  void RequestKeyFrame() { key_request_.store(true); }
  void RequestSubKeyFrame() { sub_key_request_.store(true); }
  void SetLowCpu(bool on) { low_cpu_.store(on); }

  // Sub stream: ZRSetupSubChannelEx with on = 1, and switch on / off.
  void SetUpSubStream(const SubStreamRequest& request);
  void SwitchSubStream(int on);
  SubStreamSettings sub_settings() const;

  StreamRing& ring() { return ring_; }
  InputFrameQueue& queue() { return queue_; }
  MotionDetector& motion() { return motion_; }
  EncoderOverlay& overlay() { return overlay_; }
  // The picture size frames are queued and encoded at.
  int width() const { return width_; }
  int height() const { return height_; }
  int channel_index() const { return channel_; }
  int total_channels() const { return total_; }
  int codec() const { return codec_; }
  const EncoderStats& stats() const { return stats_; }
  // The compressor's output format data behind its bitmap header, read
  // under the encoder lock (a begin or a reconfiguration rewrites it).
  void CopyCompressorFormatTail(uint8_t* out, size_t bytes) const;
  const ChannelGovernor& governor() const { return governor_; }
  // Main packets refused by a full ring (each asks for a key frame).
  int64_t ring_drops() const { return output_.dropped(); }
  // Tests: the thread's output buffer holds at most `bytes` from the next
  // start on (0: the room CodecOutputRoom gives).
  void LimitOutputRoomForTesting(size_t bytes) { output_limit_ = bytes; }

 private:
  struct Frame;  // the thread's working state (channel_encoder_thread.cpp)

  static DWORD WINAPI ThreadMain(void* self);
  void ThreadBody();
  void FrameRound(Frame& t, FrameSlot* slot);
  CodecSettings MainCodecSettings() const;
  CodecSettings SubCodecSettings() const;
  // Under the encoder lock: makes the sub encoder when the sub stream is on
  // and the main codec is Velkenc.
  void RecreateSubEncoderLocked();
  bool MakeSlots(int width, int height);
  void FreeSlots();
  void EncodeSubFrame(Frame& t, uint8_t* frame, bool key, const GovernorPicture& picture);

  mutable std::mutex lock_;  // codec creation and reconfiguration against encoding
  StreamRing ring_;
  InputFrameQueue queue_;
  FrameSlot slots_[kInputSlots];
  std::vector<uint8_t> ring_buffer_;
  StreamOutput output_;

  bool allocated_ = false;
  std::atomic<bool> running_{false};
  HANDLE thread_ = nullptr;

  int codec_ = kCodecVelkenc;
  VelkencEncoder main_encoder_;
  VelkencEncoder sub_encoder_;
  CompressorBackend compressor_;

  int width_ = 352;
  int height_ = 288;
  int pending_width_ = 352;
  int pending_height_ = 288;
  MainStreamSettings settings_;
  SubStreamSettings sub_;
  std::atomic<uint32_t> sub_frame_number_{1};

  size_t output_limit_ = 0;
  int channel_ = 0;
  int total_ = 1;
  int subtype_ = 0;
  std::atomic<bool> low_cpu_{false};
  std::atomic<bool> key_request_{false};
  std::atomic<bool> sub_key_request_{false};
  // Set when the main encoder could not be re-made; the thread tries again.
  std::atomic<bool> main_encoder_lost_{false};

  MotionDetector motion_;
  EncoderOverlay overlay_;
  ChannelGovernor governor_;
  EncoderStats stats_;
};

}  // namespace encoril
