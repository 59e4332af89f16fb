/*
 * Splits a YUY2 picture into one luma plane and two half-size chroma planes, blends each 8x8 block
 * with the plane's reference, and writes whole blocks back. Reference, SADs and map live on
 * between calls, so a result depends on the frames before it. Block must run in the order Filter
 * gives: the thresholds in work_ and the SADs of finished blocks feed into later ones.
 */
#include "reference_noise_filter.h"

#include <cstdlib>

namespace encoril::test {

namespace {

void MakePlane(int w, int h, int block_cols, int block_rows, auto& p) {
  p.width = w;
  p.height = h;
  p.cols = block_cols;
  p.rows = block_rows;
  p.cur.assign(size_t(w) * h, 0);
  p.ref.assign(size_t(w) * h, 0);
  p.sad.assign(size_t(block_cols) * block_rows, 0);
  p.map.assign(size_t(block_cols) * block_rows, 0);
}

int Avg(int a, int b) { return (a + b + 1) / 2; }

}  // namespace

ReferenceNoiseFilter::ReferenceNoiseFilter(int width, int height)
    : width_(width), height_(height) {
  MakePlane(width, height, width / 8, height / 8, y_);
  MakePlane(width / 2, height / 2, width / 16, height / 16, u_);
  MakePlane(width / 2, height / 2, width / 16, height / 16, v_);
}

void ReferenceNoiseFilter::Filter(uint8_t* f, const NoiseThresholds& thresholds) {
  const int w = width_;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < w; ++x) y_.cur[y * w + x] = f[(y * w + x) * 2];
  for (int y = 0; y < u_.height; ++y)
    for (int x = 0; x < u_.width; ++x) {
      u_.cur[y * u_.width + x] = f[((2 * y) * w + 2 * x) * 2 + 1];
      v_.cur[y * v_.width + x] = f[((2 * y) * w + 2 * x) * 2 + 3];
    }

  work_ = thresholds;
  for (int band = 0; band < y_.rows; ++band) {
    // g and b are fixed for the whole band from the u the previous band left behind. A band that
    // starts with u = 256 matches no case and gets 288 and 480.
    int g = 288, b = 480;
    if (work_.u == 336) g = 224, b = 256;
    if (work_.u == 384) g = 256, b = 288;
    if (work_.u == 448) g = 256, b = 336;
    for (int bx = 0; bx < y_.cols; ++bx) Block(y_, bx, band, false, g, b);
    // A chroma row covers 16 picture lines, so it waits for the second of two luma bands. At
    // height 296, band 36 has no partner and no chroma row.
    if (band % 2 == 1 && band / 2 < u_.rows) {
      for (int bx = 0; bx < u_.cols; ++bx) Block(u_, bx, band / 2, true, g, b);
      for (int bx = 0; bx < v_.cols; ++bx) Block(v_, bx, band / 2, true, g, b);
    }
  }

  for (int y = 0; y < y_.rows * 8; ++y)
    for (int x = 0; x < y_.cols * 8; ++x) f[(y * w + x) * 2] = y_.cur[y * w + x];
  for (int y = 0; y < u_.rows * 8; ++y)
    for (int x = 0; x < u_.cols * 8; ++x)
      for (int line = 2 * y; line <= 2 * y + 1; ++line) {
        f[(line * w + 2 * x) * 2 + 1] = u_.cur[y * u_.width + x];
        f[(line * w + 2 * x) * 2 + 3] = v_.cur[y * v_.width + x];
      }
}

// Neighbours to the left and above already hold this frame's values, while those to the right and
// below, and the block's own map entry, are still from the last frame.
void ReferenceNoiseFilter::Block(Plane& p, int bx, int by, bool chroma, int g, int b) {
  auto map_at = [&](int x, int y) -> int {
    if (x < 0 || y < 0 || x >= p.cols || y >= p.rows) return 0;
    return p.map[y * p.cols + x];
  };
  auto sad_at = [&](int x, int y) -> int {
    if (x < 0 || y < 0 || x >= p.cols || y >= p.rows) return 0;
    return int(p.sad[y * p.cols + x]);
  };
  const int own = map_at(bx, by);
  bool near = own > 448 || map_at(bx - 1, by) > 448 || map_at(bx + 1, by) > 448;
  if (!chroma) near = near || map_at(bx, by - 1) > 448 || map_at(bx, by + 1) > 448;
  // Without motion nearby, work_ is left alone, so thresholds set here also govern the following
  // blocks.
  if (near && !chroma) work_ = own <= 640 ? NoiseThresholds{128, 256, b} : NoiseThresholds{112, 192, g};
  if (near && chroma) work_ = own <= 640 ? NoiseThresholds{112, 192, b} : NoiseThresholds{96, 160, 256};

  int sad = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const size_t i = size_t(by * 8 + y) * p.width + bx * 8 + x;
      sad += std::abs(p.cur[i] - p.ref[i]);
    }
  // The block weighs 4/8 and each neighbour 1/8. SAD 320 among zero neighbours gives 1284 >> 3 =
  // 160.
  const int s = (4 * sad + sad_at(bx - 1, by) + sad_at(bx + 1, by) + sad_at(bx, by - 1) +
                 sad_at(bx, by + 1) + 4) >> 3;
  p.sad[by * p.cols + bx] = uint32_t(sad);

  const int steps = s >= work_.u ? 0 : s > work_.t ? 1 : s >= work_.o ? 2 : 3;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const size_t i = size_t(by * 8 + y) * p.width + bx * 8 + x;
      int v = p.cur[i];
      // Each step rounds up: 105 over 100 becomes 103, 102, then 101.
      for (int k = 0; k < steps; ++k) v = Avg(k == 0 ? p.cur[i] : v, p.ref[i]);
      p.cur[i] = p.ref[i] = uint8_t(v);
    }
  p.map[by * p.cols + bx] = uint16_t(sad >> steps);
}

}  // namespace encoril::test
