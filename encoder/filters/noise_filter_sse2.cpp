// The noise filter's inner loops with SSE2: PSADBW for the block SADs and
// PAVGB for the rounding averages, which give exactly the scalar results.
#include <emmintrin.h>

#include "filters/noise_filter_kernels.h"

namespace encoril {

namespace {

// Handles sixteen bytes at a time where the count allows and finishes the rest with the same byte
// loops as plain C++, so a line of odd length is never read or written past its end. Loads and
// stores are the unaligned kind, which lets callers pass arbitrary strides and plane addresses.
// Splits mask or shift 16-bit words and pack them, merges do the reverse with unpacks, and the
// block kernels put either two blocks or two rows in one register.
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

void SplitLuma(const uint8_t* yuy2, int pixels, uint8_t* y) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  int i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m128i a = _mm_and_si128(Load16(yuy2 + 2 * i), low);
    const __m128i b = _mm_and_si128(Load16(yuy2 + 2 * i + 16), low);
    // The pack saturates signed words, but masking has left them at 0..255, so nothing is clamped
    // and the bytes pass through unchanged.
    Store16(y + i, _mm_packus_epi16(a, b));
  }
  for (; i < pixels; ++i) y[i] = yuy2[2 * i];
}

void SplitChroma(const uint8_t* yuy2, int pairs, uint8_t* u, uint8_t* v) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  int i = 0;
  for (; i + 8 <= pairs; i += 8) {
    // Chroma sits in the odd bytes, the high half of each little-endian word. The shift drops the
    // luma and leaves U and V words in turn.
    const __m128i a = _mm_srli_epi16(Load16(yuy2 + 4 * i), 8);
    const __m128i b = _mm_srli_epi16(Load16(yuy2 + 4 * i + 16), 8);
    const __m128i uv = _mm_packus_epi16(a, b);  // U0 V0 U1 V1 ...
    // Only the lower eight bytes are stored, so the second pack operand is mere filler. Eight
    // pairs take 32 bytes in and give 8 bytes to each plane.
    Store8(u + i, _mm_packus_epi16(_mm_and_si128(uv, low), low));
    Store8(v + i, _mm_packus_epi16(_mm_srli_epi16(uv, 8), low));
  }
  for (; i < pairs; ++i) {
    u[i] = yuy2[4 * i + 1];
    v[i] = yuy2[4 * i + 3];
  }
}

void MergeLuma(uint8_t* yuy2, int pixels, const uint8_t* y) {
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 16 <= pixels; i += 16) {
    const __m128i luma = Load16(y + i);
    uint8_t* p = yuy2 + 2 * i;
    // The mask keeps the chroma already in the line, and interleaving with zero puts luma in the
    // even bytes, so the OR cannot mix the two.
    Store16(p, _mm_or_si128(_mm_and_si128(Load16(p), high), _mm_unpacklo_epi8(luma, zero)));
    Store16(p + 16,
            _mm_or_si128(_mm_and_si128(Load16(p + 16), high), _mm_unpackhi_epi8(luma, zero)));
  }
  for (; i < pixels; ++i) yuy2[2 * i] = y[i];
}

void MergeChroma(uint8_t* yuy2, int pairs, const uint8_t* u, const uint8_t* v) {
  const __m128i low = _mm_set1_epi16(0x00FF);
  const __m128i zero = _mm_setzero_si128();
  int i = 0;
  for (; i + 8 <= pairs; i += 8) {
    const __m128i uv = _mm_unpacklo_epi8(Load8(u + i), Load8(v + i));
    uint8_t* p = yuy2 + 4 * i;
    // With zero as the first operand the chroma lands in the odd bytes, the mirror image of the
    // luma merge.
    Store16(p, _mm_or_si128(_mm_and_si128(Load16(p), low), _mm_unpacklo_epi8(zero, uv)));
    Store16(p + 16,
            _mm_or_si128(_mm_and_si128(Load16(p + 16), low), _mm_unpackhi_epi8(zero, uv)));
  }
  for (; i < pairs; ++i) {
    yuy2[4 * i + 1] = u[i];
    yuy2[4 * i + 3] = v[i];
  }
}

void BlockSads(const uint8_t* cur, int cur_stride, const uint8_t* ref, int ref_stride, int blocks,
               uint32_t* sads) {
  int b = 0;
  for (; b + 2 <= blocks; b += 2) {
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
      // The instruction gives two separate sums, the low half for block b and the high half for b
      // + 1. Eight rows add up to at most 64 * 255 = 16320, so the low 32 bits of each half hold
      // the full result.
      acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(cur + r * cur_stride + b * 8),
                                            Load16(ref + r * ref_stride + b * 8)));
    }
    sads[b] = uint32_t(_mm_cvtsi128_si32(acc));
    sads[b + 1] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
  }
  // An odd count leaves one block, for example the last of 45. Eight-byte loads keep the reads
  // inside it.
  if (b < blocks) {
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
      acc = _mm_add_epi64(acc, _mm_sad_epu8(Load8(cur + r * cur_stride + b * 8),
                                            Load8(ref + r * ref_stride + b * 8)));
    }
    sads[b] = uint32_t(_mm_cvtsi128_si32(acc));
  }
}

// Two block rows per register.
inline __m128i LoadRows(const uint8_t* p, int stride) {
  return _mm_unpacklo_epi64(Load8(p), Load8(p + stride));
}
inline void StoreRows(uint8_t* p, int stride, __m128i v) {
  Store8(p, v);
  Store8(p + stride, _mm_srli_si128(v, 8));
}

void BlendRow(uint8_t* cur, int cur_stride, uint8_t* ref, int ref_stride, const uint8_t* steps,
              int blocks) {
  for (int b = 0; b < blocks; ++b) {
    const int n = steps[b];
    for (int r = 0; r < 8; r += 2) {
      uint8_t* c = cur + r * cur_stride + b * 8;
      uint8_t* f = ref + r * ref_stride + b * 8;
      __m128i a = LoadRows(c, cur_stride);
      // Step 0 leaves the current block unwritten and only refreshes the reference. The reference
      // rows are loaded once, before they are overwritten below, so repeated averages pull towards
      // the old reference. Entries have to stay within 0..3 to match the scalar loop, since this
      // chain ends after three averages.
      if (n > 0) {
        const __m128i reference = LoadRows(f, ref_stride);
        a = _mm_avg_epu8(a, reference);
        if (n > 1) a = _mm_avg_epu8(a, reference);
        if (n > 2) a = _mm_avg_epu8(a, reference);
        StoreRows(c, cur_stride, a);
      }
      StoreRows(f, ref_stride, a);
    }
  }
}

}  // namespace

const NoiseFilterKernels& Sse2NoiseFilterKernels() {
  static const NoiseFilterKernels kKernels = {SplitLuma,  SplitChroma, MergeLuma,
                                              MergeChroma, BlockSads,  BlendRow};
  return kKernels;
}

}  // namespace encoril
