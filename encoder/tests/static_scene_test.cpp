#include "static_scene.h"

#include <gtest/gtest.h>

namespace encoril::test {
namespace {

// Over one second of a static run (run 1..f, the counter wrapping at f),
// how many frames the pattern encodes.
int EncodedPerRun(int channels, bool overloaded, bool noisy, int f) {
  // Each encoded frame resets the run; count frames until the first encode.
  int run = 0;
  for (int frame = 1; frame <= 10 * f; ++frame) {
    ++run;
    if (!SkipInStaticRun(channels, overloaded, noisy, run, f)) return run;
  }
  return 0;
}

TEST(StaticScene, OneFrameInTwoSixOrTwelveAt25) {
  struct Case {
    int channels;
    bool overloaded, noisy;
    int cycle;  // frames of a static run up to and including the encoded one
  } cases[] = {
      {1, false, false, 2}, {4, false, false, 2}, {4, false, true, 3},  {8, false, false, 6},
      {8, false, true, 6},  {12, false, false, 12}, {12, false, true, 4}, {16, false, false, 12},
      {32, false, true, 12}, {16, true, false, 2}, {16, true, true, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodedPerRun(c.channels, c.overloaded, c.noisy, 25), c.cycle)
        << c.channels << " channels, overloaded " << c.overloaded << ", noisy " << c.noisy;
  }
}

}  // namespace
}  // namespace encoril::test
