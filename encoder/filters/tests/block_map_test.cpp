// The change figures of a block map: static-scene judgement and noise level.
#include "filters/block_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace encoril::test {
namespace {

// Builds synthetic block maps for a 352 x 288 picture and checks the figures derived from them.
// One group of tests covers the map's dimensions and the analysis of a single map, which yields a
// change count and a noisy flag. The other steps the noise level from a current and a previous
// map. The helpers place values at known entries, so the tables can sit just on either side of a
// limit.
constexpr int kW = 352;
constexpr int kH = 288;
constexpr size_t kEntries = BlockMapEntries(kW, kH);  // 1584

TEST(BlockMapTest, Geometry) {
  EXPECT_EQ(BlockMapColumns(352), 44);
  EXPECT_EQ(BlockMapRows(288), 36);
  EXPECT_EQ(BlockMapEntries(704, 576), 6336u);
  EXPECT_EQ(BlockMapEntries(0, 288), 0u);
  EXPECT_EQ(BlockMapEntries(-8, 288), 0u);
}

struct Run {
  int count;
  uint16_t value;
};

// Runs are laid end to end from entry 0 and the rest stays zero. Nothing checks the total, so the
// counts must add up to no more than kEntries.
std::vector<uint16_t> MapOf(std::initializer_list<Run> runs) {
  std::vector<uint16_t> map(kEntries, 0);
  size_t at = 0;
  for (const Run& r : runs)
    for (int i = 0; i < r.count; ++i) map[at++] = r.value;
  return map;
}

TEST(BlockMapTest, AnalysisTable) {
  struct Case {
    const char* what;
    std::vector<uint16_t> map;
    int change_count;
    bool noisy;
  };
  // Neighbouring rows pin the limits: 448 is not a change but 449 is, and five values of 330 count
  // while six do not. With 60 strong entries the count ends at 51, not 60. Four strong ones among
  // a wide weak change give 4, whereas five strong ones let the weak ones count as well.
  const Case cases[] = {
      {"still", MapOf({}), 0, false},
      {"one changed block", MapOf({{1, 500}}), 1, false},
      {"a few mild changes count", MapOf({{5, 330}}), 5, false},
      {"many mild changes do not", MapOf({{6, 330}, {1, 500}}), 1, false},
      {"two changed blocks", MapOf({{2, 449}}), 2, false},
      {"448 is no change", MapOf({{7, 448}}), 0, false},
      {"wide weak change is noise", MapOf({{51, 500}}), 0, true},
      {"wide change with a few strong", MapOf({{4, 1000}, {60, 500}}), 4, true},
      {"strong change, not wide", MapOf({{5, 1000}, {40, 500}}), 45, false},
      {"strong and wide stops the scan", MapOf({{60, 1000}}), 51, true},
      {"strong first, wide later", MapOf({{5, 945}, {100, 449}}), 51, true},
  };
  for (const Case& c : cases) {
    const BlockMapAnalysis a = AnalyseBlockMap(c.map.data(), c.map.size());
    EXPECT_EQ(a.change_count, c.change_count) << c.what;
    EXPECT_EQ(a.noisy, c.noisy) << c.what;
    EXPECT_EQ(a.is_static(), c.change_count < 2) << c.what;
  }
  // A null map reports 30 changes, so it is not taken for a static scene.
  EXPECT_EQ(AnalyseBlockMap(nullptr, 10).change_count, 30);
}

// Entries placed three blocks apart from the top, so that none is another's
// neighbour; returns where they went.
std::vector<size_t> Scatter(std::vector<uint16_t>& map, int count, uint16_t value) {
  // A row offers 15 places (0, 3, ... 42) and 12 rows are used, so at most 180 entries fit; a
  // larger count returns fewer. For 24 entries, 15 go in row 0 and 9 in row 3.
  const int cols = BlockMapColumns(kW);
  std::vector<size_t> at;
  for (int y = 0; y < BlockMapRows(kH) && int(at.size()) < count; y += 3)
    for (int x = 0; x < cols && int(at.size()) < count; x += 3) at.push_back(size_t(y) * cols + x);
  for (size_t i : at) map[i] = value;
  return at;
}

// Moving blocks at the end of the map, away from the scattered ones.
void FillFromEnd(std::vector<uint16_t>& map, int count, uint16_t value) {
  // Even the 106 entries of the largest case reach back only to row 33, well clear of the
  // scattered rows 0 and 3.
  for (int i = 0; i < count; ++i) map[map.size() - 1 - i] = value;
}

TEST(BlockMapTest, NoiseLevelTable) {
  // N = 1584: M above 63 (level 3) or 105 resets to 1; I above 23 raises,
  // below 7 lowers.
  struct Case {
    const char* what;
    int level;
    int moving;
    int speckles;
    int expected;
  };
  // The motion limit depends on the level: 64 moving blocks reset level 3 but not level 2, which
  // needs more than 105. A reset goes to 1 even from level 0, so it can also raise the level.
  const Case cases[] = {
      {"quiet stays at 0", 0, 0, 0, 0},
      {"quiet lowers", 2, 0, 0, 1},
      {"motion at level 3", 3, 64, 0, 1},
      {"some motion at level 2 is not enough", 2, 64, 10, 2},
      {"much motion", 0, 106, 0, 1},
      {"speckle raises", 0, 0, 24, 1},
      {"speckle raises from 2", 2, 0, 24, 3},
      {"no level above 3", 3, 0, 24, 3},
      {"some speckle keeps", 1, 0, 10, 1},
      {"23 speckles do not raise", 1, 0, 23, 1},
      {"7 speckles do not lower", 1, 0, 7, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> current(kEntries, 0), previous(kEntries, 0);
    Scatter(current, c.speckles, 150);
    FillFromEnd(current, c.moving, 900);
    EXPECT_EQ(NextNoiseLevel(c.level, current.data(), previous.data(), kW, kH), c.expected)
        << c.what;
  }
}

TEST(BlockMapTest, SpeckleMustBeNewAndAlone) {
  const int cols = BlockMapColumns(kW);
  std::vector<uint16_t> current(kEntries, 0), previous(kEntries, 0);
  Scatter(current, 24, 150);
  // The places depend only on the count, so calling Scatter again rewrites the same entries and
  // returns their positions.
  ASSERT_EQ(Scatter(current, 24, 150).size(), 24u);
  // Lone and new: level 0 -> 1.
  EXPECT_EQ(NextNoiseLevel(0, current.data(), previous.data(), kW, kH), 1);
  // Already there a frame ago: no speckle, level 1 -> 0.
  std::vector<uint16_t> was = current;
  EXPECT_EQ(NextNoiseLevel(1, current.data(), was.data(), kW, kH), 0);
  // Beside a moving block (a diagonal neighbour is enough): no speckle.
  for (size_t i : Scatter(current, 24, 150)) current[i + cols + 1] = 448;
  // The 24 added neighbours are too few to count as motion themselves, so the result shows only
  // that the speckles were dropped.
  EXPECT_EQ(NextNoiseLevel(0, current.data(), previous.data(), kW, kH), 0);
  // Values outside (128, 176] are no speckle.
  std::vector<uint16_t> low(kEntries, 0), high(kEntries, 0);
  // 128 and 177 are the nearest values outside the range, the lower bound being exclusive and the
  // upper one inclusive.
  Scatter(low, 24, 128);
  Scatter(high, 24, 177);
  EXPECT_EQ(NextNoiseLevel(0, low.data(), previous.data(), kW, kH), 0);
  EXPECT_EQ(NextNoiseLevel(0, high.data(), previous.data(), kW, kH), 0);
  // Without a current map the level is handed back unchanged.
  EXPECT_EQ(NextNoiseLevel(2, nullptr, previous.data(), kW, kH), 2);
}

}  // namespace
}  // namespace encoril::test
