// Fixed-point conversions, repacking and the fast copies.

#include "pixel_ops.h"

#include <emmintrin.h>

#include <cstring>

namespace pellux {
namespace {

// The constructor stores the clamped value of i at i - kClampMin, 864 bytes in all: index -277
// lands at byte 11 and holds 0, index 535 at byte 823 and holds 255.
struct ClampStorage {
  uint8_t bytes[kClampMax - kClampMin + 1];
  ClampStorage() {
    for (int i = kClampMin; i <= kClampMax; ++i) bytes[i - kClampMin] = uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
  }
};

// Built on first call, so the table is filled before kClampTable takes its address. kClampTable
// itself is set by a static initializer, so Clamp must not be used before this file's initializers
// have run.
const ClampStorage& Storage() {
  static const ClampStorage storage;
  return storage;
}

using CopyFn = void (*)(void*, const void*, size_t);

// Runs during static initialization, hence the explicit CPU init ahead of the queries. The widest
// copy comes first, so the order of the tests is the order of preference.
CopyRoutine ChooseRoutine() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) return CopyRoutine::kStreaming128;
  if (__builtin_cpu_supports("mmx")) return CopyRoutine::kBlock64;
  return CopyRoutine::kBytes;
}

const CopyRoutine kChosen = ChooseRoutine();

}  // namespace

// Shifted by 288 bytes so that negative indexes work directly: kClampTable[-288] is bytes[0] and
// kClampTable[0] is bytes[288].
const uint8_t* const kClampTable = Storage().bytes - kClampMin;

// Each constant folds in the offsets of 16 and 128 and a rounding half. For blue, 16 * 76309 + 128
// * 132252 - 32768 = 18116432. Y 16 with U and V 128 leaves 32768, which shifts to 0; Y 235 gives
// 255. The inputs must be byte values, or the sums can leave the clamp table.
void YuvToBgr(int y, int u, int v, uint8_t out[3]) {
  // Arithmetic shifts of signed values: they floor.
  out[0] = Clamp((y * 76309 + u * 132252 - 18116432) >> 16);
  out[1] = Clamp((y * 76309 - u * 25625 - v * 53281 + 8911792) >> 16);
  out[2] = Clamp((y * 76309 + v * 104595 - 14576336) >> 16);
}

uint32_t Rgb32PairToYuy2(uint32_t rgb0, uint32_t rgb1) {
  const int b0 = int(rgb0 & 0xFF), g0 = int((rgb0 >> 8) & 0xFF), r0 = int((rgb0 >> 16) & 0xFF);
  const int b1 = int(rgb1 & 0xFF), g1 = int((rgb1 >> 8) & 0xFF), r1 = int((rgb1 >> 16) & 0xFF);
  // 540672 is 16.5 in units of 1/32768: the luma offset of 16 plus a rounding half. White gives
  // 7716627 >> 15 = 235, black 16.
  const int y0 = (3208 * b0 + 16519 * g0 + 8414 * r0 + 540672) >> 15;
  const int y1 = (3208 * b1 + 16519 * g1 + 8414 * r1 + 540672) >> 15;
  // Chroma is taken from the sums of both pixels, so the two share one averaged U and V. Greys
  // cancel out: two white pixels make tb 0 and u 8421376 >> 16 = 128. Two pure blue pixels give Y
  // 41 and U 240.
  const int s = (y0 + y1 - 32) * 19077;
  const int tb = ((b0 + b1) * 16384 - s) >> 9;
  const int tr = ((r0 + r1) * 16384 - s) >> 9;
  int u = (tb * 507 + 8421376) >> 9;
  int v = (tr * 642 + 8421376) >> 9;
  if (u > 32767) u = 32767;
  if (v > 32767) v = 32767;
  u >>= 7;
  v >>= 7;
  return uint32_t(y0) | uint32_t(u) << 8 | uint32_t(y1) << 16 | uint32_t(v) << 24;
}

uint32_t SetYuyv(uint32_t macropixel, uint32_t rgb, int which) {
  const int y0 = int(macropixel & 0xFF), u = int((macropixel >> 8) & 0xFF);
  const int y1 = int((macropixel >> 16) & 0xFF), v = int(macropixel >> 24);
  uint8_t bgr[3];
  // which = 2 replaces pixel 1, so pixel 0 is decoded to be kept, otherwise pixel 1. Its chroma is
  // then averaged with that of the new colour, so the kept pixel can change tint too.
  YuvToBgr(which == 2 ? y0 : y1, u, v, bgr);
  const uint32_t kept = uint32_t(bgr[0]) | uint32_t(bgr[1]) << 8 | uint32_t(bgr[2]) << 16;
  return which == 2 ? Rgb32PairToYuy2(kept, rgb) : Rgb32PairToYuy2(rgb, kept);
}

