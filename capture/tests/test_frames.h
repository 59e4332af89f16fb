// YUY2 pictures made by the tests: a flat colour, and a marked picture whose
// quadrants and rows tell orientation and size at a glance.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_pixels.h"

namespace grabon::test {

inline std::vector<uint8_t> FlatYuy2(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> f(Yuy2Bytes(width, height));
  for (size_t i = 0; i < f.size(); i += 4) {
    f[i] = y;
    f[i + 1] = u;
    f[i + 2] = y;
    f[i + 3] = v;
  }
  return f;
}

// Top-left quadrant red (Y 81, U 90, V 240), top-right white, bottom-left
// black, bottom-right a grey ramp across.
inline std::vector<uint8_t> MarkedYuy2(int width, int height) {
  std::vector<uint8_t> f(Yuy2Bytes(width, height));
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; x += 2) {
      uint8_t* p = f.data() + (size_t(row) * width + x) * 2;
      const bool top = row < height / 2, left = x < width / 2;
      uint8_t y = 16, u = 128, v = 128;
      if (top && left) {
        y = 81, u = 90, v = 240;
      } else if (top) {
        y = 235;
      } else if (!left) {
        y = uint8_t(16 + (x - width / 2) * 219 / (width / 2));
      }
      p[0] = y, p[1] = u, p[2] = y, p[3] = v;
    }
  }
  return f;
}

}  // namespace grabon::test
