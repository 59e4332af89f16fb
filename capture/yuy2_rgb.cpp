// The converter works on one 4-byte group (two pixels) at a time, in the
// 16-bit fixed point (scale 16384) of a packed multiply-add: chroma
// offsets enter doubled, and the second pixel of a group takes the sum of
// its own and the next group's chroma, twice their average offset.

#include "yuy2_rgb.h"

#include <algorithm>

namespace grabon {
namespace {

struct Coefficients {
  int luma, red_v, green_u, green_v, blue_u;
};

constexpr Coefficients kBt601{19077, 13075, -3209, -6660, 16525};
constexpr Coefficients kBt709{19077, 14688, -1744, -4363, 17307};
constexpr int kRounding = 8192;

uint8_t Saturate(int value) {
  const int s16 = std::clamp(value, -32768, 32767);
  return uint8_t(std::clamp(s16, 0, 255));
}

void PutPixel(const Coefficients& k, int y_byte, int u, int v, uint8_t* out) {
  const int y = k.luma * (y_byte - 16) + kRounding;
  out[0] = Saturate((y + k.blue_u * u) >> 14);
  out[1] = Saturate((y + k.green_u * u + k.green_v * v) >> 14);
  out[2] = Saturate((y + k.red_v * v) >> 14);
}

void ConvertLine(const Coefficients& k, const uint8_t* s, uint8_t* d, size_t groups) {
  for (size_t g = 0; g < groups; ++g, s += 4, d += 6) {
    const int u = 2 * (s[1] - 128);
    const int v = 2 * (s[3] - 128);
    const bool last = g + 1 == groups;
    const int u2 = last ? u : s[1] + s[5] - 256;
    const int v2 = last ? v : s[3] + s[7] - 256;
    PutPixel(k, s[0], u, v, d);
    PutPixel(k, s[2], u2, v2, d + 3);
  }
}

}  // namespace

void ConvertYuy2ToRgb24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t pitch, size_t line_bytes,
                        int flags) {
  const Coefficients& k = (flags & kConvertBt709) ? kBt709 : kBt601;
  if (pitch == 0 || src_end < src) return;
  const size_t lines = size_t(src_end - src) / pitch;
  const size_t groups = line_bytes / 4;
  for (size_t i = 0; i < lines; ++i) {
    ConvertLine(k, src + (lines - 1 - i) * pitch, dst, groups);
    dst += groups * 6;
  }
}

}  // namespace grabon
