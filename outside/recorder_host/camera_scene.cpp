/*
 * Paints grey test pictures of a still room with two moving rectangles, packed as two bytes per
 * pixel. The constructor works out the background brightness once, and Render lays the rectangles
 * and a little noise over it for each frame. The rectangles depend only on the frame number and
 * the seed, while the noise generator advances with each call, so a repeated frame number gives
 * different noise.
 */
#include "camera_scene.h"

#include <algorithm>
#include <cstring>

namespace recorder_host {

CameraScene::CameraScene(int width, int height, int seed)
    : width_(width), height_(height), background_(size_t(width) * height), noise_(uint32_t(seed)), phase_(seed * 37) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v;
      if (y > height * 2 / 3) {
        v = 70 + ((x / 16 + y / 16) % 2) * 25;  // tiled floor
      } else if (x > width / 2 && x < width / 2 + width / 8 && y > height / 4) {
        v = 120;  // door
      } else {
        // Brightens to the right and darkens downwards: at 352x288 the top left is 150, the top
        // right 150 + 39 = 189.
        v = 150 + (x * 40) / width - (y * 30) / height;  // lit wall
      }
      background_[size_t(y) * width + x] = uint8_t(v);
    }
  }
}

void CameraScene::Render(int n, uint8_t* out) {
  std::uniform_int_distribution<int> noise(-2, 2);
  const int t = n + phase_;
  // Two people-sized objects walking across, one slower than the other.
  struct Box {
    // The modulo wraps each walk, and x may be negative or past the right edge, where no pixel
    // matches.
    int x, y, w, h, luma;
  } boxes[2] = {
      {(t * 3) % (width_ + 40) - 40, height_ / 2, width_ / 16, height_ / 4, 40},
      {width_ - (t * 2) % (width_ + 60), height_ / 3, width_ / 20, height_ / 5, 210},
  };
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = out + size_t(y) * width_ * 2;
    const uint8_t* bg = &background_[size_t(y) * width_];
    for (int x = 0; x < width_; x += 2) {
      int y0 = bg[x], y1 = bg[x + 1];
      for (const Box& b : boxes) {
        if (y >= b.y && y < b.y + b.h) {
          if (x >= b.x && x < b.x + b.w) y0 = b.luma;
          if (x + 1 >= b.x && x + 1 < b.x + b.w) y1 = b.luma;
        }
      }
      if ((y & 3) == 0) {  // sparse sensor noise keeps the encoder honest
        y0 += noise(noise_);
        y1 += noise(noise_);
      }
      row[x * 2 + 0] = uint8_t(std::clamp(y0, 16, 235));
      row[x * 2 + 1] = 128;
      row[x * 2 + 2] = uint8_t(std::clamp(y1, 16, 235));
      row[x * 2 + 3] = 128;
    }
  }
}

}  // namespace recorder_host
