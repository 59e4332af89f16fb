// ChannelEncoder, its life cycle: allocation, settings, codec set-up, start
// and stop. The thread it starts, and the frame round the thread runs, are
// in channel_encoder_thread.cpp.

#include "channel_encoder.h"

#include "platform/clock.h"

namespace encoril {

namespace {
// Allocated encoders of the process. The shared date overlay is freed when
// the last one goes, whichever channel that is, so no channel ever draws
// from date objects another channel's close has taken away.
std::atomic<int> g_allocated_encoders{0};
}  // namespace


int KeyPeriod(int key_interval, int frame_rate) {
  if (key_interval > 0) return key_interval;
  return 4 * (frame_rate > 0 ? frame_rate : 25);
}

ChannelEncoder::ChannelEncoder() = default;

ChannelEncoder::~ChannelEncoder() { Destroy(); }

bool ChannelEncoder::MakeSlots(int width, int height) {
  for (FrameSlot& slot : slots_) {
    if (!slot.Make(width, height)) {
      FreeSlots();
      return false;
    }
  }
  return true;
}

void ChannelEncoder::FreeSlots() {
  for (FrameSlot& slot : slots_) slot.Free();
}

bool ChannelEncoder::Allocate(int channel_index) {
  if (allocated_) return true;
  width_ = pending_width_;
  height_ = pending_height_;
  if (!MakeSlots(width_, height_)) return false;
  try {
    ring_buffer_.assign(size_t(kStreamRingSize), 0);
  } catch (...) {
    FreeSlots();
    return false;
  }
  ring_.Attach(ring_buffer_.data(), kStreamRingSize);
  queue_.BindSlots(kInputSlots);
  for (int i = 0; i < kInputSlots; ++i) queue_.SetSlot(i, &slots_[i]);
  channel_ = channel_index;
  output_.Bind(&ring_, channel_index);
  allocated_ = true;
  g_allocated_encoders.fetch_add(1);
  return true;
}

void ChannelEncoder::Destroy() {
  if (!allocated_) return;
  Stop();
  {
    std::lock_guard<std::mutex> guard(lock_);
    main_encoder_.Destroy();
    sub_encoder_.Destroy();
    compressor_.End();
    compressor_.Close();
  }
  ring_.Detach();
  queue_.BindSlots(0);
  FreeSlots();
  ring_buffer_.clear();
  ring_buffer_.shrink_to_fit();
  allocated_ = false;
  motion_.Reset();
  const bool last = g_allocated_encoders.fetch_sub(1) == 1;
  overlay_.FreeChannelObjects();
  if (last) EncoderOverlay::FreeSharedDate();
}

void ChannelEncoder::SetSize(int width, int height, int total_channels) {
  pending_width_ = width;
  pending_height_ = height;
  total_ = total_channels;
}

CodecSettings ChannelEncoder::MainCodecSettings() const {
  CodecSettings s;
  s.width = width_;
  s.height = height_;
  s.frame_rate = settings_.frame_rate;
  s.bitrate_mode = settings_.bitrate_mode;
  s.quantiser = settings_.quantiser;
  s.bitrate_kbps = settings_.bitrate_kbps;
  s.key_interval = settings_.key_interval;
  return s;
}

CodecSettings ChannelEncoder::SubCodecSettings() const {
  CodecSettings s;
  s.width = SubPictureWidth(width_);
  s.height = SubPictureHeight(height_);
  s.frame_rate = sub_.frame_rate > 0 ? sub_.frame_rate : 1;
  s.bitrate_mode = settings_.bitrate_mode;
  s.quantiser = sub_.quantiser;
  s.bitrate_kbps = sub_.bitrate_kbps;
  s.key_interval = sub_.key_interval;
  return s;
}

void ChannelEncoder::RecreateSubEncoderLocked() {
  sub_encoder_.Destroy();
  if (codec_ != kCodecVelkenc) return;
  // A sub encoder that cannot be made leaves the sub stream on, silent.
  sub_encoder_.Recreate(SubCodecSettings());
  sub_frame_number_.store(1);
}

bool ChannelEncoder::Start(int codec) {
  if (!allocated_ || running_.load()) return false;
  codec_ = codec;
  if (pending_width_ != width_ || pending_height_ != height_) {
    // Nothing runs on the queue now; frames never meet a slot made for a
    // smaller picture.
    if (!MakeSlots(pending_width_, pending_height_)) {
      MakeSlots(width_, height_);
      return false;
    }
    width_ = pending_width_;
    height_ = pending_height_;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (codec_ == kCodecVelkenc) {
      compressor_.End();
      compressor_.Close();
      if (!main_encoder_.Recreate(MainCodecSettings())) return false;
      if (sub_.on != 0) RecreateSubEncoderLocked();
    } else {
      main_encoder_.Destroy();
      sub_encoder_.Destroy();
      if (!compressor_.Start(MainCodecSettings())) return false;
    }
  }
  main_encoder_lost_.store(false);
  // The thread's starting state is set here, before the thread exists, so
  // a frame the host queues right after the start is never reset away.
  ring_.Reset();
  queue_.Reset();
  output_.Restart();
  governor_.Start(channel_);
  motion_.Restart();
  key_request_.store(false);
  sub_key_request_.store(false);
  running_.store(true);
  thread_ = CreateThread(nullptr, 0, &ChannelEncoder::ThreadMain, this, 0, nullptr);
  if (thread_ == nullptr) {
    running_.store(false);
    std::lock_guard<std::mutex> guard(lock_);
    main_encoder_.Destroy();
    sub_encoder_.Destroy();
    compressor_.End();
    compressor_.Close();
    return false;
  }
  // A hint only: never real-time scheduling.
  SetThreadPriority(thread_, THREAD_PRIORITY_HIGHEST);
  return true;
}

void ChannelEncoder::Stop() {
  if (!allocated_ || !running_.load()) return;
  running_.store(false);
  low_cpu_.store(false);
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
  }
}

