// The Y41P expansion, the 2:1 decimation, the copy and YUY2 black, byte by
// byte.

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "frame_pixels.h"

namespace grabon::test {
namespace {

TEST(FramePixels, Y41pGroupsExpandToYuy2ByTheTable) {
  // Two lines of 16 pixels: 2 groups of 12 bytes each, values 1.. so every
  // output byte names its source byte.
  const int width = 16, height = 2;
  std::vector<uint8_t> src(size_t(width) * 3 / 2 * height);
  std::iota(src.begin(), src.end(), uint8_t(1));
  std::vector<uint8_t> dst(Yuy2Bytes(width, height), 0);
  ExpandY41pToYuy2(src.data(), dst.data(), width, height);
  // Source group U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7 at indexes 0..11.
  const int kMap[16] = {1, 0, 3, 2, 5, 0, 7, 2, 8, 4, 9, 6, 10, 4, 11, 6};
  for (int line = 0; line < height; ++line) {
    for (int g = 0; g < 2; ++g) {
      for (int i = 0; i < 16; ++i) {
        const size_t out = size_t(line) * width * 2 + g * 16 + i;
        const size_t in = size_t(line) * 24 + g * 12 + kMap[i];
        EXPECT_EQ(dst[out], src[in]) << "line " << line << " group " << g << " byte " << i;
      }
    }
  }
}

TEST(FramePixels, DecimationTakesEvenLinesAndTheFirstPairsUAndTheSecondPairsV) {
  const int width = 8, height = 4;
  std::vector<uint8_t> src(Yuy2Bytes(width, height));
  std::iota(src.begin(), src.end(), uint8_t(0));
  std::vector<uint8_t> dst(Yuy2Bytes(width / 2, height / 2), 0xEE);
  DecimateYuy2(src.data(), dst.data(), width, height);
  // Line 0 bytes 0..15, line 2 bytes 32..47; from each 8-byte group
  // Y0 U Y1 V Y2 U Y3 V the bytes 0, 1, 4, 7.
  const std::vector<uint8_t> expected = {0, 1, 4, 7, 8, 9, 12, 15, 32, 33, 36, 39, 40, 41, 44, 47};
  EXPECT_EQ(dst, expected);
}

TEST(FramePixels, BlackIsSixteenAndOneTwentyEightAlternating) {
  std::vector<uint8_t> frame(Yuy2Bytes(6, 2), 0x55);
  FillYuy2Black(frame.data(), 6, 2);
  for (size_t i = 0; i < frame.size(); ++i) EXPECT_EQ(frame[i], i % 2 ? 128 : 16);
}

TEST(FramePixels, CopyMovesExactlyTheFrame) {
  const int width = 6, height = 3;  // 36 bytes: not a multiple of 8
  std::vector<uint8_t> src(Yuy2Bytes(width, height));
  std::iota(src.begin(), src.end(), uint8_t(3));
  std::vector<uint8_t> dst(src.size() + 4, 0xAB);
  CopyYuy2(src.data(), dst.data(), width, height);
  EXPECT_TRUE(std::equal(src.begin(), src.end(), dst.begin()));
  for (size_t i = src.size(); i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xAB);
}

}  // namespace
}  // namespace grabon::test
