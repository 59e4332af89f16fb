// The fixed layout of the files written here (where the head ends and the
// movi list starts, the size limit, the header flags) and the little-endian
// byte builder their records are composed with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dvr {

constexpr uint32_t FourCC(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
         uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

// The first movi chunk starts here, whatever the streams: a player that
// reads a fixed head (4096 bytes at most) always gets all of it.
inline constexpr size_t kAviHeadBytes = 2048;
// 'LIST' <size> 'movi' sits just before the first chunk.
inline constexpr size_t kMoviListOffset = kAviHeadBytes - 12;
// idx1 offsets count from the 'movi' code.
inline constexpr uint64_t kMoviCodeOffset = kMoviListOffset + 8;

// AVI 1.0 sizes are 32-bit and most readers take them as signed: the whole
// file, index included, stays below 2 GiB.
inline constexpr uint64_t kAvi1FileLimit = uint64_t(1) << 31;

inline constexpr uint32_t kAvifHasIndex = 0x10;
inline constexpr size_t kMainHeaderBytes = 56;
inline constexpr size_t kStreamHeaderBytes = 56;
inline constexpr size_t kIndexEntryBytes = 16;

class LeBytes {
 public:
  void U16(uint16_t v) {
    U8(uint8_t(v));
    U8(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v));
    U16(uint16_t(v >> 16));
  }
  void Bytes(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + length);
  }
  void Zeros(size_t length) { bytes_.resize(bytes_.size() + length, 0); }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
  }
  size_t size() const { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  void U8(uint8_t v) { bytes_.push_back(v); }
  std::vector<uint8_t> bytes_;
};

}  // namespace dvr
