// Print-size figures: physical size, page outline, preview, scales and the
// print rectangle read back from the preview.
#include "print_layout.h"

#include <gtest/gtest.h>

namespace tindle::test {
namespace {

// A 600-dpi printer's A4 page and a 96-ppi screen.
constexpr Size kA4At600{4960, 7015};

TEST(PrintLayout, PhysicalSizePictureOnA4) {
  const Size print = PhysicalSize({704, 576}, 600, 600, 96);
  EXPECT_EQ(print, (Size{4400, 3600}));
  const Rect outline = PageOutline(kA4At600);
  EXPECT_EQ(outline, (Rect{48, 3, 219, 310}));
  const Rect preview = PreviewAtPhysicalSize(print, kA4At600, outline);
  EXPECT_EQ(preview, (Rect{60, 78, 194, 159}));
  const Size printed = PrintSizeFromPreview(preview.size(), kA4At600, outline);
  EXPECT_EQ(printed, (Size{4393, 3598}));
  EXPECT_EQ(PrintRect(kA4At600, printed), (Rect{283, 1708, 4393, 3598}));
}

TEST(PrintLayout, ScaleChoices) {
  const Rect outline = PageOutline(kA4At600);
  const Size base{194, 159};
  struct Case {
    int item;
    std::optional<Rect> preview;
    Size printed;  // when the preview takes the scale
  };
  const Case cases[] = {
      {0, Rect{48 + (219 - 48) / 2, 3 + (310 - 39) / 2, 48, 39}, {1087, 882}},
      {1, Rect{48 + (219 - 97) / 2, 3 + (310 - 79) / 2, 97, 79}, {2196, 1787}},
      {2, Rect{60, 78, 194, 159}, {4393, 3598}},
      {3, std::nullopt, {}},  // 388 x 318 leaves the outline
      {4, std::nullopt, {}},
      {5, std::nullopt, {}},  // not a choice at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    const std::optional<Rect> preview = ScaledPreview(base, c.item, outline);
    EXPECT_EQ(preview, c.preview);
    if (preview) {
      EXPECT_EQ(PrintSizeFromPreview(preview->size(), kA4At600, outline), c.printed);
    }
  }
}

TEST(PrintLayout, LandscapePageOutline) {
  EXPECT_EQ(PageOutline({7015, 4960}), (Rect{3, 3 + (310 - 219) / 2, 310, 219}));
  EXPECT_EQ(PageOutline({5000, 5000}), (Rect{3, 3, 310, 310}));
}

// A picture larger than the page is fitted into the outline and printed to
// fill the page in the direction that limits it.
TEST(PrintLayout, PicturesLargerThanThePage) {
  const Rect outline = PageOutline(kA4At600);
  struct Case {
    Size print;
    Rect preview;
    Size printed;
  };
  const Case cases[] = {
      // Wide: the width fills the page.
      {{12500, 6250}, {48, 3 + (310 - 109) / 2, 219, 109}, {4960, 2466}},
      // Tall: the height fills the page.
      {{5000, 8000}, {48 + (219 - 193) / 2, 3, 193, 310}, {4371, 7015}},
      // Taller than wide, yet wider than the page's proportions: the width
      // limits it, so the preview stays inside the outline.
      {{6000, 6500}, {48, 3 + (310 - 237) / 2, 219, 237}, {4960, 5363}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.print.width << "x" << c.print.height);
    const Rect preview = PreviewAtPhysicalSize(c.print, kA4At600, outline);
    EXPECT_EQ(preview, c.preview);
    EXPECT_LE(preview.width, outline.width);
    EXPECT_LE(preview.height, outline.height);
    EXPECT_EQ(PrintSizeFromPreview(preview.size(), kA4At600, outline), c.printed);
  }
}

TEST(PrintLayout, EmptyPageDividesByNothing) {
  EXPECT_EQ(PageOutline({0, 0}), kOutlineBox);
  EXPECT_EQ(PrintSizeFromPreview({10, 10}, {0, 0}, Rect{0, 0, 0, 0}), (Size{0, 0}));
  EXPECT_EQ(PhysicalSize({704, 576}, 600, 600, 0), (Size{0, 0}));
}

}  // namespace
}  // namespace tindle::test
