// Frames that carry their own number and length and can be checked from
// them alone, so a viewer's test can tell an intact frame from a damaged one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace castrel::test {

// A small xorshift: the same bytes on every run and for every viewer.
inline uint32_t Next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// Frame n: its number and length in the first 8 bytes, then bytes that
// follow from n alone. Lengths are even, so the server adds no pad byte.
inline std::vector<uint8_t> MakeFrame(uint32_t n, size_t length) {
  std::vector<uint8_t> f(length & ~size_t(1));
  uint32_t len = uint32_t(f.size());
  std::memcpy(f.data(), &n, 4);
  std::memcpy(f.data() + 4, &len, 4);
  uint32_t x = n * 2654435761u + 1;
  for (size_t i = 8; i < f.size(); ++i) f[i] = uint8_t(Next(x));
  return f;
}

// The number of an intact frame, or -1.
inline long IntactFrame(const uint8_t* data, size_t length) {
  if (length < 8) return -1;
  uint32_t n, len;
  std::memcpy(&n, data, 4);
  std::memcpy(&len, data + 4, 4);
  if (len != length) return -1;
  std::vector<uint8_t> want = MakeFrame(n, len);
  return std::memcmp(want.data(), data, len) == 0 ? long(n) : -1;
}

}  // namespace castrel::test
