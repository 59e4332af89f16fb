// The Velkenc records Encoril fills for one creation and one frame. Kept
// apart from the encoder object so that tests can check every word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backends/codec_settings.h"
#include "velkenc.h"

namespace encoril {

constexpr int kVelkencProfile = 0xF4;
constexpr int kVelkencColourYuy2 = 8;
constexpr int kVelkencColourNone = 0x4000;

// The records of one creation. They point into each other (and to the
// caller's zone), so they are filled in place and never copied.
struct VelkencCreateRecords {
  zrh264_gbl_init_t init;
  zrh264_enc_create_t create;
  zrh264_plugin_single_t single;
  zrh264_enc_plugin_t plugin;
};

// Rewrites `zone` for the bit-rate mode (mode 2 leaves it as it is) and
// fills the global-initialisation and creation records for `s`.
void FillCreateRecords(const CodecSettings& s, zrh264_enc_zone_t* zone, VelkencCreateRecords* r);

// Fills the frame and statistics records of one encode; `out_length` is
// the output buffer's length in bytes.
void FillFrameRecord(int width, const uint8_t* yuy2, const uint16_t* block_map, size_t map_bytes,
                     uint8_t* out, int out_length, bool key_request, int preset, zrh264_enc_frame_t* frame,
                     zrh264_enc_stats_t* stats);

}  // namespace encoril
