// The resizer bit-exact against the reference written from its formulas,
// known table values, and the shortcuts.

#include "frame_resizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Pellux.h"
#include "resize_reference.h"
#include "test_frames.h"

namespace pellux::test {
namespace {

// Checks FrameResizer in three ways: whole frames against RefResize, single table entries and
// pixels against numbers worked out by hand, and properties such as staying between neighbouring
// samples. RunResize is the shared step: it gives the resizer a buffer of two bytes per pixel
// filled with 0xCD, then cuts it to the planar size when needed so that sizes match the reference.
// The last tests compare the vector row blend with the scalar one and drive the exported calls
// through init, use and release.
std::vector<uint8_t> RunResize(FrameResizer& r, const std::vector<uint8_t>& src) {
  std::vector<uint8_t> out(size_t(r.dstWidth()) * r.dstHeight() * 2, 0xCD);
  r.Resize(src.data(), out.data());
  if (!r.packed()) out.resize(size_t(r.dstWidth()) * r.dstHeight() * 3 / 2);
  return out;
}

// One size pair with the shortcut it must select: 1 for halving both directions, 2 for halving the
// width alone, 0 for the general path.
struct SizeCase {
  int sw, sh, dw, dh;
  bool packed;
  int shortcut;
};

class ResizeAgainstReference : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ResizeAgainstReference, EveryByteEqualsTheFormulas) {
  const SizeCase c = GetParam();
  auto r = FrameResizer::Make(c.sw, c.sh, c.dw, c.dh, c.packed);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Shortcut(), c.shortcut);
  // The same resizer handles both frames, so anything left over from the first would show up in
  // the second.
  for (unsigned seed : {1u, 2u}) {
    const auto src = c.packed ? test::PatternFrame(c.sw, c.sh, seed) : test::PatternPlanar(c.sw, c.sh, seed);
    const auto got = RunResize(*r, src);
    const auto want = test::RefResize(src, c.sw, c.sh, c.dw, c.dh, c.packed);
    ASSERT_EQ(got.size(), want.size());
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      // The post-increment records only the first mismatch while still counting them all.
      if (got[i] != want[i] && bad++ == 0) first = i;
    }
    EXPECT_EQ(bad, 0u) << "first at byte " << first << ": " << int(got[first]) << " vs " << int(want[first]);
  }
}

// The cases sit on both sides of the shortcut conditions. 600x400 to 300x200 halves both
// directions but is narrower than 640, 704x576 to 704x288 halves only the height, and planar
// 704x576 to 352x288 halves both, yet all three expect 0.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ResizeAgainstReference,
    ::testing::Values(SizeCase{704, 576, 352, 288, true, 1}, SizeCase{640, 480, 320, 240, true, 1},
                      SizeCase{704, 288, 352, 288, true, 2}, SizeCase{704, 240, 352, 240, true, 2},
                      SizeCase{352, 288, 352, 288, true, 0}, SizeCase{352, 288, 704, 576, true, 0},
                      SizeCase{720, 576, 352, 288, true, 0}, SizeCase{704, 576, 704, 288, true, 0},
                      SizeCase{160, 120, 96, 64, true, 0}, SizeCase{1024, 768, 2048, 1100, true, 0},
                      SizeCase{178, 122, 1000, 998, true, 0}, SizeCase{600, 400, 300, 200, true, 0},
                      SizeCase{320, 240, 640, 480, false, 0}, SizeCase{352, 288, 352, 288, false, 0},
                      SizeCase{704, 576, 352, 288, false, 0}, SizeCase{160, 120, 2048, 1100, false, 0},
                      SizeCase{1024, 768, 96, 64, false, 0}, SizeCase{352, 240, 352, 480, false, 0},
                      SizeCase{166, 130, 250, 330, false, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& info) {
      // Test names may hold only letters, digits and underscores and must be unique, so the name
      // is built from the format and all four sizes.
      const SizeCase& c = info.param;
      return std::string(c.packed ? "Yuy2_" : "Planar_") + std::to_string(c.sw) + "x" + std::to_string(c.sh) + "_to_" +
             std::to_string(c.dw) + "x" + std::to_string(c.dh);
    });

