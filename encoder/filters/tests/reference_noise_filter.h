// A slow, direct model of the averaging noise filter for the tests: whole
// planes instead of line buffers, one pixel at a time, no shared code with
// the filter itself. The filter must match it byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/noise_filter.h"

namespace encoril::test {

class ReferenceNoiseFilter {
 public:
  ReferenceNoiseFilter(int width, int height);
  void Filter(uint8_t* yuy2, const NoiseThresholds& thresholds);
  const std::vector<uint16_t>& map() const { return y_.map; }

 private:
  struct Plane {
    int width = 0, height = 0, cols = 0, rows = 0;
    std::vector<uint8_t> cur, ref;
    std::vector<uint32_t> sad;
    std::vector<uint16_t> map;
  };
  void Block(Plane& p, int bx, int by, bool chroma, int g, int b);

  int width_, height_;
  Plane y_, u_, v_;
  NoiseThresholds work_{};
};

}  // namespace encoril::test
