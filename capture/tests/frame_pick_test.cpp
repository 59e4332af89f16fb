// The frame-pick tables and the pick position.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame_pick.h"

namespace grabon::test {
namespace {

// Checks which board frames survive when a capture rate lies below the board's rate. A row is a
// string of '1' and '0' with one character per frame of a second, and a counter wrapped at the
// board's rate walks along it. KeptPositions joins the two as a capture would, so the tests can
// compare plain frame indexes, including periods shorter and longer than the row.
TEST(FramePick, EveryRowHasItsRateOfOnesOverOneSecond) {
  const struct {
    int standard, max_rate, length;
  } kTables[] = {{kStandardPal, 25, 25}, {kStandardNtsc, 30, 30}};
  for (const auto& t : kTables) {
    EXPECT_EQ(MaxCaptureRate(t.standard), t.max_rate);
    for (int rate = 0; rate <= t.max_rate; ++rate) {
      const char* row = FramePickRow(t.standard, rate);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(int(std::strlen(row)), t.length);
      int ones = 0;
      for (const char* c = row; *c; ++c) ones += *c == '1';
      EXPECT_EQ(ones, rate) << "standard " << t.standard << " rate " << rate;
    }
    EXPECT_EQ(FramePickRow(t.standard, t.max_rate + 1), nullptr);
    EXPECT_EQ(FramePickRow(t.standard, -1), nullptr);
  }
}

// Returns indexes of frames, not row positions: with period 25, frame 27 stands at position 2 and
// is listed as 27. The counter starts at 0 for each call, so runs don't affect each other.
std::vector<int> KeptPositions(int standard, int rate, int period, int frames) {
  std::vector<int> kept;
  int counter = 0;
  const char* row = FramePickRow(standard, rate);
  for (int i = 0; i < frames; ++i) {
    const int p = NextPickPosition(&counter, period);
    if (RowKeeps(row, p)) kept.push_back(i);
  }
  return kept;
}

TEST(FramePick, PalRateTenKeepsTenFixedPositionsOfEveryTwentyFive) {
  const std::vector<int> second = {2, 4, 7, 9, 12, 14, 17, 19, 22, 24};
  std::vector<int> expected = second;
  for (int p : second) expected.push_back(p + 25);
  EXPECT_EQ(KeptPositions(kStandardPal, 10, 25, 50), expected);
}

TEST(FramePick, RateZeroKeepsNothingAndFullRateEverything) {
  EXPECT_TRUE(KeptPositions(kStandardPal, 0, 25, 100).empty());
  EXPECT_TRUE(KeptPositions(kStandardNtsc, 0, 30, 100).empty());
  EXPECT_EQ(KeptPositions(kStandardPal, 25, 25, 75).size(), 75u);
  EXPECT_EQ(KeptPositions(kStandardNtsc, 30, 30, 90).size(), 90u);
}

TEST(FramePick, APeriodOfTwelveUsesOnlyTheRowsFirstTwelvePositions) {
  // PAL rate 10: '1' at 2, 4, 7, 9 below 12.
  EXPECT_EQ(KeptPositions(kStandardPal, 10, 12, 24), (std::vector<int>{2, 4, 7, 9, 14, 16, 19, 21}));
}

TEST(FramePick, PositionsPastTheRowReadAsZero) {
  // PAL rows have 25 positions; a board rate of 30 reaches 25..29.
  std::vector<int> kept = KeptPositions(kStandardPal, 25, 30, 30);
  // Frames 25 to 29 fall past the row's end and are dropped, though the row keeps its whole
  // second.
  EXPECT_EQ(kept.size(), 25u);
  EXPECT_EQ(kept.back(), 24);
  EXPECT_FALSE(RowKeeps("111", 3));
  EXPECT_FALSE(RowKeeps("111", -1));
  EXPECT_FALSE(RowKeeps(nullptr, 0));
}

TEST(FramePick, ABoardRateOfZeroNeverCountsOn) {
  int counter = 0;
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(NextPickPosition(&counter, 0), 0);
  EXPECT_EQ(counter, 0);
  // 57 is outside a period of 25, so the count restarts at 0 instead of indexing past the row.
  counter = 57;  // left over from a larger period
  EXPECT_EQ(NextPickPosition(&counter, 25), 0);
  EXPECT_EQ(NextPickPosition(&counter, 25), 1);
}

}  // namespace
}  // namespace grabon::test