// Spells out the bytes without using the reference. Four source pixels, 8 bytes, make one output
// pair: luma at 0 and 4, U at 1 from the first pair, V at 7 from the second.
TEST(Resizer, HalvingShortcutPicksTheBytesOfEvenRows) {
  auto r = FrameResizer::Make(704, 576, 352, 288, true);
  const auto src = test::PatternFrame(704, 576, 9);
  const auto out = RunResize(*r, src);
  for (int row = 0; row < 288; ++row) {
    const uint8_t* s = &src[size_t(2 * row) * 704 * 2];
    for (int j = 0; j < 176; ++j) {
      const uint8_t* o = &out[(size_t(row) * 352 + 2 * j) * 2];
      ASSERT_EQ(o[0], s[8 * j]);
      ASSERT_EQ(o[1], s[8 * j + 1]);
      ASSERT_EQ(o[2], s[8 * j + 4]);
      ASSERT_EQ(o[3], s[8 * j + 7]);
    }
  }
}

TEST(Resizer, WarpedTablesHoldKnownValues) {
  auto r = FrameResizer::Make(352, 288, 352, 288, true);
  int index = 0, weight = 0;
  // Each entry is output pixel, source index and weight of the right neighbour. Pixel 88 lies at
  // 97 * 256 + 220 = 25052, left of 88 * 256 by no simple ratio, because columns are warped even
  // when the size does not change.
  const int pixels[][3] = {{1, 1, 76}, {88, 97, 220}, {176, 175, 236}, {351, 351, 0}};
  for (const auto& p : pixels) {
    r->PixelTap(p[0], &index, &weight);
    EXPECT_EQ(index, p[1]) << "pixel " << p[0];
    EXPECT_EQ(weight, p[2]) << "pixel " << p[0];
  }
  EXPECT_EQ(r->rowIndex()[1], 0);
  EXPECT_EQ(r->rowWeight()[1], 230);
  EXPECT_EQ(r->rowIndex()[72], 69);
  EXPECT_EQ(r->rowWeight()[72], 80);
  EXPECT_EQ(r->rowIndex()[287], 287);
  EXPECT_EQ(r->rowWeight()[287], 0);
  // The spare record closes the table.
  EXPECT_EQ(r->records().size(), 177u);
  EXPECT_EQ(r->records().back().index0, 2 * 352 - 2);
  // Weight pairs sum to 256; the chroma fraction follows the macropixel rule.
  for (int p = 0; p < 176; ++p) {
    const PairRecord& rec = r->records()[size_t(p)];
    EXPECT_EQ(rec.a0 + rec.b0, 256);
    EXPECT_EQ(rec.ca0 + rec.cb0, 256);
    // Up to 350 the left pixel still has a right neighbour in the 352-pixel row, which the
    // fraction rule depends on.
    if (rec.index0 <= 350) {
      EXPECT_EQ(rec.cb0, (rec.index0 & 1 ? 128 : 0) + (rec.b0 >> 1));
    }
  }
}

// The step lies between columns 97 and 98, exactly the two that pixel 88 mixes: (0 * 36 + 200 *
// 220 + 128) >> 8 = 172. All rows are alike, so the vertical blend changes nothing.
TEST(Resizer, StepPictureGivesPixel88Of172) {
  std::vector<uint8_t> src(352 * 288 * 2);
  for (int y = 0; y < 288; ++y) {
    for (int x = 0; x < 352; ++x) {
      src[(size_t(y) * 352 + x) * 2] = x <= 97 ? 0 : 200;
      src[(size_t(y) * 352 + x) * 2 + 1] = 128;
    }
  }
  auto r = FrameResizer::Make(352, 288, 352, 288, true);
  const auto out = RunResize(*r, src);
  EXPECT_EQ(out[88 * 2], 172);
  // First and last columns equal the source's.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[351 * 2], 200);
}

// Weights that are not negative and sum to 256 cannot leave the range of the four samples they
// mix. The loop covers the Y plane, which comes first in the output.
TEST(Resizer, PlanarEnlargementStaysBetweenNeighbours) {
  const int sw = 320, sh = 240, dw = 640, dh = 480;
  auto r = FrameResizer::Make(sw, sh, dw, dh, false);
  const auto src = test::PatternPlanar(sw, sh, 5);
  const auto out = RunResize(*r, src);
  for (int y = 0; y < dh; ++y) {
    const int p = test::RefPosition(y, dh, sh, 1.0);
    const int a = p >> 8, b = std::min(a + 1, sh - 1);
    for (int x = 0; x < dw; ++x) {
      int index = 0, weight = 0;
      r->PixelTap(x, &index, &weight);
      const int i1 = std::min(index + 1, sw - 1);
      const int vals[4] = {src[size_t(a) * sw + index], src[size_t(a) * sw + i1], src[size_t(b) * sw + index],
                           src[size_t(b) * sw + i1]};
      const int lo = *std::min_element(vals, vals + 4), hi = *std::max_element(vals, vals + 4);
      const int v = out[size_t(y) * dw + x];
      ASSERT_GE(v, lo) << x << "," << y;
      ASSERT_LE(v, hi) << x << "," << y;
    }
  }
  // The chroma rows start inside the plane: position 0, not -32.
  EXPECT_EQ(r->chromaRowIndex()[0], 0);
  EXPECT_EQ(r->chromaRowWeight()[0], 0);
}

