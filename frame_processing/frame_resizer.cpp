// The resizer: tables, the vertical and horizontal blends and the shortcuts.

#include "frame_resizer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "pixel_ops.h"

namespace pellux {

int32_t SourcePosition(int i, int m, int n, double warp) {
  if (warp == 1.0) return int32_t(int64_t(i) * (n - 1) * 256 / (m - 1));
  // In this order, in doubles: x from -1 to 1, then the cubic warp; the
  // tables must come out the same on every build.
  const double x = (double(i) / double(m - 1) - 0.5) * 2.0;
  const double d = 2.0 - warp;
  const double f = 0.5 + 0.5 * (d * x + (1.0 - d) * x * x * x);
  return int32_t(f * double(n - 1) * 256.0);
}

int32_t ChromaRowPosition(int j, int srcHeight, int dstHeight) {
  const double p = (double(j) + 0.25) * double(srcHeight - 1) * 256.0 / double(dstHeight - 1) - 64.0;
  const int32_t position = int32_t(p);  // truncated
  const int32_t last = (srcHeight / 2 - 1) * 256;
  return std::clamp(position, int32_t(0), last);
}

void BlendRowsScalar(const uint8_t* a, const uint8_t* b, uint8_t* out, int count, int g) {
  const int ga = 256 - g;
  for (int k = 0; k < count; ++k) out[k] = uint8_t((a[k] * ga + b[k] * g + 128) >> 8);
}

void BlendRows(const uint8_t* a, const uint8_t* b, uint8_t* out, int count, int g) {
  // Every product and sum fits 16 unsigned bits: 255 x 256 + 128 < 65536.
  const __m128i wa = _mm_set1_epi16(int16_t(256 - g));
  const __m128i wb = _mm_set1_epi16(int16_t(g));
  const __m128i half = _mm_set1_epi16(128);
  const __m128i zero = _mm_setzero_si128();
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb));
    lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
  }
  BlendRowsScalar(a + k, b + k, out + k, count - k, g);
}

std::unique_ptr<FrameResizer> FrameResizer::Make(int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                                                 bool packed) {
  std::unique_ptr<FrameResizer> r(new (std::nothrow) FrameResizer);
  if (!r) return nullptr;
  r->src_width_ = srcWidth;
  r->src_height_ = srcHeight;
  r->dst_width_ = dstWidth;
  r->dst_height_ = dstHeight;
  r->packed_ = packed;
  r->h_warp_ = packed ? kPackedHorizontalWarp : 1.0;
  r->v_warp_ = packed ? kPackedVerticalWarp : 1.0;
  if (!r->Build()) return nullptr;  // the ready flag would stay clear
  return r;
}