void ChannelEncoder::CopyCompressorFormatTail(uint8_t* out, size_t bytes) const {
  std::lock_guard<std::mutex> guard(lock_);
  compressor_.CopyOutputFormatTail(out, bytes);
}

void ChannelEncoder::SetSettings(const MainStreamSettings& settings) {
  std::lock_guard<std::mutex> guard(lock_);
  settings_ = settings;
}

void ChannelEncoder::Reconfigure(const MainStreamSettings& settings) {
  SetSettings(settings);
  if (!allocated_) return;
  if (codec_ == kCodecVelkenc) {
    std::lock_guard<std::mutex> guard(lock_);
    if (main_encoder_.valid() || main_encoder_lost_.load()) {
      // A failed re-creation leaves no encoder; the thread tries again at
      // its next frame and writes no packet until it has one.
      main_encoder_lost_.store(!main_encoder_.Recreate(MainCodecSettings()));
    }
    return;
  }
  bool reconfigured;
  {
    std::lock_guard<std::mutex> guard(lock_);
    reconfigured = compressor_.is_open() && compressor_.Reconfigure(MainCodecSettings());
  }
  (void)reconfigured;  // the exports do not report it
  if (compressor_.is_open()) Sleep(kCompressorSettleMs);
}

void ChannelEncoder::SetUpSubStream(const SubStreamRequest& request) {
  std::lock_guard<std::mutex> guard(lock_);
  sub_ = ApplySubStreamRequest(sub_, request, settings_.frame_rate, settings_.key_interval);
  if (!allocated_) return;
  if (codec_ == kCodecVelkenc) RecreateSubEncoderLocked();
  sub_frame_number_.store(1);
  sub_.on = 1;
}

void ChannelEncoder::SwitchSubStream(int on) {
  std::lock_guard<std::mutex> guard(lock_);
  if (on != 0) {
    if (!allocated_) return;
    if (codec_ == kCodecVelkenc) RecreateSubEncoderLocked();
    sub_frame_number_.store(1);
    sub_.on = on;
  } else {
    sub_.on = 0;
    sub_encoder_.Destroy();
  }
}

SubStreamSettings ChannelEncoder::sub_settings() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sub_;
}

}  // namespace encoril
