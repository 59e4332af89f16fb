// The region map of motion detection: which region each 8x8 block belongs
// to, and the marker drawn on a moving block.
#include <algorithm>
#include <cstring>
#include <new>

#include "filters/block_map.h"
#include "filters/motion_detector.h"

namespace encoril {

namespace {

std::shared_ptr<const MotionRegionMap> Build(const RECT* regions, int count, int width,
                                             int height) {
  if (count < 0 || count > kMaxMotionRegions || (count > 0 && regions == nullptr) || width <= 0 ||
      height <= 0)
    return nullptr;
  auto map = std::make_shared<MotionRegionMap>();
  map->width = width;
  map->height = height;
  map->regions.assign(regions, regions + count);
  const int cols = BlockMapColumns(width);
  const int rows = BlockMapRows(height);
  map->blocks.assign(BlockMapEntries(width, height), kNoMotionRegion);
  if (cols == 0 || rows == 0) return map;

  for (int i = 0; i < count; ++i) {
    const RECT& r = regions[i];
    // A region reaching left of or above the picture starts at its edge;
    // one reaching past the right or lower edge stops at the last block.
    const int64_t first_row = std::max<int64_t>(r.top, 0) / kBlockSize;
    const int64_t end_row = int64_t(r.bottom) / kBlockSize;
    const int64_t first_col = std::max<int64_t>(r.left, 0) / kBlockSize;
    const int64_t end_col = int64_t(r.right) / kBlockSize;
    if (end_row <= 0 || end_col <= 0 || first_row >= end_row) continue;
    const int64_t last_row = std::min<int64_t>(end_row, rows - 1);
    const int64_t last_col = std::min<int64_t>(end_col, cols - 1);
    for (int64_t y = first_row; y <= last_row; ++y) {
      for (int64_t x = first_col; x <= last_col; ++x) map->blocks[size_t(y * cols + x)] = uint8_t(i);
    }
  }
  return map;
}

}  // namespace

std::shared_ptr<const MotionRegionMap> BuildMotionRegionMap(const RECT* regions, int count,
                                                            int width, int height) {
  try {
    return Build(regions, count, width, height);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the caller is left without a map: no detection
  }
}

void DrawMotionMarker(uint8_t* yuy2, int width, int height, int x, int y, uint32_t colour) {
  if (yuy2 == nullptr || x < 0 || y < 0 || x >= width || y >= height) return;
  const uint8_t word[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                           uint8_t(colour >> 24)};
  const size_t line = size_t(width) * 2;
  const int pairs = std::min(kBlockSize, width - x) / 2;
  auto paint = [&](int row, int count) {
    uint8_t* p = yuy2 + size_t(row) * line + size_t(x) * 2;
    for (int k = 0; k < count; ++k) std::memcpy(p + 4 * k, word, 4);
  };
  paint(y, pairs);
  for (int row = y + 1; row <= y + 6 && row < height; ++row) paint(row, std::min(pairs, 1));
  paint(std::min(y + 7, height - 1), pairs);
}

}  // namespace encoril
