// StreamOutput: packet types, size limits and the hold-back after a loss.

#include "stream_output.h"

#include "stream_packet.h"

namespace encoril {

namespace {
const uint8_t kZeroPayload[dvr::kSkipPayloadSize] = {0, 0, 0, 0};
}

bool StreamOutput::WriteFrame(uint8_t type, bool key, const uint8_t* data, int length, bool* needs_key) {
  if (ring_ == nullptr) return false;
  if (*needs_key && !key) {
    dropped_.fetch_add(1);
    return false;
  }
  // The reader would discard the whole ring for such a length.
  if (length < 0 || uint32_t(length) > dvr::kPacketMaxPayload ||
      !ring_->WritePacket(dvr::MakeStreamTag(type, uint8_t(channel_)), data, length)) {
    *needs_key = true;
    dropped_.fetch_add(1);
    return false;
  }
  if (key) *needs_key = false;
  return true;
}

bool StreamOutput::WriteMain(bool key, const uint8_t* data, int length) {
  return WriteFrame(key ? dvr::kPacketMainKey : dvr::kPacketMainOther, key, data, length, &main_needs_key_);
}

bool StreamOutput::WriteSkip() {
  return WriteFrame(dvr::kPacketMainOther, false, kZeroPayload, dvr::kSkipPayloadSize, &main_needs_key_);
}

bool StreamOutput::WriteSub(bool key, const uint8_t* data, int length) {
  return WriteFrame(key ? dvr::kPacketSubKey : dvr::kPacketSubOther, key, data, length, &sub_needs_key_);
}

bool StreamOutput::WriteSubSkip() {
  return WriteFrame(dvr::kPacketSubOther, false, kZeroPayload, dvr::kSkipPayloadSize, &sub_needs_key_);
}

bool StreamOutput::WriteMotion(const uint8_t* report, int length) {
  if (ring_ == nullptr) return false;
  return ring_->WritePacket(dvr::MakeStreamTag(dvr::kPacketMotion, uint8_t(channel_)), report, length, kMotionMinFree);
}

}  // namespace encoril
