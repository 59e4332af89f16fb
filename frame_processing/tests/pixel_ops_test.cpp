// Conversions, repacking and the fast copies.

#include "pixel_ops.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Pellux.h"
#include "test_frames.h"

namespace pellux::test {
namespace {

// Lowest byte first, which is the order in memory on a little-endian machine: Y0, U, Y1, V.
std::vector<int> Bytes(uint32_t m) { return {int(m & 255), int((m >> 8) & 255), int((m >> 16) & 255), int(m >> 24)}; }

TEST(Conversions, PairsGiveStudioRangeMacropixels) {
  struct Case {
    uint32_t rgb0, rgb1;
    std::vector<int> want;
  };
  // Full-range RGB maps to luma 16 to 235. For grey 192 the luma weights are 3208 + 16519 + 8414 =
  // 28141, and (28141 x 192 + 540672) >> 15 = 181.
  const Case cases[] = {
      {0xFFFFFF, 0xFFFFFF, {235, 128, 235, 128}},  // white
      {0xFF0000, 0xFF0000, {81, 91, 81, 240}},     // red
      {0x000000, 0x000000, {16, 128, 16, 128}},    // black
      {0xC0C0C0, 0xC0C0C0, {181, 128, 181, 128}},  // grey 192
  };
  for (const Case& c : cases) {
    const uint32_t rgb[2] = {c.rgb0, c.rgb1};
    uint32_t out = 0;
    ZR_RGB32toYUY2(rgb, &out);
    EXPECT_EQ(Bytes(out), c.want) << std::hex << c.rgb0;
  }
}

TEST(Conversions, SetYuyvSecondPixelRed) {
  uint32_t m = 100 | 128u << 8 | 100u << 16 | 128u << 24;
  ZR_SetYuyv(&m, 0xFF0000, 2);
  // The first luma stays 100 and the second becomes red's 81. The shared chroma ends halfway
  // between neutral and red: (128 + 91) / 2 = 109 and (128 + 240) / 2 = 184.
  EXPECT_EQ(Bytes(m), (std::vector<int>{100, 109, 81, 184}));
}

TEST(Conversions, SetYuyvFirstPixelKeepsTheSecond) {
  uint32_t m = 100 | 128u << 8 | 100u << 16 | 128u << 24;
  ZR_SetYuyv(&m, 0xFF0000, 1);
  EXPECT_EQ(int(m & 255), 81);
  // Only the luma of the other pixel is kept; the chroma is shared, so it changes for both.
  EXPECT_EQ(int((m >> 16) & 255), 100);
  // Any value other than 2 sets the first pixel.
  uint32_t n = 100 | 128u << 8 | 100u << 16 | 128u << 24;
  ZR_SetYuyv(&n, 0xFF0000, 7);
  EXPECT_EQ(n, m);
}

TEST(Conversions, SetYuyvOnNeutralGreyKeepsTheOtherLumaWithinOne) {
  for (int y = 16; y <= 235; ++y) {
    uint32_t m = uint32_t(y) | 128u << 8 | uint32_t(y) << 16 | 128u << 24;
    ZR_SetYuyv(&m, 0x808080, 2);
    EXPECT_NEAR(int(m & 255), y, 1) << y;
    // The new pixel's luma is the same for each y: 28141 x 128 + 540672, shifted right by 15, is
    // 126.
    EXPECT_EQ(int((m >> 16) & 255), (3208 * 128 + 16519 * 128 + 8414 * 128 + 540672) >> 15);
  }
}

TEST(Conversions, YuvToBgrFormulasAndClamps) {
  uint8_t bgr[3];
  YuvToBgr(235, 128, 128, bgr);
  EXPECT_EQ(std::vector<int>(bgr, bgr + 3), (std::vector<int>{255, 255, 255}));
  YuvToBgr(16, 128, 128, bgr);
  EXPECT_EQ(std::vector<int>(bgr, bgr + 3), (std::vector<int>{0, 0, 0}));
  // B and R reach -277 and clamp to 0 inside the table; G's formula gives
  // 8911792 >> 16 = 135 there.
  YuvToBgr(0, 0, 0, bgr);
  EXPECT_EQ(std::vector<int>(bgr, bgr + 3), (std::vector<int>{0, 135, 0}));
  YuvToBgr(255, 255, 255, bgr);
  // Blue's sum is 35066623, which is 535 after the shift, so this reaches the upper clamp.
  EXPECT_EQ(bgr[0], 255);
  // Every input against the formulas with a plain clamp.
  auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  // Steps of 3, 5 and 7 keep the run short, about 165,000 triples, and still take in both ends of
  // y and u.
  for (int y = 0; y < 256; y += 3) {
    for (int u = 0; u < 256; u += 5) {
      for (int v = 0; v < 256; v += 7) {
        YuvToBgr(y, u, v, bgr);
        ASSERT_EQ(bgr[0], clamp((y * 76309 + u * 132252 - 18116432) >> 16));
        ASSERT_EQ(bgr[1], clamp((y * 76309 - u * 25625 - v * 53281 + 8911792) >> 16));
        ASSERT_EQ(bgr[2], clamp((y * 76309 + v * 104595 - 14576336) >> 16));
      }
    }
  }
}

TEST(Conversions, ClampTableIsARealClamp) {
  for (int i = kClampMin; i <= kClampMax; ++i) EXPECT_EQ(Clamp(i), i < 0 ? 0 : i > 255 ? 255 : i) << i;
}

TEST(Repack, RoundTripKeepsLumaAndSharesEvenRowChroma) {
  for (Packing order : {Packing::kYuy2, Packing::kUyvy}) {
   // Widths 70 and 362 are no multiples of 16, so they also cover the pixels left over by code
   // that works in larger blocks; 2 is a single macropixel.
   for (int w : {2, 64, 70, 362, 704}) {
    const int h = 10;
    const auto frame = test::PatternFrame(w, h, 3);
    std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4), back(frame.size());
    PackedToPlanar420(frame.data(), y.data(), u.data(), v.data(), w, h, order);
    // The planes, byte by byte.
    const int oy = order == Packing::kUyvy ? 1 : 0, ou = order == Packing::kUyvy ? 0 : 1;
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w; ++x) {
        // (x & ~1) * 2 is the start of the macropixel and (x & 1) * 2 steps to its second luma: x
        // = 5 reads byte 10 + oy.
        ASSERT_EQ(y[size_t(r) * w + x], frame[size_t(r) * w * 2 + (x & ~1) * 2 + oy + (x & 1) * 2]) << w;
      }
    }
    for (int r = 0; r < h / 2; ++r) {
      for (int i = 0; i < w / 2; ++i) {
        // Chroma comes from the even row of each pair and the odd row's is dropped, with no
        // averaging. Unpacking therefore gives row 3 the chroma of row 2.
        ASSERT_EQ(u[size_t(r) * w / 2 + i], frame[size_t(2 * r) * w * 2 + 4 * i + ou]) << w;
        ASSERT_EQ(v[size_t(r) * w / 2 + i], frame[size_t(2 * r) * w * 2 + 4 * i + ou + 2]) << w;
      }
    }
    PlanarToPacked422(y.data(), u.data(), v.data(), back.data(), w, h, order);
    const int yo = order == Packing::kUyvy ? 1 : 0, co = 1 - yo;
    for (int r = 0; r < h; ++r) {
      for (int b = 0; b < w * 2; ++b) {
        const size_t i = size_t(r) * w * 2 + b;
        if ((b & 1) == yo) {
          ASSERT_EQ(back[i], frame[i]) << r << "," << b;  // luma exact
        } else {
          ASSERT_EQ(back[i], frame[size_t(r & ~1) * w * 2 + b]) << r << "," << b;  // chroma of the even row
        }
      }
    }
    (void)co;
   }
  }
}

