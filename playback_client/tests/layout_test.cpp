// The view patterns, the enlarge cycle and the scaled form geometry.
#include <gtest/gtest.h>

#include "screen_layout.h"
#include "view_layout.h"

namespace lumora::test {
namespace {

// Checks the layout arithmetic against fixed figures, with no window or application behind it. The
// view tests give an area, a pattern and a size class and compare the rectangle and quality that
// come back, then step through the enlarge states. The screen tests scale the whole form, first at
// its 1024 x 768 design size and then at a larger one where the rounding shows.
struct PlaceCase {
  int v, size_class, a;
  Rect rect;
  int quality;
};

TEST(ViewLayoutTest, PatternsAt740x576) {
  // Panes keep one pixel between them and at the edges, and division truncates. Four across gives
  // (740 - 5) / 4 = 183 wide, so the last pane starts at 1 + 3 * 184 = 553.
  const PlaceCase cases[] = {
      {4, 0, 0, {1, 1, 368, 286}, 4},       {4, 0, 1, {370, 1, 368, 286}, 4},
      {4, 0, 2, {1, 288, 368, 286}, 4},     {4, 0, 3, {370, 288, 368, 286}, 4},
      {3, 0, 2, {1, 288, 368, 286}, 4},     {9, 0, 0, {1, 1, 245, 190}, 0},
      {9, 0, 4, {247, 192, 245, 190}, 0},   {9, 0, 8, {493, 383, 245, 190}, 0},
      {5, 0, 3, {1, 192, 245, 190}, 0},     {16, 0, 15, {553, 430, 183, 142}, 0},
      {10, 0, 5, {185, 144, 183, 142}, 0},  {2, 0, 1, {370, 146, 368, 286}, 4},
      {1, 0, 0, {187, 146, 368, 286}, 6},   {1, 1, 0, {82, 56, 576, 464}, 6},
      {1, 2, 0, {1, 1, 738, 574}, 6},
  };
  for (const PlaceCase& c : cases) {
    ViewPlacement p = PlaceView(740, 576, c.v, c.size_class, c.a);
    EXPECT_EQ(p.rect, c.rect) << "v=" << c.v << " class=" << c.size_class << " a=" << c.a << " got " << p.rect.x
                              << "," << p.rect.y << " " << p.rect.w << "x" << p.rect.h;
    EXPECT_EQ(p.quality, c.quality) << "v=" << c.v;
  }
}

TEST(ViewLayoutTest, BigAreaGivesClassTwoItsPictureSize) {
  // 704 x 576 centred with the extra pixel once the area has room for it.
  EXPECT_EQ(PlaceView(1000, 700, 1, 2, 0).rect, (Rect{149, 63, 704, 576}));
  // Centred the same way: (1300 - 648) / 2 + 1 = 327 and (1000 - 498) / 2 + 1 = 252.
  EXPECT_EQ(PlaceView(1300, 1000, 1, 1, 0).rect, (Rect{327, 252, 648, 498}));
}

TEST(ViewLayoutTest, DoubleClickCyclesClassZero) {
  EnlargeStep s = NextEnlargeStep(740, 576, 0, 0);
  EXPECT_EQ(s.next_state, 1);
  // Three quarters of the area less 2: 740 * 3 / 4 - 2 = 553 and 576 * 3 / 4 - 2 = 430.
  EXPECT_EQ(s.rect, (Rect{94, 74, 553, 430}));
  s = NextEnlargeStep(740, 576, 0, 1);
  EXPECT_EQ(s.next_state, 2);
  EXPECT_EQ(s.rect, (Rect{1, 1, 738, 574}));
  EXPECT_EQ(NextEnlargeStep(740, 576, 0, 2).next_state, 0);
}

TEST(ViewLayoutTest, ClassTwoGoesStraightToTheWholeArea) {
  EnlargeStep s = NextEnlargeStep(740, 576, 2, 0);
  EXPECT_EQ(s.next_state, 2);
  EXPECT_EQ(s.rect, (Rect{1, 1, 738, 574}));
  // Class 2 skips state 1, so a step from there changes nothing.
  EXPECT_TRUE(NextEnlargeStep(740, 576, 2, 1).keep);
  EXPECT_EQ(NextEnlargeStep(740, 576, 2, 2).next_state, 0);
  // Class 1 in an area too small for 704 x 576 fills it.
  EXPECT_EQ(NextEnlargeStep(740, 576, 1, 0).rect, (Rect{1, 1, 738, 574}));
}

TEST(ScreenLayoutTest, DesignScreenKeepsTheDesignFigures) {
  ScreenLayout l = ScaleLayout(1024, 768);
  EXPECT_EQ(l.video_area, (Rect{5, 5, 740, 576}));
  EXPECT_EQ(l.right_panel, (Rect{746, 0, 278, 768}));
  EXPECT_EQ(l.state_grid.x, 5);
  EXPECT_EQ(l.state_grid.w, 740);
  EXPECT_EQ(l.state_grid.h, 110);
  EXPECT_EQ(l.grid_first_column, 72);
  EXPECT_EQ(l.grid_row, 15);
  EXPECT_EQ(l.grid_column, (740 - 72 - 20) / 12);
  EXPECT_EQ(l.play_marker.w, 2);
  EXPECT_EQ(l.channel_labels[0], (Rect{30, 10, 31, 20}));
  // Labels run six to a row, 32 apart across and 21 down: label 7 is the second of the second row.
  EXPECT_EQ(l.channel_labels[7], (Rect{62, 31, 31, 20}));
  EXPECT_EQ(l.channel_labels[35], (Rect{190, 115, 31, 20}));
  EXPECT_EQ(l.channel_panel.h, 193);  // right panel width - 85, under 250
  EXPECT_LE(l.big_play.w, 150);
  EXPECT_EQ(l.big_play.h, l.big_play.w * 85 / 100);
}

TEST(ScreenLayoutTest, LargerScreenScalesByTruncation) {
  ScreenLayout l = ScaleLayout(1280, 1024);
  EXPECT_EQ(l.video_area, (Rect{6, 6, 925, 768}));
  // 746 * 1.25 = 932.5 is cut to 932.
  EXPECT_EQ(l.right_panel.x, 932);
  // The panel must reach the screen's edge. A scaled width of 278 * 1.25, cut to 347, would stop
  // one pixel short.
  EXPECT_EQ(l.right_panel.Right(), 1280);
  EXPECT_EQ(l.grid_first_column, 90);
  EXPECT_EQ(l.grid_row, 20);
  EXPECT_EQ(l.channel_labels[35], (Rect{237, 153, 38, 26}));
  // 348 - 85 = 263 is over the limit, so 250 applies.
  EXPECT_EQ(l.channel_panel.h, 250);
  EXPECT_EQ(NormalVideoArea(1280, 1024), l.video_area);
}

}  // namespace
}  // namespace lumora::test
