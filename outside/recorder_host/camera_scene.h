// Synthetic camera pictures for the sample recorder: a still background
// (a room with a floor, a wall and a door), a few small objects moving
// across it, and sensor noise, as YUY2 frames.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace recorder_host {

class CameraScene {
 public:
  CameraScene(int width, int height, int seed);
  // Renders frame number `n` into `out` (width * height * 2 bytes).
  void Render(int n, uint8_t* out);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  std::vector<uint8_t> background_;  // luma of the still scene
  std::mt19937 noise_;
  int phase_;
};

}  // namespace recorder_host