TEST(Repack, UyvyReadsUThenY0ThenVThenY1) {
  const uint8_t frame[8] = {10, 20, 30, 40, 50, 60, 70, 80};  // 2 x 2, one macropixel a row
  uint8_t y[4], u[1], v[1];
  PackedToPlanar420(frame, y, u, v, 2, 2, Packing::kUyvy);
  EXPECT_EQ(std::vector<int>(y, y + 4), (std::vector<int>{20, 40, 60, 80}));
  // Row 1 holds 50 and 70 as its chroma; neither may influence the planes.
  EXPECT_EQ(u[0], 10);
  EXPECT_EQ(v[0], 30);
}

TEST(FastCopy, EveryRoutineCopiesExactlyTheCount) {
  alignas(16) static uint8_t src[1200];
  alignas(16) static uint8_t dst[1200];
  for (int i = 0; i < 1200; ++i) src[i] = uint8_t(i * 7 + 1);
  using Fn = void (*)(void*, const void*, size_t);
  const Fn routines[] = {CopyStreaming128, CopyBlock64, CopyBytes, FastCopy};
  for (Fn fn : routines) {
    // Counts just below and at 64 and 128 test the change from whole blocks to the remaining
    // bytes, and 0 must write nothing. Offset 3 makes both pointers unaligned.
    for (size_t count : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(127), size_t(128), size_t(1000)}) {
      for (size_t offset : {size_t(0), size_t(16), size_t(3)}) {
        // The filler shows any byte written before or after the range. The largest case ends at
        // 1016, which leaves room to notice an overrun within the 1200 bytes.
        std::memset(dst, 0xEE, sizeof(dst));
        fn(dst + offset, src + offset, count);
        for (size_t i = 0; i < sizeof(dst); ++i) {
          const bool inside = i >= offset && i < offset + count;
          ASSERT_EQ(dst[i], inside ? src[i] : 0xEE) << count << " " << offset << " " << i;
        }
      }
    }
  }
  EXPECT_EQ(ChosenCopyRoutine(), CopyRoutine::kStreaming128);  // every x86-64 has SSE2
}

}  // namespace
}  // namespace pellux::test
