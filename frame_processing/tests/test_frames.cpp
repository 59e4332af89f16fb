// Frames for the Pellux tests.

#include "test_frames.h"

#include <random>

#include "pixel_ops.h"
#include "testkit.h"

namespace pellux::test {

// Makes repeatable input frames for the tests and saves YUY2 frames as pictures. The pattern
// makers add seeded noise to a gradient and wrap at 256, so the same size and seed give the same
// bytes. WriteYuy2Png converts each pixel to RGB and passes the result to WritePng.
std::vector<uint8_t> PatternFrame(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(size_t(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 2; ++x) {
      const int base = (x * 7 + y * 3) % 256;
      // x counts bytes, so the raised blocks are 16 bytes, or 8 pixels, wide and 8 rows high, in a
      // checkerboard.
      const int edge = ((x / 16 + y / 8) & 1) ? 60 : 0;
      f[size_t(y) * width * 2 + x] = uint8_t((base + edge + int(rng() % 32)) & 255);
    }
  }
  return f;
}

std::vector<uint8_t> PatternPlanar(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> f(size_t(width) * height * 3 / 2);
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t((i * 13 + (i / width) * 5 + rng() % 40) & 255);
  return f;
}

// Each step writes a whole pair of pixels, so width * height must be even.
std::vector<uint8_t> UniformFrame(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> f(size_t(width) * height * 2);
  for (size_t i = 0; i < f.size(); i += 4) {
    f[i] = y, f[i + 1] = u, f[i + 2] = y, f[i + 3] = v;
  }
  return f;
}

bool WriteYuy2Png(const std::string& path, const uint8_t* yuy2, int width, int height) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Both pixels of a pair share its U and V. Pixel 5 belongs to the pair starting at pixel 4,
      // byte 8 of the row, and its own luma is at m[2].
      const uint8_t* m = yuy2 + (size_t(y) * width + (x & ~1)) * 2;
      uint8_t bgr[3];
      YuvToBgr(m[(x & 1) * 2], m[1], m[3], bgr);
      uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      p[0] = bgr[2], p[1] = bgr[1], p[2] = bgr[0];
    }
  }
  return WritePng(path, width, height, rgb);
}

std::string BuildFolder() {
#ifdef PELLUX_BUILD_DIR
  return PELLUX_BUILD_DIR;
#else
  return dvr::testkit::BinFolder() + "/..";
#endif
}

}  // namespace pellux::test