TEST(Resizer, LastOutputRowReadsOnlyTheLastSourceRow) {
  auto r = FrameResizer::Make(352, 288, 352, 200, true);
  auto src = test::PatternFrame(352, 288, 4);
  const auto before = RunResize(*r, src);
  // Changing every row but the last leaves the last output row as it was.
  for (size_t i = 0; i < size_t(287) * 352 * 2; ++i) src[i] = uint8_t(src[i] ^ 0x5A);
  const auto after = RunResize(*r, src);
  const size_t last = size_t(199) * 352 * 2;
  EXPECT_TRUE(std::equal(before.begin() + last, before.end(), after.begin() + last));
}

TEST(Resizer, VectorBlendEqualsScalarOnEveryByte) {
  std::mt19937 rng(11);
  for (int count : {1, 15, 16, 17, 100, 1408, 2048}) {
    // The 16 spare bytes of 0xAB catch writes past the row. Comparing whole vectors covers them,
    // and the separate check on byte count catches the case where both versions overrun alike.
    std::vector<uint8_t> a(count), b(count), v(count + 16, 0xAB), s(count + 16, 0xAB);
    for (int g : {0, 1, 77, 128, 200, 255}) {
      for (int i = 0; i < count; ++i) a[i] = uint8_t(rng()), b[i] = uint8_t(rng());
      // Two bytes of 255 give the largest sum, 255 * 256 + 128 = 65408 in the reference formula.
      // That exceeds the signed 16-bit range but fits the unsigned one.
      a[0] = 255, b[0] = 255;
      BlendRows(a.data(), b.data(), v.data(), count, g);
      BlendRowsScalar(a.data(), b.data(), s.data(), count, g);
      ASSERT_EQ(v, s) << count << " " << g;
      EXPECT_EQ(v[size_t(count)], 0xAB);  // nothing written past the row
    }
  }
}

// Follows a channel from init to release. The caller supplies a pointer rather than a buffer, and
// the call sets it to the picture.
TEST(Resizer, ExportsResizeAndRefuse) {
  const int ch = 5;
  ASSERT_EQ(ZR_InitVideoResizer(ch, 704, 576, 352, 288, 1), 0);
  const auto src = test::PatternFrame(704, 576, 2);
  uint8_t* out = nullptr;
  ASSERT_EQ(ZR_PutFrameVideoResize(ch, src.data(), &out, 704, 576, 352, 288, 1, 4096), 0);
  ASSERT_NE(out, nullptr);
  const auto want = test::RefResize(src, 704, 576, 352, 288, true);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), out));
  // A marker address that is compared but never read. With 4095 as the last argument the call
  // still returns 0 yet leaves the pointer alone, so a result of 0 does not by itself mean a
  // picture was delivered.
  uint8_t* untouched = reinterpret_cast<uint8_t*>(0x1234);
  EXPECT_EQ(ZR_PutFrameVideoResize(ch, src.data(), &untouched, 704, 576, 352, 288, 1, 4095), 0);
  EXPECT_EQ(untouched, reinterpret_cast<uint8_t*>(0x1234));
  EXPECT_EQ(ZR_PutFrameVideoResize(ch, src.data(), &out, 704, 480, 352, 288, 1, 4096), -1);  // other height
  EXPECT_EQ(ZR_PutFrameVideoResize(ch, src.data(), &out, 704, 576, 352, 288, 0, 4096), -1);  // other mode
  EXPECT_EQ(ZR_PutFrameVideoResize(ch, nullptr, &out, 704, 576, 352, 288, 1, 4096), -1);
  EXPECT_EQ(ZR_ReleaseVideoResizer(ch), 0);
  // After the release, the same arguments that worked before are refused.
  EXPECT_EQ(ZR_PutFrameVideoResize(ch, src.data(), &out, 704, 576, 352, 288, 1, 4096), -1);
}

}  // namespace
}  // namespace pellux::test
