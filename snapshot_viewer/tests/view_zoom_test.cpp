// The view's fit and zoom figures for the pictures an operator meets.
#include "view_zoom.h"

#include <gtest/gtest.h>

#include <vector>

namespace tindle::test {
namespace {

constexpr Size kView{614, 524};

TEST(ShownSize, FitsLargePicturesAndKeepsSmallOnes) {
  struct Case {
    Size picture;
    Size shown;
    Rect place;
  };
  const Case cases[] = {
      {{1600, 1200}, {614, 460}, {0, 32, 614, 460}},
      {{320, 240}, {320, 240}, {147, 142, 320, 240}},
      {{614, 524}, {614, 524}, {0, 0, 614, 524}},
      // Taller than wide: the height fills the view.
      {{1200, 1600}, {393, 524}, {110, 0, 393, 524}},
      // Wider than high but closer to square than the view: the height is
      // what limits it, so the picture is not cut off at the bottom.
      {{640, 560}, {598, 524}, {8, 0, 598, 524}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width << "x" << c.picture.height);
    const Size shown = ShownSize(c.picture, kView);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(PlaceInView(shown, kView), c.place);
    EXPECT_LE(shown.width, kView.width);
    EXPECT_LE(shown.height, kView.height);
  }
}

// Repeated clicks walk a fixed path; after every step the long side is
// truncated and the other side is taken from it.
TEST(Zoom, ClicksWalkTheStepsOfTheView) {
  const Size picture{320, 240};
  Size image = picture;
  const std::vector<Size> in_path = {{442, 331}, {564, 423}, {614, 460}};
  for (const Size& expected : in_path) {
    std::optional<Size> next = ZoomIn(image, picture, kView);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, expected);
    image = *next;
  }
  EXPECT_FALSE(ZoomIn(image, picture, kView)) << "a view-wide picture does not grow, nor move";

  const std::vector<Size> out_path = {{491, 368}, {368, 276}, {245, 183}, {122, 91}, {122, 91}};
  for (const Size& expected : out_path) {
    image = ZoomOut(image, picture, kView);
    EXPECT_EQ(image, expected);
  }
}

TEST(Zoom, TallPicturesStepByTheViewsHeight) {
  const Size picture{300, 400};
  // Step 524 / 5 = 104.8 on the height.
  std::optional<Size> in = ZoomIn({300, 400}, picture, kView);
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, (Size{378, 504}));
  in = ZoomIn(*in, picture, kView);
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, (Size{393, 524}));  // no room for a whole step: fills the height
  EXPECT_FALSE(ZoomIn(*in, picture, kView));
  EXPECT_EQ(ZoomOut({393, 524}, picture, kView), (Size{314, 419}));
  EXPECT_EQ(ZoomOut({150, 200}, picture, kView), (Size{78, 104}));  // below two fifths: one step
}

TEST(Zoom, EmptyPicturesAndViewsChangeNothing) {
  EXPECT_FALSE(ZoomIn({1, 1}, {0, 0}, kView));
  EXPECT_FALSE(ZoomIn({1, 1}, {320, 240}, {0, 0}));
  EXPECT_EQ(ZoomOut({5, 5}, {0, 240}, kView), (Size{5, 5}));
  EXPECT_EQ(ShownSize({0, 0}, kView), (Size{0, 0}));
}

}  // namespace
}  // namespace tindle::test