bool FrameResizer::Build() {
  const int n = src_width_;
  const int pairs = dst_width_ / 2;
  try {
    if (AllocationFails()) return false;
    records_.assign(size_t(pairs) + 1, PairRecord{});
    planar_offset_.assign(size_t(dst_width_), 0);
    planar_weights_.assign(size_t(dst_width_) * 2, 0);
    packed_taps_.assign(size_t(pairs), PackedTap{});
    row_index_.assign(size_t(dst_height_), 0);
    row_weight_.assign(size_t(dst_height_), 0);
    if (!packed_) {
      chroma_row_index_.assign(size_t(dst_height_ / 2), 0);
      chroma_row_weight_.assign(size_t(dst_height_ / 2), 0);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Row buffer: a packed row (or a plane row) plus the spare macropixel and
  // 128 spare bytes, zero at first.
  // and the split rows: Y (N + 1), U and V (N / 2 + 1 each), 32-aligned.
  const int interleaved = (src_width_ * 2 + 4 + 128 + 31) & ~31;
  luma_row_ = interleaved;
  u_row_ = luma_row_ + ((src_width_ + 1 + 31) & ~31);
  v_row_ = u_row_ + ((src_width_ / 2 + 1 + 31) & ~31);
  const int total = v_row_ + ((src_width_ / 2 + 1 + 31) & ~31);
  if (!row_.Allocate(size_t(total), 32, true)) return false;

  // Index and luma weights of one output pixel; past N - 2 the last source
  // sample alone (false).
  struct Luma {
    int32_t index;
    int w;
    bool inside;
  };
  auto luma = [&](int i) {
    const int32_t pos = SourcePosition(i, dst_width_, n, h_warp_);
    if ((pos >> 8) > n - 2) return Luma{n - 1, 0, false};
    return Luma{pos >> 8, pos & 255, true};
  };
  for (int p = 0; p < pairs; ++p) {
    PairRecord& rec = records_[size_t(p)];
    const Luma first = luma(2 * p), second = luma(2 * p + 1);
    rec.index0 = first.index, rec.a0 = uint16_t(256 - first.w), rec.b0 = uint16_t(first.w);
    rec.index1 = second.index, rec.a1 = uint16_t(256 - second.w), rec.b1 = uint16_t(second.w);
    // The position in macropixels: half of the luma fraction, plus one half
    // for a pixel in the second place of its macropixel. The second pixel
    // shares the first's chroma weights unless it is past the edge.
    const int f = first.inside ? (first.index & 1 ? 128 : 0) + (first.w >> 1) : 0;
    rec.ca0 = uint16_t(256 - f), rec.cb0 = uint16_t(f);
    rec.ca1 = second.inside ? rec.ca0 : 256, rec.cb1 = second.inside ? rec.cb0 : 0;
  }
  for (int p = 0; p < pairs; ++p) {
    const PairRecord& r = records_[size_t(p)];
    const int m = r.index0 >> 1;
    packed_taps_[size_t(p)] = PackedTap{{luma_row_ + r.index0, u_row_ + m, luma_row_ + r.index1, v_row_ + m},
                                       {int16_t(r.a0), int16_t(r.b0), int16_t(r.ca0), int16_t(r.cb0), int16_t(r.a1),
                                        int16_t(r.b1), int16_t(r.ca1), int16_t(r.cb1)}};
  }
  for (int x = 0; x < dst_width_; ++x) {
    const PairRecord& rec = records_[size_t(x >> 1)];
    planar_offset_[size_t(x)] = x & 1 ? rec.index1 : rec.index0;
    planar_weights_[size_t(2 * x)] = int16_t(x & 1 ? rec.a1 : rec.a0);
    planar_weights_[size_t(2 * x + 1)] = int16_t(x & 1 ? rec.b1 : rec.b0);
  }
  // The spare record that closes the table.
  records_[size_t(pairs)].index0 = records_[size_t(pairs)].index1 = 2 * n - 2;

  for (int j = 0; j < dst_height_; ++j) {
    const int32_t pos = SourcePosition(j, dst_height_, src_height_, v_warp_);
    row_index_[size_t(j)] = pos >> 8;
    row_weight_[size_t(j)] = pos & 255;
  }
  for (int j = 0; j < int(chroma_row_index_.size()); ++j) {
    const int32_t pos = ChromaRowPosition(j, src_height_, dst_height_);
    chroma_row_index_[size_t(j)] = pos >> 8;
    chroma_row_weight_[size_t(j)] = pos & 255;
  }

  identity_row_ = !packed_ && src_width_ == dst_width_;
  shortcut_ = 0;
  if (packed_ && src_width_ == 2 * dst_width_ && src_width_ >= 640) {
    if (src_height_ >= 480 && src_height_ == 2 * dst_height_) {
      shortcut_ = 1;
    } else if (src_height_ < 300 && src_height_ == dst_height_) {
      shortcut_ = 2;
    }
  }
  return true;
}

void FrameResizer::PixelTap(int i, int* index, int* weight) const {
  const PairRecord& rec = records_[size_t(i / 2)];
  *index = i & 1 ? rec.index1 : rec.index0;
  *weight = i & 1 ? rec.b1 : rec.b0;
}

void FrameResizer::Resize(const uint8_t* src, uint8_t* dst) {
  if (!packed_) {
    const int sw = src_width_, sh = src_height_, dw = dst_width_, dh = dst_height_;
    const uint8_t* su = src + size_t(sw) * sh;
    const uint8_t* sv = su + size_t(sw / 2) * (sh / 2);
    uint8_t* du = dst + size_t(dw) * dh;
    uint8_t* dv = du + size_t(dw / 2) * (dh / 2);
    ResizePlane(src, sw, sh, dst, dw, dh, row_index_, row_weight_);
    ResizePlane(su, sw / 2, sh / 2, du, dw / 2, dh / 2, chroma_row_index_, chroma_row_weight_);
    ResizePlane(sv, sw / 2, sh / 2, dv, dw / 2, dh / 2, chroma_row_index_, chroma_row_weight_);
  } else if (shortcut_ != 0) {
    ResizePackedShortcut(src, dst);
  } else {
    ResizePacked(src, dst);
  }
}

void FrameResizer::ResizePackedShortcut(const uint8_t* src, uint8_t* dst) {
  const size_t srcStride = size_t(src_width_) * 2;
  const int step = shortcut_ == 1 ? 2 : 1;
  const int macropixels = dst_width_ / 2;
  for (int r = 0; r < dst_height_; ++r) {
    const uint8_t* s = src + size_t(r) * step * srcStride;
    uint8_t* d = dst + size_t(r) * dst_width_ * 2;
    for (int j = 0; j < macropixels; ++j) {
      // Y of pixel 4j, U of macropixel 2j, Y of pixel 4j + 2, V of 2j + 1.
      d[4 * j] = s[8 * j];
      d[4 * j + 1] = s[8 * j + 1];
      d[4 * j + 2] = s[8 * j + 4];
      d[4 * j + 3] = s[8 * j + 7];
    }
  }
}

namespace {

inline int Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// (L x a + R x b + 128) >> 8 for the words (L, R) of x against (a, b).
inline __m128i Taps(__m128i pairs, const int16_t* weights) {
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights));
  return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, w), _mm_set1_epi32(128)), 8);
}

