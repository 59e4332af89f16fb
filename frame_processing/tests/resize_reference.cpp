// Reference resizer: the formulas one output sample at a time.

#include "resize_reference.h"

#include <algorithm>

namespace pellux::test {

// Computes the expected output of a resize sample by sample, for comparison with the resizer under
// test. RefPosition maps an output index to a source position in 1/256 steps, LumaTap splits that
// into an index and two weights, and Blend mixes two rows. RefResize sends YUY2 frames to Packed,
// which copies bytes for two halving cases and otherwise blends with warped positions. Planar
// frames go through Plane three times, with unwarped positions.
int RefPosition(int i, int m, int n, double warp) {
  if (warp == 1.0) return int((long long)i * (n - 1) * 256 / (m - 1));
  double x = (double(i) / double(m - 1) - 0.5) * 2;
  double d = 2 - warp;
  // The ends x = -1 and x = 1 stay at 0 and 1 whatever the warp. With m = n = 352 and warp 1.15, i
  // = 1 gives 332, which is index 1 and weight 76. A warp above 1 takes smaller steps in the
  // middle than at the ends.
  double f = 0.5 + 0.5 * (d * x + (1 - d) * x * x * x);
  return int(f * (n - 1) * 256);
}

namespace {

struct Tap {
  int index, a, b;
};

// Index and luma weights of output pixel i (clamped at the right edge).
Tap LumaTap(int i, int dw, int sw, double warp) {
  const int p = RefPosition(i, dw, sw, warp);
  Tap t{p >> 8, 256 - (p & 255), p & 255};
  // The last source pixel has no right neighbour, so it gets the full weight of 256.
  if (t.index > sw - 2) t = Tap{sw - 1, 256, 0};
  return t;
}

// The weights sum to 256 and 128 rounds to nearest, so the result stays between a and b: Blend(0,
// 200, 220) is 44128 >> 8 = 172.
int Blend(int a, int b, int g) { return (a * (256 - g) + b * g + 128) >> 8; }

std::vector<uint8_t> Packed(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<uint8_t> out(size_t(dw) * dh * 2);
  const bool s1 = sw >= 640 && sh >= 480 && sw == 2 * dw && sh == 2 * dh;
  const bool s2 = !s1 && sh < 300 && sw >= 640 && sw == 2 * dw && sh == dh;
  if (s1 || s2) {
    // Nothing is blended here. Each output pair spans two source pairs: it takes the first luma of
    // both, U from the first and V from the second.
    for (int r = 0; r < dh; ++r) {
      const uint8_t* row = &src[size_t(s1 ? 2 * r : r) * sw * 2];
      for (int j = 0; j < dw / 2; ++j) {
        uint8_t* o = &out[(size_t(r) * dw + 2 * j) * 2];
        o[0] = row[4 * (2 * j) + 0];
        o[1] = row[4 * (2 * j) + 1];
        o[2] = row[4 * (2 * j + 1) + 0];
        o[3] = row[4 * (2 * j + 1) + 3];
      }
    }
    return out;
  }
  for (int i = 0; i < dh; ++i) {
    const int p = RefPosition(i, dh, sh, 0.95);
    const int a = p >> 8, g = p & 255;
    // The last output row lands on the last source row, where a + 1 would be outside the frame.
    const int b = i == dh - 1 ? a : a + 1;
    const uint8_t* ra = &src[size_t(a) * sw * 2];
    const uint8_t* rb = &src[size_t(b) * sw * 2];
    auto yv = [&](int k) {
      k = std::min(k, sw - 1);
      return Blend(ra[2 * k], rb[2 * k], g);
    };
    auto cv = [&](int k) {  // the chroma byte after pixel k
      // Stepping back to a k of the same parity keeps U with U and V with V.
      if (k >= sw) k = (k & 1) ? sw - 1 : sw - 2;
      return Blend(ra[2 * k + 1], rb[2 * k + 1], g);
    };
    for (int n = 0; n < dw / 2; ++n) {
      const Tap t0 = LumaTap(2 * n, dw, sw, 1.15);
      const Tap t1 = LumaTap(2 * n + 1, dw, sw, 1.15);
      const int p0 = RefPosition(2 * n, dw, sw, 1.15);
      int ca0 = 256, cb0 = 0;
      if (t0.index <= sw - 2) {  // not clamped
        // Chroma advances one sample per two pixels, so its position is half the luma position.
        // Pixel 97 with weight 220 is 25052 / 2 = 12526, which is pair 48 with fraction 238 = 128
        // + 110.
        const int f = (t0.index % 2 == 1 ? 128 : 0) + ((p0 & 255) >> 1);
        ca0 = 256 - f, cb0 = f;
      }
      int ca1 = ca0, cb1 = cb0;
      // V shares the pair's first position and weights with U, except when the second pixel is
      // clamped.
      if (RefPosition(2 * n + 1, dw, sw, 1.15) >> 8 > sw - 2) ca1 = 256, cb1 = 0;
      const int m = t0.index >> 1;
      uint8_t* o = &out[(size_t(i) * dw + 2 * n) * 2];
      o[0] = uint8_t((yv(t0.index) * t0.a + yv(t0.index + 1) * t0.b + 128) >> 8);
      o[1] = uint8_t((cv(2 * m) * ca0 + cv(2 * m + 2) * cb0 + 128) >> 8);
      o[2] = uint8_t((yv(t1.index) * t1.a + yv(t1.index + 1) * t1.b + 128) >> 8);
      o[3] = uint8_t((cv(2 * m + 1) * ca1 + cv(2 * m + 3) * cb1 + 128) >> 8);
    }
  }
  return out;
}

void Plane(const uint8_t* src, int pw, int ph, uint8_t* dst, int ow, int oh, int sw, int sh, int dw, int dh,
           bool chroma) {
  for (int j = 0; j < oh; ++j) {
    int p;
    if (chroma) {
      // The first row can come out negative: 240 to 480 rows gives 0.25 * 239 * 256 / 479 - 64,
      // about -32, which the clamp turns into 0.
      p = int((j + 0.25) * (sh - 1) * 256 / (dh - 1) - 64);
      p = std::clamp(p, 0, (ph - 1) * 256);
    } else {
      p = RefPosition(j, dh, sh, 1.0);
    }
    const int a = p >> 8, g = p & 255;
    const int b = j == oh - 1 ? a : std::min(a + 1, ph - 1);
    for (int x = 0; x < ow; ++x) {
      // Chroma columns use the full luma widths too, so the step is the same as for luma. Only the
      // reads are limited to the plane's width.
      const Tap t = LumaTap(x, dw, sw, 1.0);
      auto r = [&](int k) {
        k = std::min(k, pw - 1);
        return Blend(src[size_t(a) * pw + k], src[size_t(b) * pw + k], g);
      };
      const int v = (r(t.index) * t.a + r(t.index + 1) * t.b + 128) >> 8;
      dst[size_t(j) * ow + x] = uint8_t(std::clamp(v, 0, 255));
    }
  }
}

}  // namespace

// The planes lie one after another as Y, U and V. Even sizes are needed for the two quarter planes
// to fill the frame exactly.
std::vector<uint8_t> RefResize(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, bool packed) {
  if (packed) return Packed(src, sw, sh, dw, dh);
  std::vector<uint8_t> out(size_t(dw) * dh * 3 / 2);
  const uint8_t* su = src.data() + size_t(sw) * sh;
  const uint8_t* sv = su + size_t(sw / 2) * (sh / 2);
  uint8_t* du = out.data() + size_t(dw) * dh;
  uint8_t* dv = du + size_t(dw / 2) * (dh / 2);
  Plane(src.data(), sw, sh, out.data(), dw, dh, sw, sh, dw, dh, false);
  Plane(su, sw / 2, sh / 2, du, dw / 2, dh / 2, sw, sh, dw, dh, true);
  Plane(sv, sw / 2, sh / 2, dv, dw / 2, dh / 2, sw, sh, dw, dh, true);
  return out;
}

}  // namespace pellux::test
