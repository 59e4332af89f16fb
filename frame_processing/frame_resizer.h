// The per-channel frame resizer. Separable two-tap scaling with
// 8-bit weights from tables built once: a vertical blend of two source rows
// into a row buffer, then a horizontal blend of two samples per output
// pixel; packed YUY2 with a mild warp, or planar 4:2:0 linear; and the two
// exact 2:1 reductions of large YUY2 frames that only pick samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "aligned_buffer.h"

namespace pellux {

constexpr double kPackedHorizontalWarp = 1.15;
constexpr double kPackedVerticalWarp = 0.95;

// A source position in 1/256 units for output i of M taken from N samples:
// linear when warp is exactly 1.0, else a cubic warp.
int32_t SourcePosition(int i, int m, int n, double warp);
// Planar chroma row j: a quarter row off the luma grid, clamped to the
// chroma plane (enlarging would otherwise read before it).
int32_t ChromaRowPosition(int j, int srcHeight, int dstHeight);

// One record per output pixel pair.
struct PairRecord {
  int32_t index0 = 0;
  uint16_t a0 = 256, b0 = 0;  // luma weights of the first pixel
  int32_t index1 = 0;
  uint16_t a1 = 256, b1 = 0;    // luma weights of the second pixel
  uint16_t ca0 = 256, cb0 = 0;  // first chroma weights (U)
  uint16_t ca1 = 256, cb1 = 0;  // second chroma weights (V)
};

class FrameResizer {
 public:
  // Null when a table cannot be allocated (the ready flag stays clear).
  static std::unique_ptr<FrameResizer> Make(int srcWidth, int srcHeight, int dstWidth, int dstHeight, bool packed);

  // Resizes one frame of the creation's size and mode into dst (dstWidth x
  // dstHeight x 2 bytes for YUY2, the three planes for planar 4:2:0).
  void Resize(const uint8_t* src, uint8_t* dst);

  // Which path a YUY2 frame takes: 0 general, 1 or 2 the shortcuts.
  int Shortcut() const { return shortcut_; }

  int srcWidth() const { return src_width_; }
  int srcHeight() const { return src_height_; }
  int dstWidth() const { return dst_width_; }
  int dstHeight() const { return dst_height_; }
  bool packed() const { return packed_; }
  double horizontalWarp() const { return h_warp_; }
  double verticalWarp() const { return v_warp_; }

  // The tables, for tests: records (dstWidth / 2 + 1, the last the spare),
  // row index and weight per output row, chroma rows (planar).
  const std::vector<PairRecord>& records() const { return records_; }
  // (index, second luma weight) of output pixel i.
  void PixelTap(int i, int* index, int* weight) const;
  const std::vector<int32_t>& rowIndex() const { return row_index_; }
  const std::vector<int32_t>& rowWeight() const { return row_weight_; }
  const std::vector<int32_t>& chromaRowIndex() const { return chroma_row_index_; }
  const std::vector<int32_t>& chromaRowWeight() const { return chroma_row_weight_; }

  // YUY2: per output pair the offsets of its four sample pairs (Y0, U, Y1,
  // V) in the split row buffer, and their weights in the same order.
  struct PackedTap {
    int32_t offset[4];
    int16_t weight[8];
  };

 private:
  FrameResizer() = default;
  bool Build();
  void ResizePacked(const uint8_t* src, uint8_t* dst);
  void ResizePackedShortcut(const uint8_t* src, uint8_t* dst);
  void ResizePlane(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh, const std::vector<int32_t>& rows,
                   const std::vector<int32_t>& weights);

  int src_width_ = 0, src_height_ = 0, dst_width_ = 0, dst_height_ = 0;
  double h_warp_ = 1.0, v_warp_ = 1.0;
  bool packed_ = true;
  int shortcut_ = 0;
  bool identity_row_ = false;  // planar: every output pixel n is source pixel n
  std::vector<PairRecord> records_;
  // The records as the vector passes read them. Planar: per output pixel
  // the offset of its sample pair in the row and the weights (a, b).
  std::vector<int32_t> planar_offset_;
  std::vector<int16_t> planar_weights_;  // a0, b0, a1, b1, ...
  std::vector<PackedTap> packed_taps_;
  int luma_row_ = 0, u_row_ = 0, v_row_ = 0;  // offsets of the split rows in row_
  std::vector<int32_t> row_index_, row_weight_, chroma_row_index_, chroma_row_weight_;
  // YUY2: the vertically blended packed row, then split into a luma row
  // (Yv) and the U and V rows (Cv of even and odd k), each with one spare
  // sample that repeats its last; planar: one byte row of a plane and a
  // spare sample.
  AlignedBuffer row_;
};

// The vertical blend of two rows of `count` bytes, 16 bytes per SSE2 step:
// out = (a x (256 - g) + b x g + 128) >> 8. Exposed for the tests.
void BlendRows(const uint8_t* a, const uint8_t* b, uint8_t* out, int count, int g);
void BlendRowsScalar(const uint8_t* a, const uint8_t* b, uint8_t* out, int count, int g);

}  // namespace pellux
