// Pixel loops of the frame road; they run once per frame on the board's
// callback thread, so each is a single pass without allocation.

#include "frame_pixels.h"

#include <cstring>

namespace grabon {

// Rewrites packed 4:2:2 frames between buffers that the caller has already sized, since the loops
// test only the loop bounds and not the buffers. Sizes follow from width and height alone, with
// lines packed end to end in each output.
void CopyYuy2(const uint8_t* src, uint8_t* dst, int width, int height) {
  const size_t bytes = Yuy2Bytes(width, height);
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) std::memcpy(dst + i, src + i, 8);
  if (i < bytes) std::memcpy(dst + i, src + i, bytes - i);
}

void ExpandY41pToYuy2(const uint8_t* src, uint8_t* dst, int width, int height) {
  const int groups = width / 8;
  const size_t src_pitch = size_t(width) * 3 / 2;
  const size_t dst_pitch = size_t(width) * 2;
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + size_t(y) * src_pitch;
    uint8_t* d = dst + size_t(y) * dst_pitch;
    for (int g = 0; g < groups; ++g, s += 12, d += 16) {
      // One U and V pair covers four pixels here but two in YUY2, so each is written twice.
      const uint8_t u0 = s[0], v0 = s[2], u4 = s[4], v4 = s[6];
      const uint8_t out[16] = {s[1], u0, s[3], v0, s[5], u0, s[7], v0, s[8], u4, s[9], v4, s[10], u4, s[11], v4};
      std::memcpy(d, out, 16);
    }
  }
}

void FillYuy2Black(uint8_t* frame, int width, int height) {
  const size_t bytes = Yuy2Bytes(width, height);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    frame[i] = 16;
    frame[i + 1] = 128;
  }
}

void DecimateYuy2(const uint8_t* src, uint8_t* dst, int width, int height) {
  const size_t src_pitch = size_t(width) * 2;
  const int groups = width / 4;
  for (int y = 0; y + 1 < height; y += 2) {
    const uint8_t* s = src + size_t(y) * src_pitch;
    // dst runs on without a pitch: 704 pixels make 176 groups of 4 bytes, the 704 bytes of a
    // 352-pixel line.
    for (int g = 0; g < groups; ++g, s += 8, dst += 4) {
      dst[0] = s[0];
      dst[1] = s[1];
      dst[2] = s[4];
      dst[3] = s[7];
    }
  }
}

}  // namespace grabon
