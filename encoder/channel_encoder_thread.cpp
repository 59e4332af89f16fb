// ChannelEncoder, its thread: the thread body and the frame round it runs.
// Each round takes a frame from the queue, paces it to the frame rate,
// filters and analyses it, decides what to skip, draws the overlay, encodes
// the main stream and the sub stream, and writes the packets into the
// channel's ring, top to bottom. The life cycle that starts and stops the
// thread is in channel_encoder.cpp.

#include <cstring>
#include <memory>
#include <vector>

#include "channel_encoder.h"
#include "filters/block_map.h"
#include "filters/noise_filter.h"
#include "frame_pacer.h"
#include "static_scene.h"

namespace encoril {

namespace {
constexpr DWORD kEmptyQueueSleepMs = 20;
constexpr DWORD kEncodeFailureSleepMs = 20;
constexpr int kOverloadedKeyPeriod = 20;

// Pictures below 8 pixels on a side have no blocks: an empty map is never
// copied (its vectors hold no storage).
void CopyMap(void* to, const void* from, size_t bytes) {
  if (bytes != 0) std::memcpy(to, from, bytes);
}

// A period of 1 makes every frame a key frame (frame numbers count from 1).
bool OnKeySchedule(uint32_t number, int period) {
  return period <= 1 || number % uint32_t(period) == 1;
}
}  // namespace

// The per-thread state: made at thread start, freed at thread end.
struct ChannelEncoder::Frame {
  Frame(int w, int h, size_t output_limit)
      : width(w),
        height(h),
        entries(BlockMapEntries(w, h)),
        output_room(output_limit != 0 && output_limit < CodecOutputRoom(w, h) ? output_limit
                                                                               : CodecOutputRoom(w, h)),
        output(new uint8_t[output_room]),
        current_map(entries, 0),
        previous_map(entries, 0),
        filter(w, h, kEncoderNoiseFilterMode) {
    if (SubNeedsOwnPicture(w, h)) sub_picture.assign(size_t(SubPictureWidth(w)) * SubPictureHeight(h) * 2, 0);
  }

  const int width;
  const int height;
  const size_t entries;
  // Room for the longest frame the codec writes at this size; left
  // uninitialised, so pages no frame reaches are never touched.
  const size_t output_room;
  std::unique_ptr<uint8_t[]> output;
  std::vector<uint8_t> sub_picture;
  std::vector<uint16_t> current_map;
  std::vector<uint16_t> previous_map;
  NoiseFilter filter;
  int noise_level = 0;
  FramePacer pacer;

