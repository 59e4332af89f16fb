// Motion detection: region maps, sensitivity, reports and their spacing,
// markers, and the region swap while frames are processed.
#include "filters/motion_detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "filters/block_map.h"
#include "test_frames.h"

namespace encoril::test {
namespace {

// Drives a detector with hand-made block maps, so motion can be placed in chosen blocks without
// filtering pictures. Regions come first, then enabling, then frames: processing a frame fills one
// counter per region, and taking a report copies them out if enough frames have passed. Region
// maps and marker drawing are also tested directly. The last test changes regions from a second
// thread while frames are being processed.
constexpr int kW = 352;
constexpr int kH = 288;
constexpr int kCols = kW / 8;
constexpr int kRows = kH / 8;
constexpr int kRate = 25;

std::vector<uint16_t> QuietMap() { return std::vector<uint16_t>(BlockMapEntries(kW, kH), 0); }

// Adds up the blocks whose entry is exactly this region number; passing kNoMotionRegion counts the
// blocks that belong to none.
int CountRegion(const MotionRegionMap& m, uint8_t region) {
  int n = 0;
  for (uint8_t b : m.blocks) n += b == region;
  return n;
}

TEST(MotionRegionMapTest, RegionsAreMappedAndClampedToThePicture) {
  struct Case {
    const char* what;
    RECT r;
    int blocks;
    int first;  // index of the first marked block, -1 for none
  };
  // Both edges are inclusive after division by 8: {16, 16, 20, 40} covers column 2 and rows 2 to
  // 5, which is 4 blocks, the first at 2 * kCols + 2. A single block column is accepted, but a
  // rectangle whose top and bottom fall in the same block row marks nothing.
  const Case cases[] = {
      {"whole picture", {0, 0, 352, 288}, kCols * kRows, 0},
      {"reaching out left and above", {-16, -16, 40, 40}, 36, 0},
      {"reaching out everywhere", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, kCols * kRows, 0},
      {"one block column", {16, 16, 20, 40}, 4, 2 * kCols + 2},
      {"last column and row", {344, 280, 400, 400}, 1, kCols * kRows - 1},
      {"one block row marks nothing", {0, 8, 352, 15}, 0, -1},
      {"right edge in the first column marks nothing", {0, 0, 7, 100}, 0, -1},
      {"wholly right of the picture", {400, 0, 500, 100}, 0, -1},
      {"wholly below the picture", {0, 300, 100, 400}, 0, -1},
      {"wholly above the picture", {0, -100, 100, -8}, 0, -1},
      {"upside down", {0, 100, 100, 20}, 0, -1},
  };
  for (const Case& c : cases) {
    auto m = BuildMotionRegionMap(&c.r, 1, kW, kH);
    ASSERT_TRUE(m) << c.what;
    ASSERT_EQ(m->blocks.size(), BlockMapEntries(kW, kH));
    EXPECT_EQ(CountRegion(*m, 0), c.blocks) << c.what;
    int first = -1;
    for (size_t i = 0; i < m->blocks.size() && first < 0; ++i)
      if (m->blocks[i] == 0) first = int(i);
    EXPECT_EQ(first, c.first) << c.what;
  }
  EXPECT_FALSE(BuildMotionRegionMap(nullptr, 1, kW, kH));
  // The first rectangle has left = 0, so a real pointer is passed and only the count of 101 can
  // cause the refusal. Just one rectangle lies behind the pointer, so the count has to be checked
  // before the list is read.
  EXPECT_FALSE(BuildMotionRegionMap(cases[0].r.left == 0 ? &cases[0].r : nullptr, 101, kW, kH));
}

TEST(MotionRegionMapTest, LaterRegionsOverwriteEarlierOnes) {
  const RECT r[] = {{0, 0, 352, 288}, {0, 0, 100, 100}};
  auto m = BuildMotionRegionMap(r, 2, kW, kH);
  ASSERT_TRUE(m);
  // 100 / 8 = 12, so the smaller region spans blocks 0 to 12 both ways. Its 169 blocks are taken
  // away from region 0, not shared with it.
  EXPECT_EQ(CountRegion(*m, 1), 13 * 13);
  EXPECT_EQ(CountRegion(*m, 0), kCols * kRows - 13 * 13);
  EXPECT_EQ(CountRegion(*m, kNoMotionRegion), 0);
}

// Gives each test a fresh detector and an all-zero map. Values set with Move stay in the map from
// frame to frame until a test replaces it.
class MotionDetectorTest : public ::testing::Test {
 protected:
  MotionDetector detector_;
  std::vector<uint16_t> map_ = QuietMap();

