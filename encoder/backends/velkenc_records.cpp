// The words Encoril writes into Velkenc's records: one zone and the
// single-pass rate plug-in at creation, the preset's flag words per frame.
#include "backends/velkenc_records.h"

#include <cstring>

#include "backends/velkenc_backend.h"

namespace encoril {

// Builds the records for one creation or one encode from zeroed memory, so words not set here
// reach Velkenc as 0. The creation record points to the caller's zone and to the plug-in entry,
// which points to the rate settings; all of them must stay in place until the creation call
// returns. A frame record borrows the picture, map and output buffers without copying them.
void FillCreateRecords(const CodecSettings& s, zrh264_enc_zone_t* zone, VelkencCreateRecords* r) {
  std::memset(r, 0, sizeof(*r));

  r->init.version = ZRH264_VERSION;
  r->init.cpu_flags = 0;  // let the library detect the processor
  r->init.debug = 0;

  switch (s.bitrate_mode) {
    case kBitrateModeWeighted:
      *zone = {0, ZRH264_ZONE_WEIGHT, 100, 100};
      break;
    // The quantiser is written in hundredths: 5 becomes 500.
    case kBitrateModeQuantiser:
      *zone = {0, ZRH264_ZONE_QUANT, s.quantiser * 100, 100};
      break;
    default:  // keep what the previous creation wrote
      break;
  }

  r->single.version = ZRH264_VERSION;
  // The arithmetic is unsigned, so a large product wraps instead of overflowing a signed int; 384
  // gives 393216.
  r->single.bitrate = int((uint32_t(s.bitrate_kbps) & 0xFFFFFFu) * 1024u);
  r->single.reaction_delay_factor = 16;
  r->single.averaging_period = 5;
  r->single.buffer = 100;
  r->plugin.func = ZRH264_plugin_single;
  r->plugin.param = &r->single;

  zrh264_enc_create_t& c = r->create;
  c.version = ZRH264_VERSION;
  c.profile = kVelkencProfile;
  c.width = s.width;
  c.height = s.height;
  c.num_zones = 1;
  c.zones = zone;
  c.num_plugins = 1;
  c.plugins = &r->plugin;
  c.num_threads = 0;
  c.max_bframes = 0;
  c.global = 0;
  c.fincr = 1;
  c.fbase = s.frame_rate;
  // Only 0 selects the default of four times the frame rate, for example 100 at 25 frames per
  // second.
  c.max_key_interval = s.key_interval != 0 ? s.key_interval : 4 * s.frame_rate;
  c.frame_drop_ratio = 0;
  c.bquant_ratio = 150;
  c.bquant_offset = 100;
}

void FillFrameRecord(int width, const uint8_t* yuy2, const uint16_t* block_map, size_t map_bytes,
                     uint8_t* out, int out_length, bool key_request, int preset, zrh264_enc_frame_t* frame,
                     zrh264_enc_stats_t* stats) {
  std::memset(frame, 0, sizeof(*frame));
  std::memset(stats, 0, sizeof(*stats));
  const PresetFlags flags = PresetFlagsFor(preset);
  frame->version = ZRH264_VERSION;
  frame->vol_flags = 0;
  frame->vop_flags = int(flags.vop_flags);
  frame->motion = int(flags.motion_flags);
  if (yuy2 != nullptr) {
    frame->input.csp = kVelkencColourYuy2;
    frame->input.plane[0] = const_cast<uint8_t*>(yuy2);
    // YUY2 takes two bytes per pixel, so a 352 pixel row has a stride of 704.
    frame->input.stride[0] = 2 * width;
    if (block_map != nullptr && map_bytes != 0) {
      frame->input.plane[2] = const_cast<uint16_t*>(block_map);
      // The length goes in one higher than it is: 352x288 has a 3168 byte map, written as 3169.
      // This addition is why Encode refuses lengths from INT32_MAX up. Without a map the word
      // stays 0.
      frame->input.stride[1] = int(map_bytes) + 1;
    }
  } else {
    frame->input.csp = kVelkencColourNone;
  }
  frame->type = key_request ? ZRH264_TYPE_IVOP : ZRH264_TYPE_AUTO;
  frame->quant = 0;
  frame->bitstream = out;
  frame->length = out_length;
  stats->version = ZRH264_VERSION;
}

}  // namespace encoril