namespace {

// 16 pixels of one packed row: their lumas, and (when u is not null) the
// eight U and eight V of their macropixels. SSE2; the results equal the
// byte loop's.
inline void SplitRow16(const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v, bool uyvy) {
  // In a little-endian 16-bit lane the low byte is luma for YUY2 and chroma for UYVY. The mask
  // takes the low byte, the shift the high one.
  const __m128i mask = _mm_set1_epi16(0x00FF);
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  __m128i ya, yb, ca, cb;
  if (uyvy) {
    ya = _mm_srli_epi16(a, 8), yb = _mm_srli_epi16(b, 8);
    ca = _mm_and_si128(a, mask), cb = _mm_and_si128(b, mask);
  } else {
    ya = _mm_and_si128(a, mask), yb = _mm_and_si128(b, mask);
    ca = _mm_srli_epi16(a, 8), cb = _mm_srli_epi16(b, 8);
  }
  // The lanes hold at most 255, so the saturating pack never alters a value.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm_packus_epi16(ya, yb));
  if (!u) return;
  const __m128i c = _mm_packus_epi16(ca, cb);  // U V U V ...
  const __m128i us = _mm_and_si128(c, mask), vs = _mm_srli_epi16(c, 8);
  const __m128i uv = _mm_packus_epi16(us, vs);  // 8 U then 8 V
  // Stores exactly 8 bytes to each chroma row, so the last step does not write past the row's end.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u), uv);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_srli_si128(uv, 8));
}

}  // namespace

void PackedToPlanar420(const uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int width, int height,
                       Packing packing) {
  // Width is expected to be even: the loops work on whole macropixels, and each chroma row is
  // width / 2 bytes long.
  const int pairs = width / 2;
  const size_t stride = size_t(width) * 2;
  const bool uyvy = packing == Packing::kUyvy;
  // Offsets of Y0, U, Y1, V inside a macropixel.
  const int oy0 = uyvy ? 1 : 0, ou = uyvy ? 0 : 1;
  const int oy1 = oy0 + 2, ov = ou + 2;
  // Eight macropixels go through SplitRow16 at a time and the byte loop takes the rest. Width 360
  // has 180 pairs: 176 by vector, 4 by bytes.
  const int vectorPairs = pairs / 8 * 8;
  for (int r = 0; 2 * r < height; ++r) {
    const uint8_t* even = packed + size_t(2 * r) * stride;
    uint8_t* ye = y + size_t(2 * r) * width;
    uint8_t* ur = u + size_t(r) * pairs;
    uint8_t* vr = v + size_t(r) * pairs;
    for (int i = 0; i < vectorPairs; i += 8) SplitRow16(even + 4 * i, ye + 2 * i, ur + i, vr + i, uyvy);
    for (int i = vectorPairs; i < pairs; ++i) {
      const uint8_t* m = even + 4 * i;
      ye[2 * i] = m[oy0];
      ye[2 * i + 1] = m[oy1];
      ur[i] = m[ou];
      vr[i] = m[ov];
    }
    // With an odd height the last even row has no partner. Height 5 stops here at r = 2, after row
    // 4 has given its luma and chroma.
    if (2 * r + 1 >= height) break;
    const uint8_t* odd = even + stride;
    uint8_t* yo = ye + width;
    // The null chroma pointers make SplitRow16 store luma only, so the chroma of odd rows is
    // dropped.
    for (int i = 0; i < vectorPairs; i += 8) SplitRow16(odd + 4 * i, yo + 2 * i, nullptr, nullptr, uyvy);
    for (int i = vectorPairs; i < pairs; ++i) {
      yo[2 * i] = odd[4 * i + oy0];
      yo[2 * i + 1] = odd[4 * i + oy1];
    }
  }
}

