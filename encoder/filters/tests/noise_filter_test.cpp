// The noise filter's blends, thresholds and maps on pictures whose results
// can be worked out by hand.
#include "filters/noise_filter.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_frames.h"

namespace encoril::test {
namespace {


constexpr int kW = 352;
constexpr int kH = 288;
constexpr int kCols = kW / 8;

const NoiseThresholds kLevel0 = NoiseThresholdsForLevel(0);

// The averaging filter both as the encoder runs it and in scalar code.
class AveragingFilterTest : public ::testing::TestWithParam<NoiseFilterImpl> {
 protected:
  NoiseFilter filter_{kW, kH, kEncoderNoiseFilterMode, GetParam()};

  void Run(Frame& f, const NoiseThresholds& t = kLevel0) {
    ASSERT_TRUE(filter_.Filter(f.data(), kW, kH, t));
  }
  // Two frames of a flat picture: the first is taken over the zero reference,
  // the second leaves every SAD and map value at 0.
  void Settle(uint8_t luma) {
    for (int i = 0; i < 2; ++i) {
      Frame f = FlatFrame(kW, kH, luma);
      Run(f);
    }
  }
  uint16_t MapAt(int bx, int by) const { return filter_.map()[by * kCols + bx]; }
};

TEST_P(AveragingFilterTest, IdenticalFrameGivesZeroMapAndStaysUnchanged) {
  Scene scene(kW, kH, 0, 7);
  const Frame picture = scene.At(3);
  Frame first = picture;
  Run(first);
  // The first frame was taken over the zero reference; only its odd lines
  // took the chroma of the even lines.
  for (size_t i = 0; i < picture.size(); i += 2) ASSERT_EQ(first[i], picture[i]) << i;
  Frame again = first;
  Run(again);
  EXPECT_EQ(again, first);
  for (size_t i = 0; i < filter_.map_entries(); ++i) ASSERT_EQ(filter_.map()[i], 0) << i;
}

TEST_P(AveragingFilterTest, FirstFrameMeetsZeroReference) {
  Frame f = FlatFrame(kW, kH, 100);
  Run(f);
  EXPECT_EQ(f, FlatFrame(kW, kH, 100));
  EXPECT_EQ(MapAt(0, 0), 6400);
  EXPECT_EQ(MapAt(kCols - 1, kH / 8 - 1), 6400);
  EXPECT_EQ(filter_.reference_luma()[0], 100);
}

TEST_P(AveragingFilterTest, ChangedBlockAmongQuietOnesIsTakenAsItIs) {
  Settle(100);
  Frame f = FlatFrame(kW, kH, 100);
  FillBlockLuma(f, kW, 5, 7, 140);
  const Frame sent = f;
  Run(f);
  EXPECT_EQ(f, sent);
  EXPECT_EQ(MapAt(5, 7), 2560);
  EXPECT_EQ(MapAt(6, 7), 0);
  EXPECT_EQ(MapAt(5, 8), 0);
  EXPECT_EQ(filter_.reference_luma()[(7 * 8) * kW + 5 * 8], 140);
}

TEST_P(AveragingFilterTest, SmallChangeIsAveragedWithRoundingUp) {
  Settle(100);
  Frame f = FlatFrame(kW, kH, 101);
  Run(f);
  // SAD 64 and quiet neighbours: the strongest blend, avg(avg(avg(101, 100),
  // 100), 100) = 101, map 64 >> 3.
  EXPECT_EQ(f, FlatFrame(kW, kH, 101));
  for (size_t i = 0; i < filter_.map_entries(); ++i) ASSERT_EQ(filter_.map()[i], 8) << i;
  EXPECT_EQ(filter_.reference_luma()[12345], 101);
}

TEST_P(AveragingFilterTest, BlendStrengthFollowsSmoothedSad) {
  Settle(100);
  Frame f = FlatFrame(kW, kH, 105);
  Run(f);
  // SAD 320 everywhere. The corner block sees no neighbour yet (S = 160: two
  // averages, 102); every other block one or two (S = 200 or 240: one
  // average, 103).
  EXPECT_EQ(LumaAt(f, kW, 0, 0), 102);
  EXPECT_EQ(MapAt(0, 0), 80);
  EXPECT_EQ(LumaAt(f, kW, 8, 0), 103);
  EXPECT_EQ(LumaAt(f, kW, 100, 100), 103);
  EXPECT_EQ(MapAt(1, 0), 160);
  EXPECT_EQ(MapAt(10, 10), 160);
}

TEST_P(AveragingFilterTest, ThresholdsNearMotionCarryOver) {
  Settle(100);
  Frame moved = FlatFrame(kW, kH, 100);
  FillBlockLuma(moved, kW, 0, 0, 140);
  Run(moved);
  ASSERT_EQ(MapAt(0, 0), 2560);

  Frame f = FlatFrame(kW, kH, 105);
  Run(f);
  // (0,0) had strong motion: (112, 192, 224); SAD 2240 is taken.
  EXPECT_EQ(MapAt(0, 0), 2240);
  // (1,0) is next to it with a quiet map value: (128, 256, 256); S = 440.
  EXPECT_EQ(MapAt(1, 0), 320);
  // (2,0) is no longer near motion but keeps (128, 256, 256): S = 200 now
  // gets two averages instead of the level's one.
  EXPECT_EQ(MapAt(2, 0), 80);
  // Band 1 starts with u = 256, so its B is 480: (0,1) near motion gets
  // (128, 256, 480) and S = 440 one average.
  EXPECT_EQ(MapAt(0, 1), 160);
  EXPECT_EQ(MapAt(1, 1), 80);
}

TEST_P(AveragingFilterTest, ChromaBlocksFollowTheSameRules) {
  Settle(100);
  Frame f = FlatFrame(kW, kH, 100, 133, 128);
  Run(f);
  // U blocks: SAD 320, the corner with S = 160 gets two averages (130), the
  // others one (131); V is unchanged. Odd lines carry the same values.
  EXPECT_EQ(ChromaUAt(f, kW, 0, 0), 130);
  EXPECT_EQ(ChromaUAt(f, kW, 14, 15), 130);
  EXPECT_EQ(ChromaUAt(f, kW, 16, 0), 131);
  EXPECT_EQ(ChromaUAt(f, kW, 200, 201), 131);
  EXPECT_EQ(ChromaVAt(f, kW, 200, 201), 128);
  EXPECT_EQ(filter_.chroma_map_u()[0], 80);
  EXPECT_EQ(filter_.chroma_map_u()[1], 160);
  EXPECT_EQ(filter_.chroma_map_v()[1], 0);
  EXPECT_EQ(filter_.map()[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Impl, AveragingFilterTest,
                         ::testing::Values(NoiseFilterImpl::kFromModeFlags,
                                           NoiseFilterImpl::kAverageScalar),
                         [](const auto& info) {
                           return info.param == NoiseFilterImpl::kFromModeFlags ? "Sse2"
                                                                                : "Scalar";
                         });

TEST(NoiseFilterTest, ModeFlagsChooseTheImplementation) {
  struct Case {
    uint32_t flags;
    NoiseFilterImpl impl;
  };
  const Case cases[] = {
      {kEncoderNoiseFilterMode, NoiseFilterImpl::kAverageSse2},
      {kNoiseFilter3DNowAverage, NoiseFilterImpl::kAverageSse2},
      {kNoiseFilterPlainEmms, NoiseFilterImpl::kPlain},
      {0, NoiseFilterImpl::kPlain},
  };
  for (const Case& c : cases) {
    NoiseFilter filter(kW, kH, c.flags);
    EXPECT_EQ(filter.impl(), c.impl) << std::hex << c.flags;
  }
}

TEST(NoiseFilterTest, PlainFilterBlendsExactlyAndKeepsReferenceForSmallChange) {
  NoiseFilter filter(kW, kH, 0);
  for (int i = 0; i < 2; ++i) {
    Frame f = FlatFrame(kW, kH, 100);
    ASSERT_TRUE(filter.Filter(f.data(), kW, kH, kLevel0));
  }
  // SAD 64, at most 255 under the strongest blend: the reference stays.
  Frame small = FlatFrame(kW, kH, 101);
  ASSERT_TRUE(filter.Filter(small.data(), kW, kH, kLevel0));
  EXPECT_EQ(small, FlatFrame(kW, kH, 100));
  EXPECT_EQ(filter.map()[0], 0);
  EXPECT_EQ(filter.map()[500], 0);

  // SAD 320: (3 * 100 + 105 + 2) >> 2 = 101 in the corner, (105 + 100 + 1)
  // >> 1 = 103 elsewhere.
  Frame f = FlatFrame(kW, kH, 105);
  ASSERT_TRUE(filter.Filter(f.data(), kW, kH, kLevel0));
  EXPECT_EQ(LumaAt(f, kW, 0, 0), 101);
  EXPECT_EQ(LumaAt(f, kW, 200, 200), 103);
  EXPECT_EQ(filter.map()[0], 80);
  EXPECT_EQ(filter.map()[500], 160);
}

TEST(NoiseFilterTest, OddLinesTakeTheEvenLinesChroma) {
  constexpr int kTall = 296;  // 18 pairs of 16 lines and a lone band of 8
  NoiseFilter filter(kW, kTall, kEncoderNoiseFilterMode);
  Frame f = FlatFrame(kW, kTall, 100, 100, 100);
  for (int y = 1; y < kTall; y += 2)
    for (int x = 0; x < kW; x += 2) {
      f[(size_t(y) * kW + x) * 2 + 1] = 200;
      f[(size_t(y) * kW + x) * 2 + 3] = 210;
    }
  ASSERT_TRUE(filter.Filter(f.data(), kW, kTall, kLevel0));
  EXPECT_EQ(ChromaUAt(f, kW, 0, 1), 100);
  EXPECT_EQ(ChromaVAt(f, kW, 0, 1), 100);
  EXPECT_EQ(ChromaUAt(f, kW, 350, 287), 100);
  // The last 8 lines have no second band: their chroma is not filtered.
  EXPECT_EQ(ChromaUAt(f, kW, 0, 289), 200);
  EXPECT_EQ(ChromaVAt(f, kW, 350, 295), 210);
  EXPECT_EQ(ChromaUAt(f, kW, 0, 288), 100);
  // Their luma is.
  EXPECT_EQ(filter.map()[(kTall / 8 - 1) * kCols], 6400);
}

TEST(NoiseFilterTest, PixelsOutsideWholeBlocksStayAsTheyCame) {
  constexpr int kSmallW = 20, kSmallH = 20;  // 2 x 2 blocks and 4 spare pixels each way
  NoiseFilter filter(kSmallW, kSmallH, kEncoderNoiseFilterMode);
  for (int i = 0; i < 2; ++i) {
    Frame f = FlatFrame(kSmallW, kSmallH, 100);
    ASSERT_TRUE(filter.Filter(f.data(), kSmallW, kSmallH, kLevel0));
  }
  Frame f = FlatFrame(kSmallW, kSmallH, 105, 140, 140);
  for (int y = 1; y < kSmallH; y += 2)
    for (int x = 0; x < kSmallW; x += 2) f[(size_t(y) * kSmallW + x) * 2 + 1] = 150;
  ASSERT_TRUE(filter.Filter(f.data(), kSmallW, kSmallH, kLevel0));
  EXPECT_LT(LumaAt(f, kSmallW, 15, 15), 105);  // blended
  EXPECT_EQ(LumaAt(f, kSmallW, 16, 0), 105);
  EXPECT_EQ(LumaAt(f, kSmallW, 0, 16), 105);
  EXPECT_EQ(LumaAt(f, kSmallW, 19, 19), 105);
  // A chroma block: its odd line takes the even line's.
  EXPECT_EQ(ChromaUAt(f, kSmallW, 0, 1), ChromaUAt(f, kSmallW, 0, 0));
  EXPECT_EQ(ChromaUAt(f, kSmallW, 16, 1), 150);  // beside it: as it came
  EXPECT_EQ(ChromaUAt(f, kSmallW, 0, 17), 150);  // below the last pair: as it came
  EXPECT_EQ(filter.map_entries(), 4u);
}

TEST(NoiseFilterTest, NewSizeRemakesTheFilter) {
  struct Case {
    int width, height;
  };
  const Case cases[] = {{704, 576}, {352, 240}, {176, 288}};
  for (const Case& c : cases) {
    NoiseFilter filter(kW, kH, kEncoderNoiseFilterMode);
    for (int i = 0; i < 3; ++i) {
      Frame f = FlatFrame(kW, kH, 100);
      ASSERT_TRUE(filter.Filter(f.data(), kW, kH, kLevel0));
    }
    ASSERT_EQ(filter.map()[0], 0);
    Frame f = FlatFrame(c.width, c.height, 100);
    ASSERT_TRUE(filter.Filter(f.data(), c.width, c.height, kLevel0));
    EXPECT_EQ(filter.width(), c.width);
    EXPECT_EQ(filter.height(), c.height);
    EXPECT_EQ(filter.map_entries(), BlockMapEntries(c.width, c.height));
    // The reference started from zero again.
    EXPECT_EQ(filter.map()[0], 6400) << c.width << "x" << c.height;
    EXPECT_EQ(filter.map()[filter.map_entries() - 1], 6400);
  }
}

TEST(NoiseFilterTest, BadFramesAreRefusedUntouched) {
  NoiseFilter filter(kW, kH, kEncoderNoiseFilterMode);
  Frame f = FlatFrame(kW, kH, 77);
  const Frame sent = f;
  EXPECT_FALSE(filter.Filter(nullptr, kW, kH, kLevel0));
  EXPECT_FALSE(filter.Filter(f.data(), 351, kH, kLevel0));
  EXPECT_FALSE(filter.Filter(f.data(), 0, kH, kLevel0));
  EXPECT_FALSE(filter.Filter(f.data(), kW, -8, kLevel0));
  EXPECT_FALSE(filter.Filter(f.data(), kMaxNoiseFilterSize + 2, 8, kLevel0));
  EXPECT_EQ(f, sent);
  EXPECT_EQ(filter.width(), kW);

  NoiseFilter empty(-1, 5, kEncoderNoiseFilterMode);
  EXPECT_EQ(empty.map_entries(), 0u);
  ASSERT_TRUE(empty.Filter(f.data(), kW, kH, kLevel0));
  EXPECT_EQ(empty.map_entries(), BlockMapEntries(kW, kH));
}

TEST(NoiseFilterTest, PicturesWithoutWholeBlocksPassUntouched) {
  NoiseFilter filter(6, 6, kEncoderNoiseFilterMode);
  Frame f = FlatFrame(6, 6, 50);
  const Frame sent = f;
  EXPECT_TRUE(filter.Filter(f.data(), 6, 6, kLevel0));
  EXPECT_EQ(f, sent);
  EXPECT_EQ(filter.map_entries(), 0u);
}

// The loop the encoder thread runs on a still camera picture: the filter
// absorbs sensor noise so that the scene stays static, and the noise level
// climbs with the noise.
TEST(NoiseFilterTest, StillSceneWithSensorNoise) {
  struct Case {
    int noise;
    int level_after;
  };
  const Case cases[] = {{0, 0}, {8, 3}, {20, 1}};
  for (const Case& c : cases) {
    Scene scene(kW, kH, c.noise, 1);
    NoiseFilter filter(kW, kH, kEncoderNoiseFilterMode);
    std::vector<uint16_t> previous(BlockMapEntries(kW, kH), 0);
    int level = 0;
    BlockMapAnalysis analysis;
    for (int n = 0; n < 24; ++n) {
      Frame f = scene.At(0);
      ASSERT_TRUE(filter.Filter(f.data(), kW, kH, NoiseThresholdsForLevel(level)));
      analysis = AnalyseBlockMap(filter.map(), filter.map_entries());
      level = NextNoiseLevel(level, filter.map(), previous.data(), kW, kH);
      previous.assign(filter.map(), filter.map() + filter.map_entries());
    }
    EXPECT_EQ(level, c.level_after) << "noise " << c.noise;
    if (c.noise <= 8) {
      EXPECT_TRUE(analysis.is_static()) << "noise " << c.noise;
    }
  }
}

TEST(NoiseFilterTest, LevelThresholds) {
  struct Case {
    int level, o, t, u;
  };
  const Case cases[] = {{0, 112, 192, 336}, {1, 128, 256, 384}, {2, 176, 288, 448},
                        {3, 192, 320, 576}, {-1, 112, 192, 336}, {9, 192, 320, 576}};
  for (const Case& c : cases) {
    const NoiseThresholds t = NoiseThresholdsForLevel(c.level);
    EXPECT_EQ(t.o, c.o) << c.level;
    EXPECT_EQ(t.t, c.t) << c.level;
    EXPECT_EQ(t.u, c.u) << c.level;
  }
}

}  // namespace
}  // namespace encoril::test