  uint32_t frame_number = 0;
  int static_run = 0;
  int last_main_length = 0;
  int previous_encoded = -1;  // the last main length, or -1 after a skipped frame
  bool previous_static = false;
};

DWORD WINAPI ChannelEncoder::ThreadMain(void* self) {
  static_cast<ChannelEncoder*>(self)->ThreadBody();
  return 0;
}

void ChannelEncoder::ThreadBody() {
  auto state = std::make_unique<Frame>(width_, height_, output_limit_);
  Frame& t = *state;
  {
    std::lock_guard<std::mutex> guard(lock_);
    t.pacer.Restart(settings_.frame_rate);
  }

  while (running_.load()) {
    FrameSlot* slot = queue_.ConsumerPeek();
    if (slot == nullptr) {
      Sleep(kEmptyQueueSleepMs);
      continue;
    }
    FrameRound(t, slot);
  }

  std::lock_guard<std::mutex> guard(lock_);
  compressor_.End();
  main_encoder_.Destroy();
  sub_encoder_.Destroy();
  compressor_.Close();
}

void ChannelEncoder::FrameRound(Frame& t, FrameSlot* slot) {
  MainStreamSettings main;
  SubStreamSettings sub;
  bool sub_encoder_ready;
  {
    std::lock_guard<std::mutex> guard(lock_);
    main = settings_;
    sub = sub_;
    sub_encoder_ready = sub_encoder_.valid();
  }
  const int fps = main.frame_rate > 0 ? main.frame_rate : 25;
  const bool velkenc = codec_ == kCodecVelkenc;
  uint8_t* frame = slot->buffer;
  const size_t frame_bytes = FrameBytes(t.width, t.height);
  const size_t map_bytes = t.entries * sizeof(uint16_t);
  stats_.frames.fetch_add(1);

  // Pacing and the load signals.
  const uint32_t elapsed = t.pacer.Pace(fps);
  governor_.OnFrameTiming(elapsed, fps, total_);
  const bool overloaded = governor_.overloaded();
  if (governor_.late_counter() > 0) stats_.late_frames.fetch_add(1);

  // Frame number; the governor's preset and drop decision.
  ++t.frame_number;
  const GovernorPicture picture{t.width, t.height, fps, total_, subtype_, low_cpu_.load()};
  bool drop = false;
  int preset = governor_.preset();
  if (velkenc) {
    drop = governor_.Decide(t.frame_number, picture).drop;
    preset = governor_.preset();
  }

  // Key frames on schedule and on request.
  const int period = overloaded ? kOverloadedKeyPeriod : KeyPeriod(main.key_interval, fps);
  bool main_key = OnKeySchedule(t.frame_number, period);
  bool sub_key = false;
  if (sub.on != 0) {
    const int sub_period = overloaded ? kOverloadedKeyPeriod : KeyPeriod(sub.key_interval, sub.frame_rate);
    sub_key = OnKeySchedule(sub_frame_number_.load(), sub_period);
  }
  if (key_request_.exchange(false)) main_key = true;
  if (sub.on != 0 && sub_key_request_.exchange(false)) sub_key = true;
  const bool any_key = main_key || sub_key;

  // The block map: the noise filter's, the caller's, or the last one.
  bool have_new_map = false;
  if (size_t(slot->length) == frame_bytes) {
    if (!(drop && !any_key)) {
      // A refused frame (or a filter without memory) leaves the last map.
      if (t.filter.Filter(frame, t.width, t.height, NoiseThresholdsForLevel(t.noise_level), true) &&
          t.filter.map_entries() * sizeof(uint16_t) >= map_bytes) {
        CopyMap(t.current_map.data(), t.filter.map(), map_bytes);
        have_new_map = true;
      }
    }
  } else if (size_t(slot->length) == frame_bytes + CallerMapBytes(t.width, t.height)) {
    CopyMap(t.current_map.data(), frame + frame_bytes, map_bytes);
    have_new_map = true;
  }

  // Analysis: static scene, motion, noise level, motion report.
  BlockMapAnalysis analysis;  // unanalysed: change count 30, never static
  if (!drop || any_key) {
    analysis = AnalyseBlockMap(t.current_map.data(), t.entries);
    motion_.ProcessFrame(t.current_map.data(), t.width, t.height, analysis.change_count, analysis.noisy,
                         frame);
    if (have_new_map) {
      t.noise_level = NextNoiseLevel(t.noise_level, t.current_map.data(), t.previous_map.data(), t.width,
                                     t.height);
      CopyMap(t.previous_map.data(), t.current_map.data(), map_bytes);
    }
    MotionReport report;
    if (motion_.TakeReport(t.frame_number, fps, &report)) {
      if (output_.WriteMotion(report.data(), int(report.size()))) stats_.motion_reports.fetch_add(1);
    }
  }

  // Any channel that sees a new second redraws the shared date, so an
  // idle channel 0 never freezes the time in the others.
  if (EncoderOverlay::SharedDateReady() && (overloaded || t.frame_number % 2 == 0)) {
    EncoderOverlay::RefreshSharedDate();
  }

  // Static runs and the skip decision.
  const bool is_static = analysis.is_static();
  if (is_static && t.previous_static) ++t.static_run;
  const bool static_skip =
      is_static && t.previous_static && SkipInStaticRun(total_, overloaded, analysis.noisy, t.static_run, fps);
  const bool skip = (static_skip || drop) && !any_key;

  bool failed = false;
  bool too_long = false;  // coded, but longer than the output buffer: dropped
  bool key_out = false;
  int length = 0;
  if (skip) {
    // No codec is called.
    t.last_main_length = 0;
    t.previous_encoded = -1;
    if (drop) stats_.governor_drops.fetch_add(1);
  } else {
    // Encode.
    t.static_run = 0;
    std::lock_guard<std::mutex> guard(lock_);
    const bool small = t.width <= 600 && t.height <= 400;
    if (!velkenc || small) overlay_.DrawMain(frame, t.width, t.height);
    if (!velkenc) {
      length = compressor_.Compress(frame, t.output.get(), t.output_room, main_key, &key_out);
      failed = length < 0;
    } else {
      if (sub.on != 0 && sub.divisor > 0 && sub_encoder_.valid() &&
          (SubFrameDue(sub.divisor, t.frame_number) || sub_key)) {
        EncodeSubFrame(t, frame, sub_key, picture);
      }
      if (!small) overlay_.DrawMain(frame, t.width, t.height);
      if (t.previous_encoded >= 0 && !main_key) {
        overlay_.MarkDateBlocks(t.current_map.data(), t.entries, t.width, t.height);
      }
      if (!main_encoder_.valid() && main_encoder_lost_.load()) {
        main_encoder_lost_.store(!main_encoder_.Recreate(MainCodecSettings()));
      }
      const uint16_t* hint =
          (!main_key && t.previous_encoded >= 0) ? t.current_map.data() : nullptr;
      EncodedFrame result;
      length = main_encoder_.valid()
                   ? main_encoder_.Encode(frame, hint, hint ? map_bytes : 0, t.output.get(), t.output_room,
                                          main_key, preset, &result)
                   : -1;
      too_long = length == kEncodeOutputShort;
      failed = length < 0 && !too_long;
      if (length >= 0) {
        key_out = result.key_frame;
        governor_.AddMainCost(result.cost_word(), t.width, t.height);
      }
    }
    if (length >= 0) {
      t.last_main_length = length;
      t.previous_encoded = length;
    }
  }

  // The lead's accumulator; the slot goes back to the producer.
  governor_.EndOfFrame(t.frame_number, fps);
  queue_.ConsumerRelease();
  t.previous_static = is_static;

  // Packets.
  if (too_long) {
    // Nothing was written; the codec took the frame as its reference, so
    // the stream goes on from a key frame.
    stats_.oversize_drops.fetch_add(1);
    key_request_.store(true);
    return;
  }
  if (failed) {
    stats_.encode_failures.fetch_add(1);
    Sleep(kEncodeFailureSleepMs);
    return;
  }
  if (skip || length == 0) {
    stats_.skipped.fetch_add(1);
    if (!output_.WriteSkip()) key_request_.store(true);
    if (velkenc && sub.on != 0 && sub.divisor > 0 && sub_encoder_ready) {
      if (!output_.WriteSubSkip()) sub_key_request_.store(true);
    }
    return;
  }
  stats_.encoded.fetch_add(1);
  if (!output_.WriteMain(key_out, t.output.get(), length)) key_request_.store(true);
}

void ChannelEncoder::EncodeSubFrame(Frame& t, uint8_t* frame, bool key, const GovernorPicture& picture) {
  sub_frame_number_.fetch_add(1);
  if (sub_key_request_.exchange(false)) key = true;
  const uint8_t* picture_in = frame;
  if (!t.sub_picture.empty()) {
    MakeSubPicture(frame, t.width, t.height, t.sub_picture.data());
    if (t.width > 600) overlay_.DrawSub(t.sub_picture.data(), SubPictureWidth(t.width), SubPictureHeight(t.height));
    picture_in = t.sub_picture.data();
  }
  EncodedFrame result;
  const int length = sub_encoder_.Encode(picture_in, nullptr, 0, t.output.get(), t.output_room, key,
                                         governor_.SubPreset(picture), &result);
  if (length == kEncodeOutputShort) {
    stats_.oversize_drops.fetch_add(1);
    sub_key_request_.store(true);
    return;
  }
  if (length < 0) return;
  governor_.AddSubCost(result.cost_word(), t.width, t.height);
  if (length > 0) {
    stats_.sub_frames.fetch_add(1);
    if (!output_.WriteSub(key, t.output.get(), length)) sub_key_request_.store(true);
  }
}

}  // namespace encoril
