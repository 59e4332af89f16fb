// Change figures of a block map: the static-scene judgement of the encoder
// thread and the noise level that steers the filter.
#include "filters/block_map.h"

#include <algorithm>

namespace encoril {

namespace {

constexpr uint16_t kMild = 320;     // "A": a block that changed a little
constexpr uint16_t kChanged = 448;  // "B": a block that changed
constexpr uint16_t kStrong = 944;   // "C": a block that changed strongly
constexpr int kNoisyChanged = 50;   // more changed blocks than this: a noisy frame
constexpr int kStrongEnough = 5;

// Noise-level figures.
constexpr uint16_t kMoving = 447;        // M counts entries above this
constexpr uint16_t kSpeckleLow = 128;    // I counts lone entries in (128, 176]
constexpr uint16_t kSpeckleHigh = 176;   // that were quiet (<= 128) a frame ago

}  // namespace

BlockMapAnalysis AnalyseBlockMap(const uint16_t* map, size_t entries) {
  BlockMapAnalysis out;
  if (map == nullptr) return out;
  int a = 0, b = 0, c = 0;
  for (size_t i = 0; i < entries; ++i) {
    const uint16_t v = map[i];
    a += v > kMild;
    b += v > kChanged;
    c += v > kStrong;
    // Enough strong change and many changed blocks: the rest cannot change
    // the verdict, so the scan stops here.
    if (c >= kStrongEnough && b > kNoisyChanged) {
      out.change_count = b;
      out.noisy = true;
      return out;
    }
  }
  if (c < kStrongEnough) {
    if (b < 2 && a < 6) b = a;
    if (b > kNoisyChanged) {
      out.noisy = true;
      b = c;
    }
  }
  out.change_count = b;
  return out;
}

int NextNoiseLevel(int level, const uint16_t* current, const uint16_t* previous, int width,
                   int height) {
  level = std::clamp(level, 0, 3);
  const int cols = BlockMapColumns(width);
  const int rows = BlockMapRows(height);
  if (current == nullptr || previous == nullptr || cols <= 0 || rows <= 0) return level;

  int moving = 0;   // M
  int speckle = 0;  // I: isolated new small changes, the mark of sensor noise
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const size_t i = size_t(y) * cols + x;
      const uint16_t v = current[i];
      if (v > kMoving) ++moving;
      if (v <= kSpeckleLow || v > kSpeckleHigh || previous[i] > kSpeckleLow) continue;
      bool lone = true;
      for (int dy = -1; dy <= 1 && lone; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
          if (current[size_t(ny) * cols + nx] > kMoving) {
            lone = false;
            break;
          }
        }
      }
      speckle += lone;
    }
  }

  const long n = long(width) * height / 64;
  if ((moving > n / 25 && level > 2) || moving > n / 15) return 1;
  if (speckle > n * 15 / 1000 && level <= 2) ++level;
  if (speckle < n * 5 / 1000 && level > 0) --level;
  return level;
}

}  // namespace encoril
