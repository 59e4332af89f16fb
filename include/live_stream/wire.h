// Little-endian field access for the wire records of the stream protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace castrel::wire {

inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Copies text into a field of `size` bytes, NUL-padded; text longer than the
// field is cut (the field then has no NUL, as the protocol allows).
inline void PutText(uint8_t* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  if (!text) return;
  size_t n = strnlen(text, size);
  std::memcpy(field, text, n);
}
// Reads a field of `size` bytes into out (size + 1 bytes), always terminated.
inline void GetText(const uint8_t* field, size_t size, char* out) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  std::memcpy(out, field, n);
  std::memset(out + n, 0, size + 1 - n);
}

}  // namespace castrel::wire