void PlanarToPacked422(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* packed, int width,
                       int height, Packing packing) {
  const int pairs = width / 2;
  const bool uyvy = packing == Packing::kUyvy;
  const int oy0 = uyvy ? 1 : 0, ou = uyvy ? 0 : 1;
  const int oy1 = oy0 + 2, ov = ou + 2;
  const int vectorPairs = pairs / 8 * 8;
  for (int row = 0; row < height; ++row) {
    const uint8_t* yr = y + size_t(row) * width;
    const uint8_t* ur = u + size_t(row / 2) * pairs;
    const uint8_t* vr = v + size_t(row / 2) * pairs;
    uint8_t* out = packed + size_t(row) * width * 2;
    for (int j = 0; j < vectorPairs; j += 8) {
      const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yr + 2 * j));
      // Loads only 8 chroma bytes, matching the 8 pairs of this step, so the read stays inside the
      // plane on its last row.
      const __m128i us = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ur + j));
      const __m128i vs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr + j));
      const __m128i uv = _mm_unpacklo_epi8(us, vs);  // U V U V ...
      // The first operand of the unpack lands in the lower byte of each pair, so swapping the
      // operands switches between YUY2 and UYVY.
      const __m128i lo = uyvy ? _mm_unpacklo_epi8(uv, ys) : _mm_unpacklo_epi8(ys, uv);
      const __m128i hi = uyvy ? _mm_unpackhi_epi8(uv, ys) : _mm_unpackhi_epi8(ys, uv);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j + 16), hi);
    }
    for (int j = vectorPairs; j < pairs; ++j) {
      uint8_t* m = out + 4 * j;
      m[oy0] = yr[2 * j];
      m[ou] = ur[j];
      m[oy1] = yr[2 * j + 1];
      m[ov] = vr[j];
    }
  }
}

void CopyStreaming128(void* dst, const void* src, size_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  // Or-ing the two addresses tests both at once. The source counts as well, because the loads
  // below also require alignment.
  const bool aligned = ((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 15) == 0;
  if (!aligned) {  // the streaming stores need 16-byte alignment
    CopyBlock64(dst, src, count);
    return;
  }
  size_t blocks = count / 128;
  for (; blocks > 0; --blocks, d += 128, s += 128) {
    const __m128i* in = reinterpret_cast<const __m128i*>(s);
    __m128i* out = reinterpret_cast<__m128i*>(d);
    const __m128i a0 = _mm_load_si128(in + 0), a1 = _mm_load_si128(in + 1);
    const __m128i a2 = _mm_load_si128(in + 2), a3 = _mm_load_si128(in + 3);
    const __m128i a4 = _mm_load_si128(in + 4), a5 = _mm_load_si128(in + 5);
    const __m128i a6 = _mm_load_si128(in + 6), a7 = _mm_load_si128(in + 7);
    _mm_stream_si128(out + 0, a0);
    _mm_stream_si128(out + 1, a1);
    _mm_stream_si128(out + 2, a2);
    _mm_stream_si128(out + 3, a3);
    _mm_stream_si128(out + 4, a4);
    _mm_stream_si128(out + 5, a5);
    _mm_stream_si128(out + 6, a6);
    _mm_stream_si128(out + 7, a7);
  }
  // Streaming stores are weakly ordered. The fence makes them visible before any later store, such
  // as a flag telling another thread that the frame is complete.
  _mm_sfence();
  // d and s already point past the whole blocks. A count of 300 streams 256 bytes and leaves 44
  // for here.
  CopyBytes(d, s, count % 128);
}

// Each block goes through a local array with memcpy, so the pointers may have any alignment. A
// count of 200 makes 3 blocks and 8 single bytes.
void CopyBlock64(void* dst, const void* src, size_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (size_t blocks = count / 64; blocks > 0; --blocks, d += 64, s += 64) {
    uint64_t w[8];
    std::memcpy(w, s, 64);
    std::memcpy(d, w, 64);
  }
  CopyBytes(d, s, count % 64);
}

void CopyBytes(void* dst, const void* src, size_t count) {
  auto* d = static_cast<volatile uint8_t*>(dst);  // a plain byte loop, not a library call
  const auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; ++i) d[i] = s[i];
}

CopyRoutine ChosenCopyRoutine() { return kChosen; }

// All three routines copy front to back, so dst must not start inside the source range. A count of
// 0 writes nothing.
void FastCopy(void* dst, const void* src, size_t count) {
  switch (kChosen) {
    case CopyRoutine::kStreaming128:
      CopyStreaming128(dst, src, count);
      break;
    case CopyRoutine::kBlock64:
      CopyBlock64(dst, src, count);
      break;
    case CopyRoutine::kBytes:
      CopyBytes(dst, src, count);
      break;
  }
}

}  // namespace pellux
