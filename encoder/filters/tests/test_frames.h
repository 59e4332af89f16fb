// YUY2 test pictures for the filter tests: flat, random, and a camera-like
// scene (gradient background, textured objects, sensor noise, a moving
// object) that can be advanced frame by frame.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace encoril::test {

using Frame = std::vector<uint8_t>;

Frame FlatFrame(int width, int height, uint8_t y, uint8_t u = 128, uint8_t v = 128);
Frame RandomFrame(int width, int height, std::mt19937& rng);

// Sets the luma of the 8x8 block (bx, by) to `y`.
void FillBlockLuma(Frame& frame, int width, int bx, int by, uint8_t y);
uint8_t LumaAt(const Frame& frame, int width, int x, int y);
// The U and V of the pixel pair that starts at the even pixel (x, y).
uint8_t ChromaUAt(const Frame& frame, int width, int x, int y);
uint8_t ChromaVAt(const Frame& frame, int width, int x, int y);

class Scene {
 public:
  // noise: amplitude of the per-pixel sensor noise (0 for none).
  Scene(int width, int height, int noise, uint32_t seed);
  // The picture at frame n (the moving object moves with n).
  Frame At(int n);

 private:
  int width_, height_, noise_;
  std::mt19937 rng_;
  Frame background_;
};

}  // namespace encoril::test
