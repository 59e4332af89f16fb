// The temporal noise filter the encoder thread runs on every frame before
// analysis and encoding.
//
// It works in place on a packed YUY2 frame (bytes Y0 U Y1 V, row stride
// 2 * width). For every 8x8 luma block, and every 8x8 block of the 4:2:0
// chroma taken from the even lines, it compares the frame with a reference
// picture it keeps, blends frame and reference more or less strongly by how
// much the block changed, and writes the block's difference value into its
// block map (layout in block_map.h). The reference, the per-block SADs and the
// maps carry over from frame to frame; the first frame meets an all-zero
// reference and passes almost unchanged. Chroma is filtered on the even lines
// and written to both lines of each pair, so odd lines leave with the even
// lines' chroma. Blocks are whole 8x8 blocks only: columns right of the last
// whole block, the lines below the last whole band of 8 and the chroma of a
// last band without its pair stay as they came.
//
// Not thread-safe: one filter per encoder thread, used only by that thread.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/block_map.h"

namespace encoril {

// Mode flags of the filter, tested in this order. Bits 29 and 30 select the
// averaging filter (packed SAD and rounding byte averages); the sign bit and
// no bit the plain filter (exact blends, reference kept for small changes).
// With bit 3 set, bits 0..1 and 4..5 are two sub-modes that nothing reads.
enum NoiseFilterModeFlags : uint32_t {
  kNoiseFilterSubModes = 0x00000008u,
  kNoiseFilterPackedAverage = 0x20000000u,
  kNoiseFilter3DNowAverage = 0x40000000u,
  kNoiseFilterPlainEmms = 0x80000000u,
};
// The flags the encoder thread makes its filter with.
constexpr uint32_t kEncoderNoiseFilterMode = 0x20000019u;

// The three thresholds on a block's smoothed SAD: below o the strongest
// blend, o..t a medium one, t..u a light one, from u on the block is taken as
// it is.
struct NoiseThresholds {
  int o;
  int t;
  int u;
};
constexpr int kNoiseLevels = 4;  // levels 0..3
// Thresholds of a noise level (0..3; others are clamped into that range).
NoiseThresholds NoiseThresholdsForLevel(int level);

// Which code does the work. kFromModeFlags picks by the mode flags (the
// averaging filter in SSE2 on this machine); the other values force one, for
// tests and benchmarks that set the scalar and the SSE2 code side by side.
enum class NoiseFilterImpl { kFromModeFlags, kAverageScalar, kAverageSse2, kPlain };

constexpr int kMaxNoiseFilterSize = 8192;

struct NoiseFilterKernels;

class NoiseFilter {
 public:
  // Made at encoder-thread start for the channel's picture size, with
  // kEncoderNoiseFilterMode. A bad size (see Filter) leaves the filter empty
  // until the first frame of a good size.
  NoiseFilter(int width, int height, uint32_t mode_flags,
              NoiseFilterImpl impl = NoiseFilterImpl::kFromModeFlags);
  ~NoiseFilter();
  NoiseFilter(const NoiseFilter&) = delete;
  NoiseFilter& operator=(const NoiseFilter&) = delete;

  // Filters one YUY2 frame of width x height (exactly width * height * 2
  // bytes) in place and refreshes map(). The encoder thread calls it for
  // every slot of exactly that length, with the thresholds of its current
  // noise level (NoiseThresholdsForLevel) and chroma on, then copies map()
  // into its current map. A size different from the last one re-makes the
  // filter for the new size (the reference starts from zero again). Returns
  // false, leaving frame and map untouched, for a null frame or a bad size
  // (width not even, or either dimension outside 1..kMaxNoiseFilterSize) or
  // when memory for a new size cannot be had. Check the result before using
  // map(): only after a true result does it hold BlockMapEntries(width,
  // height) values for this size.
  bool Filter(uint8_t* yuy2, int width, int height, const NoiseThresholds& thresholds,
              bool chroma = true);

  // The luma block map of the last filtered frame (BlockMapEntries(width,
  // height) values, layout in block_map.h); all zero before the first frame.
  const uint16_t* map() const { return map_y_.data(); }
  size_t map_entries() const { return map_y_.size(); }
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t mode_flags() const { return mode_flags_; }
  NoiseFilterImpl impl() const { return impl_; }

  // Inspection for tests: the chroma maps (one entry per 16x16 luma area)
  // and the reference luma plane (width x height, stride width).
  const std::vector<uint16_t>& chroma_map_u() const { return map_u_; }
  const std::vector<uint16_t>& chroma_map_v() const { return map_v_; }
  const std::vector<uint8_t>& reference_luma() const { return ref_y_; }

 private:
  struct BlockRow;  // one plane's row of blocks: line buffer, reference, SADs, map
  bool Make(int width, int height);  // false when out of memory: left empty
  void Allocate(int width, int height);
  void FilterBlockRow(const BlockRow& row, bool chroma, int g, int b);

  uint32_t mode_flags_ = 0;
  int sub_mode_low_ = 0;   // stored, never read
  int sub_mode_high_ = 0;  // stored, never read
  NoiseFilterImpl impl_;
  const NoiseFilterKernels* kernels_;
  bool plain_;  // exact blends, reference kept for small changes
  int width_ = 0;
  int height_ = 0;
  // The thresholds in force, carried from block to block and band to band
  // within one frame, through luma and chroma blocks alike.
  NoiseThresholds working_{};

  // Luma: width x height; chroma: width / 2 x height / 2 each.
  std::vector<uint8_t> ref_y_, ref_u_, ref_v_;
  std::vector<uint32_t> sad_y_, sad_u_, sad_v_;
  std::vector<uint16_t> map_y_, map_u_, map_v_;
  // One band: 8 rows of luma, 8 rows each of U and V (two bands' even lines).
  std::vector<uint8_t> line_y_, line_u_, line_v_;
  std::vector<uint32_t> band_sads_;  // this row's fresh SADs, before they are taken
  std::vector<uint8_t> band_steps_;  // this row's blend per block (0 take, 1..3 averages)
};

}  // namespace encoril
