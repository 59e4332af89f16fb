/*
 * Builds YUY2 pictures in memory and reads or sets single samples in them. A pixel takes two
 * bytes, luma first, then U at even x or V at odd x, so offsets all come from (y * width + x) * 2
 * and none are range-checked. Scene draws its background once; At works on a copy of it.
 */
#include "test_frames.h"

#include <algorithm>
#include <cmath>

namespace encoril::test {

namespace {
uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }
}  // namespace

// Each step writes a pair of pixels, so width * height must be even.
Frame FlatFrame(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  Frame f(size_t(width) * height * 2);
  for (size_t i = 0; i < f.size(); i += 4) {
    f[i] = y;
    f[i + 1] = u;
    f[i + 2] = y;
    f[i + 3] = v;
  }
  return f;
}

Frame RandomFrame(int width, int height, std::mt19937& rng) {
  Frame f(size_t(width) * height * 2);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : f) b = uint8_t(byte(rng));
  return f;
}

void FillBlockLuma(Frame& frame, int width, int bx, int by, uint8_t y) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) frame[(size_t(by * 8 + r) * width + bx * 8 + c) * 2] = y;
}

uint8_t LumaAt(const Frame& frame, int width, int x, int y) {
  return frame[(size_t(y) * width + x) * 2];
}

uint8_t ChromaUAt(const Frame& frame, int width, int x, int y) {
  return frame[(size_t(y) * width + x) * 2 + 1];
}

uint8_t ChromaVAt(const Frame& frame, int width, int x, int y) {
  return frame[(size_t(y) * width + x) * 2 + 3];
}

Scene::Scene(int width, int height, int noise, uint32_t seed)
    : width_(width), height_(height), noise_(noise), rng_(seed) {
  // A street-like still picture: a vertical light gradient, a darker band
  // for the road, and some fine texture.
  background_.resize(size_t(width) * height * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int luma = 60 + 120 * y / height;
      if (y > height * 2 / 3) luma -= 40;
      luma += int(12 * std::sin(x * 0.3) * std::cos(y * 0.2));
      uint8_t* p = &background_[(size_t(y) * width + x) * 2];
      p[0] = Clip(luma);
      p[1] = Clip((x & 1) ? 120 + 20 * x / width : 110 + 30 * y / height);
    }
  }
}

// The noise generator runs on between calls, so with noise the same n gives a different picture
// each time. The object wraps round: at width 352, n = 51 puts it at 306 % 304 = 2.
Frame Scene::At(int n) {
  Frame f = background_;
  // A bright object crossing the picture.
  const int ox = (n * 6) % std::max(1, width_ - 48);
  const int oy = height_ / 3;
  for (int y = oy; y < std::min(height_, oy + 40); ++y)
    for (int x = ox; x < std::min(width_, ox + 48); ++x) {
      uint8_t* p = &f[(size_t(y) * width_ + x) * 2];
      p[0] = Clip(200 + ((x ^ y) & 15));
      p[1] = (x & 1) ? 90 : 160;
    }
  if (noise_ > 0) {
    std::uniform_int_distribution<int> d(-noise_, noise_);
    // Noise hits chroma bytes as well as luma; clipping keeps dark and bright values from
    // wrapping.
    for (auto& b : f) b = Clip(b + d(rng_));
  }
  return f;
}

}  // namespace encoril::test
