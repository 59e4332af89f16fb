// The noise filter's band and block logic: which blend each block gets, the
// thresholds carried from block to block, and the maps it leaves behind. The
// pixel loops live in the kernel tables (noise_filter_scalar.cpp,
// noise_filter_sse2.cpp).
#include "filters/noise_filter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "filters/noise_filter_kernels.h"

namespace encoril {

namespace {

constexpr NoiseThresholds kLevelThresholds[kNoiseLevels] = {
    {112, 192, 336},
    {128, 256, 384},
    {176, 288, 448},
    {192, 320, 576},
};

// The (g, B) pair of a band, from the working u at the band's start; near
// motion it replaces the thresholds (below).
struct BandMotion {
  int u;
  int g;
  int b;
};
constexpr BandMotion kBandMotion[] = {
    {336, 224, 256},
    {384, 256, 288},
    {448, 256, 336},
};
constexpr int kOtherBandG = 288;
constexpr int kOtherBandB = 480;

// A block next to (or in) motion: map value above kNearMotion. Its own map
// value against kStrongMotion picks the replacement thresholds.
constexpr uint16_t kNearMotion = 448;
constexpr uint16_t kStrongMotion = 640;

// The plain filter keeps the reference for blocks whose own SAD is this small,
// by blend strength (index: number of averaging steps).
constexpr uint32_t kPlainKeepSad[4] = {0, 63, 127, 255};

bool GoodSize(int width, int height) {
  return width > 0 && height > 0 && width % 2 == 0 && width <= kMaxNoiseFilterSize &&
         height <= kMaxNoiseFilterSize;
}

NoiseFilterImpl ImplForFlags(uint32_t flags) {
  if (flags & kNoiseFilterPackedAverage) return NoiseFilterImpl::kAverageSse2;
  if (flags & kNoiseFilter3DNowAverage) return NoiseFilterImpl::kAverageSse2;  // same results
  return NoiseFilterImpl::kPlain;  // with or without the sign bit
}

void CopyBlock(const uint8_t* from, int from_stride, uint8_t* to, int to_stride) {
  for (int r = 0; r < 8; ++r) std::memcpy(to + r * to_stride, from + r * from_stride, 8);
}

}  // namespace

NoiseThresholds NoiseThresholdsForLevel(int level) {
  return kLevelThresholds[std::clamp(level, 0, kNoiseLevels - 1)];
}

struct NoiseFilter::BlockRow {
  uint8_t* cur;  // the band's line buffer
  int cur_stride;
  uint8_t* ref;  // the reference rows of this row of blocks
  int ref_stride;
  uint32_t* sads;  // the plane's SAD array and map, cols x rows
  uint16_t* map;
  int cols;
  int rows;
  int index;  // which row of blocks
};

NoiseFilter::NoiseFilter(int width, int height, uint32_t mode_flags, NoiseFilterImpl impl)
    : mode_flags_(mode_flags) {
  if (mode_flags & kNoiseFilterSubModes) {
    sub_mode_low_ = int(mode_flags & 3);
    sub_mode_high_ = int((mode_flags >> 4) & 3);
  }
  impl_ = impl == NoiseFilterImpl::kFromModeFlags ? ImplForFlags(mode_flags) : impl;
  kernels_ = impl_ == NoiseFilterImpl::kAverageSse2 ? &Sse2NoiseFilterKernels()
                                                    : &ScalarNoiseFilterKernels();
  plain_ = impl_ == NoiseFilterImpl::kPlain;
  if (GoodSize(width, height)) Make(width, height);
}

NoiseFilter::~NoiseFilter() = default;

bool NoiseFilter::Make(int width, int height) {
  try {
    Allocate(width, height);
    return true;
  } catch (const std::bad_alloc&) {
    // An empty filter refuses frames until memory allows a new size.
    width_ = height_ = 0;
    for (auto* v : {&ref_y_, &ref_u_, &ref_v_, &line_y_, &line_u_, &line_v_, &band_steps_}) *v = {};
    for (auto* v : {&sad_y_, &sad_u_, &sad_v_, &band_sads_}) *v = {};
    for (auto* v : {&map_y_, &map_u_, &map_v_}) *v = {};
    return false;
  }
}

void NoiseFilter::Allocate(int width, int height) {
  width_ = width;
  height_ = height;
  const size_t luma = size_t(width) * height;
  const size_t chroma = size_t(width / 2) * (height / 2);
  const size_t blocks = BlockMapEntries(width, height);
  const size_t chroma_blocks = size_t(width / 16) * (height / 16);
  ref_y_.assign(luma, 0);
  ref_u_.assign(chroma, 0);
  ref_v_.assign(chroma, 0);
  sad_y_.assign(blocks, 0);
  sad_u_.assign(chroma_blocks, 0);
  sad_v_.assign(chroma_blocks, 0);
  map_y_.assign(blocks, 0);
  map_u_.assign(chroma_blocks, 0);
  map_v_.assign(chroma_blocks, 0);
  line_y_.assign(size_t(8) * width, 0);
  line_u_.assign(size_t(8) * (width / 2), 0);
  line_v_.assign(size_t(8) * (width / 2), 0);
  band_sads_.assign(std::max(1, BlockMapColumns(width)), 0);
  band_steps_.assign(std::max(1, BlockMapColumns(width)), 0);
}

bool NoiseFilter::Filter(uint8_t* frame, int width, int height, const NoiseThresholds& thresholds,
                         bool chroma) {
  if (frame == nullptr || !GoodSize(width, height)) return false;
  if ((width != width_ || height != height_) && !Make(width, height)) return false;

  working_ = thresholds;
  const int cols = BlockMapColumns(width);
  const int rows = BlockMapRows(height);
  const int chroma_cols = width / 16;
  const int chroma_rows = height / 16;
  const int chroma_width = width / 2;
  const size_t line = size_t(width) * 2;

  for (int band = 0; band < rows; ++band) {
    uint8_t* lines = frame + size_t(band) * 8 * line;
    const bool second_of_pair = (band & 1) != 0;

    // 1. The band's luma, and the chroma of its even lines (the first band of
    //    a 16-line pair fills chroma rows 0..3, the second rows 4..7).
    for (int r = 0; r < 8; ++r) {
      kernels_->split_luma(lines + r * line, cols * 8, &line_y_[size_t(r) * width]);
      if (chroma && r % 2 == 0) {
        const size_t crow = size_t(second_of_pair ? 4 : 0) + r / 2;
        kernels_->split_chroma(lines + r * line, chroma_cols * 8, &line_u_[crow * chroma_width],
                               &line_v_[crow * chroma_width]);
      }
    }

    // 2. The band's motion thresholds, from where the working u stands now.
    int g = kOtherBandG, b = kOtherBandB;
    for (const BandMotion& m : kBandMotion) {
      if (m.u == working_.u) {
        g = m.g;
        b = m.b;
        break;
      }
    }

    // 3., 4. Luma blocks, then the filtered luma back into the frame.
    FilterBlockRow({line_y_.data(), width, &ref_y_[size_t(band) * 8 * width], width,
                    sad_y_.data(), map_y_.data(), cols, rows, band},
                   false, g, b);
    for (int r = 0; r < 8; ++r)
      kernels_->merge_luma(lines + r * line, cols * 8, &line_y_[size_t(r) * width]);

    // 5. Chroma once both bands of the pair are in; a last lone band keeps
    //    its chroma unfiltered.
    if (!chroma || !second_of_pair || chroma_cols == 0 || band / 2 >= chroma_rows) continue;
    const int crow = band / 2;
    const size_t ref_offset = size_t(crow) * 8 * chroma_width;
    FilterBlockRow({line_u_.data(), chroma_width, &ref_u_[ref_offset], chroma_width,
                    sad_u_.data(), map_u_.data(), chroma_cols, chroma_rows, crow},
                   true, g, b);
    FilterBlockRow({line_v_.data(), chroma_width, &ref_v_[ref_offset], chroma_width,
                    sad_v_.data(), map_v_.data(), chroma_cols, chroma_rows, crow},
                   true, g, b);
    // Each chroma row goes into both lines of its pair: the odd lines take
    // the even line's filtered chroma.
    uint8_t* pair = lines - 8 * line;
    for (int r = 0; r < 8; ++r) {
      const uint8_t* u = &line_u_[size_t(r) * chroma_width];
      const uint8_t* v = &line_v_[size_t(r) * chroma_width];
      kernels_->merge_chroma(pair + (2 * r) * line, chroma_cols * 8, u, v);
      kernels_->merge_chroma(pair + (2 * r + 1) * line, chroma_cols * 8, u, v);
    }
  }
  return true;
}

void NoiseFilter::FilterBlockRow(const BlockRow& row, bool chroma, int g, int b) {
  if (row.cols <= 0) return;
  kernels_->block_sads(row.cur, row.cur_stride, row.ref, row.ref_stride, row.cols,
                       band_sads_.data());
  const int y = row.index;
  const int cols = row.cols;
  uint16_t* map = row.map;
  uint32_t* sads = row.sads;

  for (int x = 0; x < cols; ++x) {
    const size_t i = size_t(y) * cols + x;
    const bool has_left = x > 0, has_right = x + 1 < cols;
    const bool has_up = y > 0, has_down = y + 1 < row.rows;

    // Near motion the thresholds change, and stay changed for the blocks
    // that follow until the next block near motion. Left and upper
    // neighbours already hold this frame's values, the others last frame's.
    // Chroma looks only along its row.
    const uint16_t own = map[i];
    bool near = own > kNearMotion;
    near |= has_left && map[i - 1] > kNearMotion;
    near |= has_right && map[i + 1] > kNearMotion;
    if (!chroma) {
      near |= has_up && map[i - cols] > kNearMotion;
      near |= has_down && map[i + cols] > kNearMotion;
    }
    if (near) {
      if (!chroma)
        working_ = own <= kStrongMotion ? NoiseThresholds{128, 256, b} : NoiseThresholds{112, 192, g};
      else
        working_ = own <= kStrongMotion ? NoiseThresholds{112, 192, b} : NoiseThresholds{96, 160, 256};
    }

    // The SAD smoothed with its four neighbours, so that one noisy block
    // among quiet ones is still filtered and a block at the edge of motion
    // is not.
    const uint32_t sad = band_sads_[x];
    uint32_t sum = 4 * sad + 4;
    if (has_left) sum += sads[i - 1];
    if (has_right) sum += sads[i + 1];
    if (has_up) sum += sads[i - cols];
    if (has_down) sum += sads[i + cols];
    const int smoothed = int(sum >> 3);
    sads[i] = sad;

    // 0: changed, the block is taken as it is; 1..3 averaging steps, the
    // more the quieter the block.
    const int steps = smoothed >= working_.u   ? 0
                      : smoothed > working_.t  ? 1
                      : smoothed >= working_.o ? 2
                                               : 3;
    map[i] = uint16_t(sad >> steps);
    band_steps_[x] = uint8_t(steps);
    if (!plain_) continue;  // blended below, the whole row at once

    uint8_t* cur = row.cur + x * 8;
    uint8_t* ref = row.ref + x * 8;
    if (steps == 0) {
      CopyBlock(cur, row.cur_stride, ref, row.ref_stride);
    } else if (sad <= kPlainKeepSad[steps]) {
      CopyBlock(ref, row.ref_stride, cur, row.cur_stride);
      map[i] = 0;
    } else {
      ExactBlend(cur, row.cur_stride, ref, row.ref_stride, steps);
    }
  }
  // The choices above read only SADs and maps, never the pixels, so the
  // blending can wait until the row is decided.
  if (!plain_)
    kernels_->blend_row(row.cur, row.cur_stride, row.ref, row.ref_stride, band_steps_.data(), cols);
}

}  // namespace encoril