// The eight sample pairs (L, R) of two output macropixels, one per word.
inline __m128i GatherPairs(const uint8_t* row, const FrameResizer::PackedTap& a, const FrameResizer::PackedTap& b) {
  __m128i x = _mm_cvtsi32_si128(Load16(row + a.offset[0]));
  x = _mm_insert_epi16(x, Load16(row + a.offset[1]), 1);
  x = _mm_insert_epi16(x, Load16(row + a.offset[2]), 2);
  x = _mm_insert_epi16(x, Load16(row + a.offset[3]), 3);
  x = _mm_insert_epi16(x, Load16(row + b.offset[0]), 4);
  x = _mm_insert_epi16(x, Load16(row + b.offset[1]), 5);
  x = _mm_insert_epi16(x, Load16(row + b.offset[2]), 6);
  return _mm_insert_epi16(x, Load16(row + b.offset[3]), 7);
}

// Splits a blended packed row of n pixels into Yv, the U and the V row.
void SplitPackedRow(const uint8_t* in, int n, uint8_t* y, uint8_t* u, uint8_t* v) {
  const __m128i mask = _mm_set1_epi16(0x00FF);
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + k),
                     _mm_packus_epi16(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
    const __m128i c = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    const __m128i uv = _mm_packus_epi16(_mm_and_si128(c, mask), _mm_srli_epi16(c, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + k / 2), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + k / 2), _mm_srli_si128(uv, 8));
  }
  for (; k < n; k += 2) {
    y[k] = in[2 * k], u[k / 2] = in[2 * k + 1], y[k + 1] = in[2 * k + 2], v[k / 2] = in[2 * k + 3];
  }
}

}  // namespace