  void SetRegions(std::initializer_list<RECT> regions) {
    std::vector<RECT> list(regions);
    // A failed ASSERT here returns only from this helper; the calling test carries on.
    ASSERT_TRUE(detector_.SetRegions(list.data(), int(list.size()), kW, kH));
  }
  void Move(int bx, int by, uint16_t value = 1000) { map_[by * kCols + bx] = value; }
  // One analysed frame; returns whether a report was due.
  bool Frame(uint32_t n, MotionReport* report = nullptr, int change_count = 5, bool noisy = false,
             uint8_t* yuy2 = nullptr, int rate = kRate) {
    // Processing comes first because the report is made from the counters it leaves. The report
    // pointer may be null when only the timing matters.
    detector_.ProcessFrame(map_.data(), kW, kH, change_count, noisy, yuy2);
    return detector_.TakeReport(n, rate, report);
  }
};

TEST_F(MotionDetectorTest, ReportsMotionAtMostEveryThirdOfASecond) {
  SetRegions({{0, 0, 352, 288}});
  detector_.Enable(true);
  for (int i = 0; i < 5; ++i) Move(3 * i, 2 * i);
  std::vector<uint32_t> reported;
  MotionReport report{};
  for (uint32_t n = 1; n <= 30; ++n)
    if (Frame(n, &report)) reported.push_back(n);
  // More than 25 / 3 = 8 frames after the last report (frame 0 at start).
  EXPECT_EQ(reported, (std::vector<uint32_t>{9, 18, 27}));
  // The report starts with the number of regions, then the number of regions with motion, then one
  // counter per region from index 2.
  MotionReport expected{};
  expected[0] = 1;
  expected[1] = 1;
  expected[2] = 5;
  EXPECT_EQ(report, expected);
}

TEST_F(MotionDetectorTest, RestartCountsFramesFromZeroAgain) {
  SetRegions({{0, 0, 352, 288}});
  detector_.Enable(true);
  Move(1, 1);
  ASSERT_TRUE(Frame(100));
  detector_.Restart();
  // The report at frame 100 no longer counts: the spacing is measured from 0 again, so 8 is too
  // early and 9 is due.
  EXPECT_FALSE(Frame(8));
  EXPECT_TRUE(Frame(9));
}

TEST_F(MotionDetectorTest, NoRegionOrDisabledGivesNoReport) {
  Move(1, 1);
  detector_.Enable(true);
  for (uint32_t n = 1; n <= 30; ++n) ASSERT_FALSE(Frame(n));
  SetRegions({{0, 0, 352, 288}});
  detector_.Enable(false);
  for (uint32_t n = 31; n <= 60; ++n) ASSERT_FALSE(Frame(n));
  detector_.Enable(true);
  // No report was given in the 60 frames before, so the spacing is long past and the first enabled
  // frame reports at once.
  EXPECT_TRUE(Frame(61));
}

TEST_F(MotionDetectorTest, QuietFrameGivesNoReport) {
  SetRegions({{0, 0, 352, 288}});
  detector_.Enable(true);
  for (uint32_t n = 1; n <= 30; ++n) ASSERT_FALSE(Frame(n));
}

TEST_F(MotionDetectorTest, SensitivityByLevel) {
  SetRegions({{0, 0, 352, 288}});
  detector_.Enable(true);
  struct Case {
    int level;
    bool noisy;
    int change_count;
    int threshold;  // the block moves above this value; 0: nothing moves
  };
  // The limits in this table fit a base of 448, or 944 on noisy frames, plus 12 per level up to 32
  // and 20 per level from 33: 448 + 12 * 32 = 832, but 448 + 20 * 33 = 1108. In the last row a
  // noisy frame with only 3 changes shows no motion, while 4 changes are enough.
  const Case cases[] = {
      {0, false, 0, 448},  {30, false, 5, 808},  {32, false, 5, 832}, {33, false, 5, 1108},
      {49, false, 5, 1428}, {0, true, 4, 944},   {30, true, 9, 1304}, {49, true, 4, 1924},
      {30, true, 3, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(detector_.SetPrecision(c.level, false));
    // Where nothing may move, 16000 stands in as a value far above the other limits, so a block
    // that still failed to be suppressed would show up.
    const uint16_t limit = c.threshold ? uint16_t(c.threshold) : 16000;
    map_ = QuietMap();
    Move(0, 0, limit);      // at the threshold: still
    Move(5, 5, limit + 1);  // above: moving
    detector_.ProcessFrame(map_.data(), kW, kH, c.change_count, c.noisy, nullptr);
    // The counter is read directly, so report spacing plays no part. A count of 2 would mean that
    // a block exactly at the limit was taken as moving.
    EXPECT_EQ(detector_.counters()[0], c.threshold ? 1 : 0) << c.level << " noisy " << c.noisy;
  }
}

TEST_F(MotionDetectorTest, OverlappingRegionsCountForTheLaterOne) {
  SetRegions({{0, 0, 352, 288}, {0, 0, 100, 100}, {400, 400, 500, 500}});
  detector_.Enable(true);
  Move(2, 2);    // in both: counts for region 1
  Move(30, 30);  // only in region 0
  Move(31, 30);
  MotionReport report{};
  ASSERT_TRUE(Frame(9, &report));
  // The third region lies wholly outside the picture but still counts towards the total and keeps
  // its own slot, which stays 0.
  EXPECT_EQ(report[0], 3);
  EXPECT_EQ(report[1], 2);
  EXPECT_EQ(report[2], 2);
  EXPECT_EQ(report[3], 1);
  EXPECT_EQ(report[4], 0);
}

TEST_F(MotionDetectorTest, RegionReachingOutOfThePictureStillCounts) {
  SetRegions({{-16, -16, 40, 40}});
  detector_.Enable(true);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) Move(x, y);
  MotionReport report{};
  ASSERT_TRUE(Frame(9, &report));
  // Negative edges are cut to 0 and 40 / 8 = 5, so 6 x 6 blocks remain even though the whole map
  // moves.
  EXPECT_EQ(report[2], 36);
}

TEST_F(MotionDetectorTest, HundredRegionsAndCounterLimit) {
  std::vector<RECT> regions;
  for (int i = 0; i < kMaxMotionRegions; ++i) {
    const int x = (i % 10) * 32, y = (i / 10) * 24;
    // Regions start 4 blocks apart across and 3 down, so these 2 x 2 squares never overlap.
    regions.push_back({x, y, x + 8, y + 8});  // 2 x 2 blocks each
  }
  regions[99] = {0, 240, 352, 288};  // the last one covers the bottom rows
  ASSERT_TRUE(detector_.SetRegions(regions.data(), 100, kW, kH));
  detector_.Enable(true);
  map_.assign(map_.size(), 2000);
  MotionReport report{};
  ASSERT_TRUE(Frame(9, &report));
  EXPECT_EQ(report[0], 100);
  EXPECT_EQ(report[1], 100);
  EXPECT_EQ(report[2], 4);
  EXPECT_EQ(report[2 + 98], 4);
  // Rows 30 to 35 hold 264 moving blocks; the counter stops at 250 and does not wrap round in a
  // byte.
  EXPECT_EQ(report[2 + 99], 250);  // 6 rows of 44 blocks, held at 250
}

TEST_F(MotionDetectorTest, MarkersOutlineMovingBlocks) {
  SetRegions({{0, 0, 352, 288}});
  detector_.Enable(true);
  // At level 30 a quiet frame has a limit of 808, so the value of 1000 set next is motion.
  ASSERT_TRUE(detector_.SetPrecision(30, true));
  Move(2, 3);
  // The qualified name is needed because the fixture's own Frame method hides the type.
  encoril::test::Frame picture = FlatFrame(kW, kH, 50);
  const encoril::test::Frame before = picture;
  Frame(1, nullptr, 5, false, picture.data());
  // Puts the four bytes of a two-pixel YUY2 group together by shifts, so the comparison does not
  // depend on the machine's byte order. x has to be even to start on a group.
  auto word = [&](int x, int y) {
    const uint8_t* p = &picture[(size_t(y) * kW + x) * 2];
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  const int x = 16, y = 24;
  for (int i = 0; i < 8; i += 2) {
    EXPECT_EQ(word(x + i, y), kMarkerQuiet);
    EXPECT_EQ(word(x + i, y + 7), kMarkerQuiet);
  }
  for (int r = 1; r <= 6; ++r) {
    EXPECT_EQ(word(x, y + r), kMarkerQuiet);
    EXPECT_EQ(word(x + 2, y + r), 0x80328032u);  // inside: untouched
  }
  int changed = 0;
  for (size_t i = 0; i < picture.size(); ++i) changed += picture[i] != before[i];
  // Four words on the top row, four on the bottom row and one at the left of the six rows between
  // make 14 words, or 56 bytes. The count covers the whole picture, so a stray write elsewhere, or
  // a line on the right side, would fail here.
  EXPECT_EQ(changed, (4 + 4 + 6) * 4);

  // A noisy frame draws the other colour; markers off draw nothing.
  picture = before;
  Frame(2, nullptr, 5, true, picture.data());
  EXPECT_EQ(picture, before);  // 1000 is no motion on a noisy frame at level 30
  // The noisy limit at level 30 is 1304, so 2000 is motion where 1000 was not.
  Move(2, 3, 2000);
  Frame(3, nullptr, 5, true, picture.data());
  EXPECT_EQ(word(x, y), kMarkerNoisy);
  ASSERT_TRUE(detector_.SetPrecision(30, false));
  picture = before;
  Frame(4, nullptr, 5, true, picture.data());
  EXPECT_EQ(picture, before);
}

TEST(MotionMarkerTest, BottomRowStopsAtThePicture) {
  encoril::test::Frame picture = FlatFrame(16, 12, 50);
  DrawMotionMarker(picture.data(), 16, 12, 8, 8, kMarkerNoisy);
  // The block starts at row 8 but the picture has only 12 rows, so the bottom line is expected on
  // row 11 instead of row 15.
  const uint8_t* last = &picture[(size_t(11) * 16 + 8) * 2];
  EXPECT_EQ(last[0], 0xB0);
  EXPECT_EQ(last[3], 0xA0);
  // x = 16 equals the width, the first position outside. Neither this call nor the null picture
  // below has a check after it; they only have to return.
  DrawMotionMarker(picture.data(), 16, 12, 16, 0, kMarkerNoisy);  // outside: nothing
  DrawMotionMarker(nullptr, 16, 12, 0, 0, kMarkerNoisy);
}

TEST_F(MotionDetectorTest, SettingsAreCheckedAndReset) {
  const RECT r = {0, 0, 352, 288};
  EXPECT_FALSE(detector_.SetRegions(nullptr, 1, kW, kH));
  EXPECT_FALSE(detector_.SetRegions(&r, 0, kW, kH));
  EXPECT_FALSE(detector_.SetRegions(&r, 101, kW, kH));
  EXPECT_FALSE(detector_.SetRegions(&r, 1, 0, kH));
  // A refused call leaves the earlier state alone: still no regions here, and below the default
  // level with markers off, although both bad calls asked for markers.
  EXPECT_EQ(detector_.region_count(), 0);
  EXPECT_FALSE(detector_.SetPrecision(50, true));
  EXPECT_FALSE(detector_.SetPrecision(-1, true));
  EXPECT_EQ(detector_.level(), kDefaultMotionLevel);
  EXPECT_FALSE(detector_.markers());

  ASSERT_TRUE(detector_.SetRegions(&r, 1, kW, kH));
  ASSERT_TRUE(detector_.SetPrecision(10, true));
  detector_.Enable(true);
  detector_.Enable(false);  // stopping keeps the regions
  EXPECT_EQ(detector_.region_count(), 1);
  detector_.Reset();
  EXPECT_FALSE(detector_.enabled());
  EXPECT_EQ(detector_.level(), kDefaultMotionLevel);
  EXPECT_FALSE(detector_.markers());
  EXPECT_EQ(detector_.region_count(), 0);
}

TEST_F(MotionDetectorTest, RegionsAreRemappedForANewPictureSize) {
  SetRegions({{0, 0, 352, 288}});  // for 352 x 288, then the picture doubles
  detector_.Enable(true);
  std::vector<uint16_t> big(BlockMapEntries(704, 576), 2000);
  detector_.ProcessFrame(big.data(), 704, 576, 5, false, nullptr);
  // The same pixel rectangle covers 45 x 37 = 1665 blocks of the bigger map, with the counter held
  // at 250.
  EXPECT_EQ(detector_.counters()[0], 250);
  std::vector<uint16_t> corner(BlockMapEntries(704, 576), 0);
  // The bigger map has 88 columns. Region edges stay in pixels and are not scaled with the
  // picture, so block (60, 60) lies beyond 352 / 8 = 44 and only (10, 10) counts. The result of 1
  // also shows that counters start afresh with each frame.
  corner[88 * 60 + 60] = 2000;  // outside the region in the bigger picture
  corner[88 * 10 + 10] = 2000;
  detector_.ProcessFrame(corner.data(), 704, 576, 5, false, nullptr);
  EXPECT_EQ(detector_.counters()[0], 1);
}

// The host sets regions over and over while the encoder thread works: every
// frame sees one whole region list, and nothing is read after it is freed.
TEST_F(MotionDetectorTest, RegionSwapWhileFramesAreProcessed) {
  detector_.Enable(true);
  map_.assign(map_.size(), 2000);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    std::vector<RECT> regions;
    for (int round = 0; !stop.load(); ++round) {
      // The list length runs from 1 to 100 and starts over, so nearly every swap changes both the
      // count and which region is last.
      const int count = 1 + round % kMaxMotionRegions;
      regions.assign(count, RECT{0, 0, 352, 288});
      detector_.SetRegions(regions.data(), count, kW, kH);
    }
  });
  MotionReport report{};
  for (uint32_t n = 1; n <= 3000; ++n) {
    // A rate of 1 makes the spacing 1 / 3 = 0, so each later frame can report. Frames before the
    // host's first SetRegions have no regions and are skipped.
    if (!Frame(n, &report, 5, false, nullptr, 1)) continue;
    // All regions are the whole picture: only the last one counts.
    const int count = report[0];
    ASSERT_GE(count, 1);
    // The later regions overwrite the earlier ones, so only index count - 1 may hold motion. A
    // count from one list combined with a map from another would put the 250 in the wrong slot.
    ASSERT_EQ(report[1], 1);
    ASSERT_EQ(report[2 + count - 1], 250);
    for (int i = 0; i < count - 1; ++i) ASSERT_EQ(report[2 + i], 0);
  }
  // The host loop ends only on this flag, so it must be set before the join.
  stop.store(true);
  host.join();
}

}  // namespace
}  // namespace encoril::test
