// Codec 0 through Velkenc: creation with one zone and the single-pass rate
// plug-in, and one encode per frame.
#include "backends/velkenc_backend.h"

#include <cstring>

#include "backends/velkenc_records.h"

namespace dvr::encoril {

void FillCreateRecords(const CodecSettings& s, zrh264_enc_zone_t* zone, VelkencCreateRecords* r) {
  std::memset(r, 0, sizeof(*r));

  r->init.version = ZRH264_VERSION;
  r->init.cpu_flags = 0;  // let the library detect the processor
  r->init.debug = 0;

  switch (s.bitrate_mode) {
    case kBitrateModeWeighted:
      *zone = {0, ZRH264_ZONE_WEIGHT, 100, 100};
      break;
    case kBitrateModeQuantiser:
      *zone = {0, ZRH264_ZONE_QUANT, s.quantiser * 100, 100};
      break;
    default:  // keep what the previous creation wrote
      break;
  }

  r->single.version = ZRH264_VERSION;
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
  c.max_key_interval = s.key_interval != 0 ? s.key_interval : 4 * s.frame_rate;
  c.frame_drop_ratio = 0;
  c.bquant_ratio = 150;
  c.bquant_offset = 100;
}

void FillFrameRecord(int width, const uint8_t* yuy2, const uint16_t* block_map, size_t map_bytes,
                     uint8_t* out, bool key_request, int preset, zrh264_enc_frame_t* frame,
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
    frame->input.stride[0] = 2 * width;
    if (block_map != nullptr && map_bytes != 0) {
      frame->input.plane[2] = const_cast<uint16_t*>(block_map);
      frame->input.stride[1] = int(map_bytes) + 1;
    }
  } else {
    frame->input.csp = kVelkencColourNone;
  }
  frame->type = key_request ? ZRH264_TYPE_IVOP : ZRH264_TYPE_AUTO;
  frame->quant = 0;
  frame->bitstream = out;
  frame->length = -1;
  stats->version = ZRH264_VERSION;
}

VelkencEncoder::VelkencEncoder() = default;

VelkencEncoder::~VelkencEncoder() { Destroy(); }

bool VelkencEncoder::Recreate(const CodecSettings& settings) {
  Destroy();
  VelkencCreateRecords records;
  FillCreateRecords(settings, &zone_, &records);
  ZRH264_global(nullptr, ZRH264_GBL_INIT, &records.init, nullptr);  // result ignored
  if (ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &records.create, nullptr) != 0) return false;
  handle_ = records.create.handle;
  if (handle_ != nullptr) settings_ = settings;
  return handle_ != nullptr;
}

void VelkencEncoder::Destroy() {
  if (handle_ == nullptr) return;
  ZRH264_encore(handle_, ZRH264_ENC_DESTROY, nullptr, nullptr);
  handle_ = nullptr;
}

int VelkencEncoder::Encode(const uint8_t* yuy2, const uint16_t* block_map, size_t map_bytes,
                           uint8_t* out, size_t out_room, bool key_request, int preset,
                           EncodedFrame* result) {
  *result = EncodedFrame{};
  if (handle_ == nullptr || out == nullptr) return -1;
  // The encoder is told no length ("-1"); the buffer must have the room the
  // encoder thread gives every frame.
  if (out_room < CodecOutputRoom(settings_.width, settings_.height)) return -1;
  zrh264_enc_frame_t frame;
  zrh264_enc_stats_t stats;
  FillFrameRecord(settings_.width, yuy2, block_map, map_bytes, out, key_request, preset, &frame,
                  &stats);
  const int length = ZRH264_encore(handle_, ZRH264_ENC_ENCODE, &frame, &stats);
  if (length < 0) return length;
  result->length = length;
  result->key_frame = (frame.out_flags & ZRH264_KEYFRAME) != 0;
  result->frame_type = stats.type;
  result->quantiser = stats.quant;
  result->vol_flags = stats.vol_flags;
  result->vop_flags = stats.vop_flags;
  result->header_length = stats.hlength;
  result->intra_blocks = stats.kblks;
  result->inter_blocks = stats.mblks;
  result->not_coded_blocks = stats.ublks;
  result->error_sums[0] = stats.sse_y;
  result->error_sums[1] = stats.sse_u;
  result->error_sums[2] = stats.sse_v;
  return length;
}

}  // namespace dvr::encoril
