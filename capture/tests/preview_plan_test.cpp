// Preview sizes: full-window and small windows, half-size surfaces for large
// captures, many channels, SAFE, NTSC, and the field-2 rules.

#include <gtest/gtest.h>

#include "preview_control.h"

namespace grabon::test {
namespace {

// Each row sets window, channel count, largest height and SAFE flag against a capture size. With
// few channels a full window doubles a 352x288 or 320x240 capture, while 20 and 24 channels give
// 704x288 and 30 give 352x288. SAFE gives 352 by the largest height even for 4 channels, with the
// full-window flag still true.
TEST(PreviewPlan, SingleStreamSizes) {
  struct Case {
    const char* what;
    int window, parent, channels, largest_height;
    bool safe;
    int capture_width, capture_height;
    int width, height;
    bool full;
    int surface_width, surface_height;
  } cases[] = {
      {"4 ch full window", 1024, 1024, 4, 288, false, 352, 288, 704, 576, true, 704, 576},
      {"just inside the slack", 974, 1024, 4, 288, false, 352, 288, 704, 576, true, 704, 576},
      {"small window", 512, 1024, 4, 288, false, 352, 288, 352, 288, false, 352, 288},
      {"704x576 small window", 512, 1024, 4, 288, false, 704, 576, 704, 576, false, 352, 288},
      {"704x576 full window", 1024, 1024, 4, 288, false, 704, 576, 704, 576, true, 704, 576},
      {"320x240 full window", 1024, 1024, 9, 288, false, 320, 240, 640, 480, true, 640, 480},
      {"NTSC full window", 1024, 1024, 4, 240, false, 352, 240, 704, 480, true, 704, 480},
      {"20 channels", 1024, 1024, 20, 288, false, 288, 208, 704, 288, true, 704, 288},
      {"24 channels", 1024, 1024, 24, 288, false, 288, 208, 704, 288, true, 704, 288},
      {"30 channels", 1024, 1024, 30, 288, false, 288, 208, 352, 288, true, 352, 288},
      {"SAFE", 1024, 1024, 4, 288, true, 352, 288, 352, 288, true, 352, 288},
      {"SAFE NTSC", 1024, 1024, 20, 240, true, 288, 208, 352, 240, true, 352, 240},
      {"no parent, wide window", 1000, 1024, 4, 288, false, 352, 288, 704, 576, true, 704, 576},
  };
  for (const Case& c : cases) {
    PreviewWindowFacts facts;
    facts.window_width = c.window;
    facts.parent_width = c.parent;
    facts.channels = c.channels;
    facts.largest_height = c.largest_height;
    facts.safe = c.safe;
    // Stream and surface are checked apart because they can differ: a 704x576 capture in the
    // 512-wide window keeps its 704x576 stream but is shown on a 352x288 surface.
    const PreviewPlan plan = PlanSingleStreamPreview(facts, c.capture_width, c.capture_height);
    EXPECT_EQ(plan.width, c.width) << c.what;
    EXPECT_EQ(plan.height, c.height) << c.what;
    EXPECT_EQ(plan.full_window, c.full) << c.what;
    EXPECT_EQ(plan.surface_width, c.surface_width) << c.what;
    EXPECT_EQ(plan.surface_height, c.surface_height) << c.what;
  }
}

// Both limits come from the parent width of 1024 and are exclusive. Half plus 40 is 552, so 553
// passes and 552 falls to the next rule; a third plus 20 is 361, so 362 still gets 352 and 361
// drops to the channel's own size. Above the first limit the channel count picks the width, 704
// for 12 and 352 for 40.
TEST(PreviewPlan, Field2Sizes) {
  struct Case {
    int window, channels, largest_height;
    int width, height;
  } cases[] = {
      {600, 12, 288, 704, 288},  // wider than half the parent + 40
      {600, 40, 288, 352, 288},
      {553, 40, 240, 352, 240},
      {552, 40, 288, 352, 288},  // not wider: a third + 20 rule
      {362, 40, 288, 352, 288},
      {361, 40, 288, 160, 120},  // the channel's own preview size
  };
  for (const Case& c : cases) {
    PreviewWindowFacts facts;
    facts.window_width = c.window;
    facts.parent_width = 1024;
    facts.channels = c.channels;
    facts.largest_height = c.largest_height;
    const PreviewPlan plan = PlanField2Preview(facts, 160, 120);
    EXPECT_EQ(plan.width, c.width) << c.window << " " << c.channels;
    EXPECT_EQ(plan.height, c.height) << c.window << " " << c.channels;
    // No row halves the surface here, unlike the single-stream plan.
    EXPECT_EQ(plan.surface_width, plan.width);
    EXPECT_EQ(plan.surface_height, plan.height);
  }
}

}  // namespace
}  // namespace grabon::test