void FrameResizer::ResizePacked(const uint8_t* src, uint8_t* dst) {
  const int n = src_width_;
  const size_t stride = size_t(n) * 2;
  uint8_t* const row = row_.data();
  uint8_t* const ys = row + luma_row_;
  uint8_t* const us = row + u_row_;
  uint8_t* const vs = row + v_row_;
  const int pairs = dst_width_ / 2;
  const PackedTap* const taps = packed_taps_.data();
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < dst_height_; ++i) {
    const int a = row_index_[size_t(i)];
    const int b = i == dst_height_ - 1 ? a : std::min(a + 1, src_height_ - 1);
    const int g = row_weight_[size_t(i)];
    const uint8_t* ra = src + size_t(a) * stride;
    // 1. The vertical blend (a row that needs none is copied), split into
    // Yv, U and V; the spare samples repeat each row's last one.
    if (g == 0 || a == b) {
      SplitPackedRow(ra, n, ys, us, vs);
    } else {
      BlendRows(ra, src + size_t(b) * stride, row, int(stride), g);
      SplitPackedRow(row, n, ys, us, vs);
    }
    ys[n] = ys[n - 1];
    us[n / 2] = us[n / 2 - 1];
    vs[n / 2] = vs[n / 2 - 1];
    // 2. The horizontal blend: four pairs (16 output bytes) per step, each
    // output (L x a + R x b + 128) >> 8 from the two samples at its offset.
    uint8_t* out = dst + size_t(i) * dst_width_ * 2;
    int p = 0;
    for (; p + 4 <= pairs; p += 4) {
      const PackedTap* t = taps + p;
      const __m128i x1 = GatherPairs(row, t[0], t[1]);
      const __m128i x2 = GatherPairs(row, t[2], t[3]);
      const __m128i s0 = Taps(_mm_unpacklo_epi8(x1, zero), t[0].weight);
      const __m128i s1 = Taps(_mm_unpackhi_epi8(x1, zero), t[1].weight);
      const __m128i s2 = Taps(_mm_unpacklo_epi8(x2, zero), t[2].weight);
      const __m128i s3 = Taps(_mm_unpackhi_epi8(x2, zero), t[3].weight);
      const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * p), bytes);
    }
    for (; p < pairs; ++p) {
      const PackedTap& t = taps[p];
      for (int k = 0; k < 4; ++k) {
        const uint8_t* s = row + t.offset[k];
        out[4 * p + k] = uint8_t((s[0] * t.weight[2 * k] + s[1] * t.weight[2 * k + 1] + 128) >> 8);
      }
    }
  }
}

void FrameResizer::ResizePlane(const uint8_t* src, int sw, int sh, uint8_t* dst, int dw, int dh,
                               const std::vector<int32_t>& rows, const std::vector<int32_t>& weights) {
  uint8_t* row = row_.data();
  const int32_t* offsets = planar_offset_.data();
  const int16_t* w = planar_weights_.data();
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < dh; ++i) {
    const int a = std::min(int(rows[size_t(i)]), sh - 1);
    const int b = i == dh - 1 ? a : std::min(a + 1, sh - 1);
    const int g = weights[size_t(i)];
    const uint8_t* ra = src + size_t(a) * sw;
    uint8_t* out = dst + size_t(i) * dw;
    if (identity_row_ && (g == 0 || a == b)) {
      FastCopy(out, ra, size_t(dw));  // neither direction resizes this row
      continue;
    }
    if (g == 0 || a == b) {
      FastCopy(row, ra, size_t(sw));
    } else {
      BlendRows(ra, src + size_t(b) * sw, row, sw, g);
    }
    row[sw] = row[sw - 1];  // the sample past the row repeats its last one
    // Eight pixels per step; (a + b = 256: the results lie within 0..255,
    // so no clamp is needed.)
    int x = 0;
    for (; x + 8 <= dw; x += 8) {
      __m128i v = _mm_cvtsi32_si128(Load16(row + offsets[x]));
      v = _mm_insert_epi16(v, Load16(row + offsets[x + 1]), 1);
      v = _mm_insert_epi16(v, Load16(row + offsets[x + 2]), 2);
      v = _mm_insert_epi16(v, Load16(row + offsets[x + 3]), 3);
      v = _mm_insert_epi16(v, Load16(row + offsets[x + 4]), 4);
      v = _mm_insert_epi16(v, Load16(row + offsets[x + 5]), 5);
      v = _mm_insert_epi16(v, Load16(row + offsets[x + 6]), 6);
      v = _mm_insert_epi16(v, Load16(row + offsets[x + 7]), 7);
      const __m128i lo = Taps(_mm_unpacklo_epi8(v, zero), w + 2 * x);
      const __m128i hi = Taps(_mm_unpackhi_epi8(v, zero), w + 2 * x + 8);
      const __m128i words = _mm_packs_epi32(lo, hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    for (; x < dw; ++x) {
      const uint8_t* s = row + offsets[x];
      out[x] = uint8_t((s[0] * w[2 * x] + s[1] * w[2 * x + 1] + 128) >> 8);
    }
  }
}

}  // namespace pellux
