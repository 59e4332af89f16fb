// Codec 0 through Velkenc: one encoder's life, from creation to its frames.
#include "backends/velkenc_backend.h"

#include <climits>
#include <cstdint>

#include "backends/velkenc_records.h"

namespace encoril {

// Owns at most one Velkenc handle and turns settings and pictures into calls on it. Recreate drops
// the old handle before it asks for a new one, and Encode works only between a successful Recreate
// and the next Destroy. Each frame is described with the width stored at that creation, so
// pictures must match it. The zone record outlives the handle and is passed to the next creation.
VelkencEncoder::VelkencEncoder() = default;

VelkencEncoder::~VelkencEncoder() { Destroy(); }

bool VelkencEncoder::Recreate(const CodecSettings& settings) {
  Destroy();
  VelkencCreateRecords records;
  FillCreateRecords(settings, &zone_, &records);
  ZRH264_global(nullptr, ZRH264_GBL_INIT, &records.init, nullptr);  // result ignored
  if (ZRH264_encore(nullptr, ZRH264_ENC_CREATE, &records.create, nullptr) != 0) return false;
  handle_ = records.create.handle;
  // Stored only on success: after a failed creation settings() still describes the last encoder
  // that was made, while valid() is false.
  if (handle_ != nullptr) settings_ = settings;
  return handle_ != nullptr;
}

void VelkencEncoder::Destroy() {
  if (handle_ == nullptr) return;
  ZRH264_encore(handle_, ZRH264_ENC_DESTROY, nullptr, nullptr);
  // Clearing the handle makes a repeated call return early, which the destructor and Recreate rely
  // on.
  handle_ = nullptr;
}

int VelkencEncoder::Encode(const uint8_t* yuy2, const uint16_t* block_map, size_t map_bytes,
                           uint8_t* out, size_t out_room, bool key_request, int preset,
                           EncodedFrame* result) {
  *result = EncodedFrame{};
  if (handle_ == nullptr || out == nullptr) return -1;
  static_assert(kEncodeOutputShort == ZRH264_ERR_LENGTH);
  // The map's length travels in a 32-bit stride word.
  if (block_map != nullptr && map_bytes >= size_t(INT32_MAX)) return -1;
  zrh264_enc_frame_t frame;
  zrh264_enc_stats_t stats;
  // Velkenc is told the buffer's real length and refuses a longer frame.
  const int out_length = out_room > size_t(INT_MAX) ? INT_MAX : int(out_room);
  FillFrameRecord(settings_.width, yuy2, block_map, map_bytes, out, out_length, key_request, preset,
                  &frame, &stats);
  const int length = ZRH264_encore(handle_, ZRH264_ENC_ENCODE, &frame, &stats);
  // Zero is not a failure: the result is still filled in, and the frame round writes a skip packet
  // for it.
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

}  // namespace encoril
