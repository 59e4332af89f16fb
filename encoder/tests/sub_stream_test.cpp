/*
 * Checks how a sub stream request becomes stored settings, which main frames the sub stream takes
 * and how its picture is shrunk. ApplySubStreamRequest merges the request into earlier settings,
 * using the main stream's rate and key interval; the divisor it returns is the kind SubFrameDue
 * reads, and its key interval and rate feed KeyPeriod. The functions are called directly, with no
 * encoder or ring.
 */
#include "sub_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "channel_encoder.h"

namespace encoril::test {
namespace {

TEST(SubStreamSetup, DerivesDivisorRateAndKeyInterval) {
  struct Case {
    int f, K;
    SubStreamRequest request;
    // Divisor 75 means three frames in four: a rate of 25 gives 18 and a K of 50 gives 37, both
    // rounded down. In the rows with divisor 1 or 2 the key interval also comes from K, as in 50 /
    // 2 = 25, while the row with divisor 5 keeps the request's own 40.
    int divisor, rate, key;
  } cases[] = {
      {25, 50, {2, 12, 6, 160, 50}, 2, 12, 25},
      {25, 50, {0, 15, 6, 160, 50}, 75, 18, 37},
      {25, 50, {0, 5, 6, 160, 40}, 5, 5, 40},
      {12, 24, {0, 10, 6, 160, 50}, 1, 12, 24},
      {25, 50, {30, 12, 6, 160, 50}, 75, 18, 37},
      {25, 50, {0, 25, 6, 160, 50}, 1, 25, 50},
      // A key interval of 0 counts as 4 x frame rate.
      {25, 0, {2, 12, 6, 160, 50}, 2, 12, 50},
  };
  for (const Case& c : cases) {
    SubStreamSettings s = ApplySubStreamRequest(SubStreamSettings{}, c.request, c.f, c.K);
    EXPECT_EQ(s.divisor, c.divisor) << c.f << " " << c.request.divisor << " " << c.request.frame_rate;
    EXPECT_EQ(s.frame_rate, c.rate) << c.f << " " << c.request.divisor << " " << c.request.frame_rate;
    EXPECT_EQ(s.key_interval, c.key) << c.f << " " << c.request.divisor << " " << c.request.frame_rate;
  }
}

TEST(SubStreamSetup, OutOfRangeQuantiserAndBitRateKeepTheStoredOnes) {
  SubStreamSettings s = ApplySubStreamRequest(SubStreamSettings{}, {2, 12, 4, 700, 50}, 25, 50);
  EXPECT_EQ(s.quantiser, 6);
  EXPECT_EQ(s.bitrate_kbps, 160);
  // Builds on the result above, so a refusal of 31 or 24 would show as the old 6 or 160.
  s = ApplySubStreamRequest(s, {2, 12, 31, 24, 50}, 25, 50);
  EXPECT_EQ(s.quantiser, 31);
  EXPECT_EQ(s.bitrate_kbps, 24);
}

TEST(SubStreamSetup, NoRateAndNoDivisorNeverDivides) {
  const SubStreamSettings before;
  SubStreamSettings s = ApplySubStreamRequest(before, {0, 0, 6, 160, 50}, 25, 50);
  // With neither a divisor nor a rate above zero there is nothing to derive from, so the stored
  // divisor stays.
  EXPECT_EQ(s.divisor, before.divisor);
  s = ApplySubStreamRequest(before, {-3, -1, 6, 160, 50}, 25, 50);
  EXPECT_EQ(s.divisor, before.divisor);
}

TEST(SubStreamSetup, KeyIntervalOfZeroIsFourTimesTheRateWhereItDivides) {
  // The host's sub key interval is kept as given; the key schedule reads 0
  // or below as 4 x the sub frame rate.
  const SubStreamSettings s = ApplySubStreamRequest(SubStreamSettings{}, {0, 5, 6, 160, 0}, 25, 50);
  EXPECT_EQ(s.divisor, 5);
  EXPECT_EQ(s.frame_rate, 5);
  EXPECT_EQ(s.key_interval, 0);
  EXPECT_EQ(KeyPeriod(s.key_interval, s.frame_rate), 20);
  struct Case {
    // A positive interval is used as it is, even at rate 0. Otherwise the period is 4 x the rate,
    // and a rate of 0 or below counts as 25, which gives 100.
    int key_interval, frame_rate, period;
  } cases[] = {{25, 25, 25}, {0, 25, 100}, {-1, 12, 48}, {0, 0, 100}, {0, -5, 100}, {7, 0, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(KeyPeriod(c.key_interval, c.frame_rate), c.period) << c.key_interval << " " << c.frame_rate;
  }
}

TEST(SubStreamFrames, DueFramesByDivisor) {
  std::vector<uint32_t> due2, due75, due5;
  for (uint32_t n = 1; n <= 10; ++n) {
    if (SubFrameDue(2, n)) due2.push_back(n);
    if (SubFrameDue(75, n)) due75.push_back(n);
    if (SubFrameDue(5, n)) due5.push_back(n);
    EXPECT_TRUE(SubFrameDue(1, n));
    EXPECT_FALSE(SubFrameDue(0, n));
  }
  EXPECT_EQ(due2, (std::vector<uint32_t>{1, 3, 5, 7, 9}));
  // Counting starts at 1, so 75 leaves out frames 4 and 8.
  EXPECT_EQ(due75, (std::vector<uint32_t>{1, 2, 3, 5, 6, 7, 9, 10}));
  EXPECT_EQ(due5, (std::vector<uint32_t>{1, 6}));
}

TEST(SubStreamPicture, HalvesWidePicturesAndTallOnes) {
  EXPECT_EQ(SubPictureWidth(704), 352);
  EXPECT_EQ(SubPictureHeight(576), 288);
  EXPECT_EQ(SubPictureWidth(352), 352);
  EXPECT_EQ(SubPictureHeight(288), 288);
  EXPECT_FALSE(SubNeedsOwnPicture(352, 288));
  EXPECT_TRUE(SubNeedsOwnPicture(704, 288));
  EXPECT_TRUE(SubNeedsOwnPicture(352, 576));

  // 8 x 4 YUY2 picture: pixel pair words numbered by position.
  const int w = 704, h = 576;
  std::vector<uint8_t> src(size_t(w) * h * 2);
  // The line term matters: two lines are 2816 bytes, and 2816 x 13 is a multiple of 256, so
  // without it all even lines would be alike and a copy from the wrong one would pass.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 13 + (i / (w * 2)) * 7);
  std::vector<uint8_t> sub(size_t(352) * 288 * 2);
  MakeSubPicture(src.data(), w, h, sub.data());
  for (int y : {0, 1, 287}) {
    for (int x : {0, 2, 350}) {
      const uint8_t* in = &src[size_t(2 * y) * w * 2 + size_t(x) * 4];
      const uint8_t* out = &sub[size_t(y) * 352 * 2 + size_t(x) * 2];
      EXPECT_EQ(out[0], in[0]);
      EXPECT_EQ(out[1], in[1]);
      // Two YUY2 pairs become one: the first gives its first luma and U, the second its first luma
      // and V.
      EXPECT_EQ(out[2], in[4]);
      EXPECT_EQ(out[3], in[7]);
    }
  }
  // At most 600 wide but taller than 400: every second line, whole.
  std::vector<uint8_t> tall(size_t(352) * 576 * 2);
  for (size_t i = 0; i < tall.size(); ++i) tall[i] = uint8_t(i / 704);
  std::vector<uint8_t> half(size_t(352) * 288 * 2);
  MakeSubPicture(tall.data(), 352, 576, half.data());
  EXPECT_EQ(half[size_t(5) * 704], uint8_t(10));
}

}  // namespace
}  // namespace encoril::test
