// Codec 0: one Velkenc encoder (FOURCC "Z264") as the encoder thread uses it.
//
// A channel has two of these, the main encoder and the sub-stream encoder.
// Neither takes a lock: creation, re-creation, encoding and destruction of a
// channel's encoders are serialised by the ChannelEncoder's encoder lock,
// which the caller holds (the capture start runs before the thread exists).
//
// Each encoder keeps its own zone record. With bit-rate mode 2 ("keep") a
// creation reuses the zone this encoder's previous creation wrote (all zero
// before the first, which Velkenc treats as "no zone"); channels never share
// or rewrite each other's zone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/codec_settings.h"
#include "velkenc.h"

namespace encoril {

// The Velkenc frame flag words a preset selects; the preset is clamped to
// 0..9 (the governor hands out 1..5; 1 is the fastest).
struct PresetFlags {
  uint32_t vop_flags;
  uint32_t motion_flags;
};
PresetFlags PresetFlagsFor(int preset);

class VelkencEncoder {
 public:
  VelkencEncoder();
  ~VelkencEncoder();  // destroys the encoder
  VelkencEncoder(const VelkencEncoder&) = delete;
  VelkencEncoder& operator=(const VelkencEncoder&) = delete;

  // Capture start, reconfiguration (quantiser, bit rate or key interval
  // changed while running) and sub-stream set-up or switch-on: destroys the
  // encoder left from before, runs the library's global initialisation and
  // creates a new encoder for `settings`. Returns false and leaves no encoder
  // (valid() false) when the creation fails; at capture start the thread then
  // fails the start, at reconfiguration the channel runs on without it.
  bool Recreate(const CodecSettings& settings);

  // Thread end, sub-stream switch-off and channel close. Safe to repeat.
  void Destroy();

  // True while an encoder exists ("handle != 0").
  bool valid() const { return handle_ != nullptr; }

  // The settings of the last successful creation (picture size included).
  const CodecSettings& settings() const { return settings_; }

  // Encodes one frame. `yuy2` is width * height * 2 bytes of packed YUY2 at
  // the size of the last creation, or null for "no picture". `block_map` is
  // the thread's current map (one 16-bit value per 8x8 luma block) passed as
  // the encoder's hint, or null; the thread passes null for key frames and
  // after a skipped frame. `map_bytes` is the map's length in bytes
  // ((width * height * 2) / 64). `out` holds `out_room` bytes, which Velkenc
  // is told; CodecOutputRoom(width, height) is room for the longest frame.
  // A frame longer than `out_room` is refused (kEncodeOutputShort, nothing
  // written; the next frame should be a key frame). `key_request` forces a
  // key frame; `preset` is the governor's choice (main) or the sub-stream
  // preset.
  // Returns the coded length (>= 0, also in result->length) or a negative
  // value on failure (no encoder, short buffer, or the encoder's error); on
  // failure the thread writes no packet. result->key_frame decides packet
  // type 0x00 or 0x01; result->cost_word() feeds the governor.
  int Encode(const uint8_t* yuy2, const uint16_t* block_map, size_t map_bytes, uint8_t* out,
             size_t out_room, bool key_request, int preset, EncodedFrame* result);

 private:
  void* handle_ = nullptr;
  CodecSettings settings_;
  zrh264_enc_zone_t zone_ = {0, 0, 0, 0};
};

}  // namespace encoril
