// The stream packet the encoder library writes and hands to the host: a
// 32-bit tag (frame type in bits 24..31, bits 16..23 zero, channel in bits
// 8..15, bits 0..7 zero), a 32-bit payload length, then the payload.
// Packets carry no time stamp.
#pragma once

#include <cstdint>
#include <cstring>

namespace dvr {

enum StreamPacketType : uint8_t {
  kPacketMainKey = 0x00,
  kPacketMainOther = 0x01,
  kPacketMotion = 0x08,
  kPacketSubKey = 0x10,
  kPacketSubOther = 0x11,
};

constexpr uint32_t kPacketMaxPayload = 102399;  // lengths 0..102399
constexpr uint32_t kMotionReportSize = 102;
constexpr uint32_t kSkipPayloadSize = 4;         // a skipped frame: 4 zero bytes, type 0x01

struct StreamPacketHeader {
  uint32_t tag;
  uint32_t length;
};
static_assert(sizeof(StreamPacketHeader) == 8);

constexpr uint32_t MakeStreamTag(uint8_t type, uint8_t channel) {
  return (uint32_t(type) << 24) | (uint32_t(channel) << 8);
}
constexpr uint8_t StreamTagType(uint32_t tag) { return uint8_t(tag >> 24); }
constexpr uint8_t StreamTagChannel(uint32_t tag) { return uint8_t(tag >> 8); }
// The frame type as the stream-read callback gets it: the tag's upper half.
constexpr uint32_t StreamTagUpperHalf(uint32_t tag) { return tag >> 16; }
// Bits 16..23 and 0..7 must be zero in a well-formed tag.
constexpr bool StreamTagWellFormed(uint32_t tag) { return (tag & 0x00FF00FFu) == 0; }

inline bool IsSkipPacket(uint32_t tag, const uint8_t* payload, uint32_t length) {
  static const uint8_t kZero[4] = {0, 0, 0, 0};
  return StreamTagType(tag) == kPacketMainOther && length == kSkipPayloadSize &&
         std::memcmp(payload, kZero, 4) == 0;
}

}  // namespace dvr
