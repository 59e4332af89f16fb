// The brightness-adaptive blend: column averages, runs and the smoothing
// over frames, on hand-made bitmaps.

#include <gtest/gtest.h>

#include <vector>

#include "overlay_blend.h"

namespace encoril::test {
namespace {

// A text bitmap with text in the given columns of rows [top, bottom).
struct Bitmap {
  Bitmap() : bits(kTextBitmapPixels, 0) {}
  void Set(int row, int column) { bits[size_t(kTextBitmapHeight - 1 - row) * kTextBitmapWidth + column] = kTextPixel; }
  void Columns(int first, int last, int top = 0, int bottom = 10) {
    for (int c = first; c <= last; ++c)
      for (int r = top; r < bottom; ++r) Set(r, c);
  }
  std::vector<uint32_t> bits;
};

struct Frame {
  Frame(int w, int h) : width(w), height(h), yuy2(size_t(w) * h * 2) {}
  // Luma by column, neutral chroma.
  void Fill(int (*luma)(int x)) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        yuy2[(size_t(y) * width + x) * 2] = uint8_t(luma(x));
        yuy2[(size_t(y) * width + x) * 2 + 1] = 0x80;
      }
  }
  uint8_t Y(int x, int y) const { return yuy2[(size_t(y) * width + x) * 2]; }
  int width, height;
  std::vector<uint8_t> yuy2;
};

TEST(OverlayBlend, ShadeTable) {
  struct Case { int luma; uint32_t word; int grey; };
  for (Case c : {Case{0, 0x80B580B5u, 0xC0}, Case{75, 0x80B580B5u, 0xC0}, Case{76, 0x80D580D5u, 0xE0},
                 Case{105, 0x80D580D5u, 0xE0}, Case{106, 0x80E680E6u, 0xF0}, Case{135, 0x80E680E6u, 0xF0},
                 Case{136, 0x80208020u, 0x20}, Case{165, 0x80208020u, 0x20}, Case{166, 0x80408040u, 0x40},
                 Case{195, 0x80408040u, 0x40}, Case{196, 0x80628062u, 0x60}, Case{255, 0x80628062u, 0x60}}) {
    EXPECT_EQ(TextPairWord(c.luma), c.word) << c.luma;
    EXPECT_EQ(TextGrey(c.luma), c.grey) << c.luma;
  }
}

// Small moves of the brightness take 20 frames to show; a move of 61 or
// more shows at once.
TEST(OverlayBlend, TheShadeFollowsSlowChangesAfter20FramesAndBigOnesAtOnce) {
  Bitmap text;
  text.Columns(0, 3);
  ColumnTable table;
  const TextArea area{0, 0, 4, 10};
  auto draw_over = [&](int luma) {
    Frame f(16, 16);
    static int current;
    current = luma;
    f.Fill([](int) { return current; });
    BlendText(text.bits.data(), area, f.yuy2.data(), 16, 16, table);
    return int(f.Y(0, 0));
  };
  EXPECT_EQ(draw_over(100), 0xD5) << "0 -> 100 is a jump";
  for (int frame = 2; frame <= 20; ++frame) EXPECT_EQ(draw_over(130), 0xD5) << frame;
  EXPECT_EQ(draw_over(130), 0xE6) << "the 20th sample of 130 moves the stable value";
  EXPECT_EQ(draw_over(130 + 61), 0x40) << "a move of 61 takes effect on the same frame";
  EXPECT_EQ(draw_over(130 + 61 - 60), 0x40) << "60 back is a small move";
}

// Within a run of text columns closed by an empty column all columns share
// the run's mean; a run that reaches the area's right edge keeps its own.
TEST(OverlayBlend, AClosedRunSharesItsMeanAnOpenRunKeepsItsColumns) {
  Bitmap text;
  text.Columns(0, 7);    // closed run over dark and bright halves
  text.Columns(10, 15);  // open run: reaches the area's edge
  const TextArea area{0, 0, 16, 10};
  Frame f(32, 16);
  // Columns 0-3 and 10-11 dark, 4-7 and 12-15 bright.
  f.Fill([](int x) { return (x >= 4 && x <= 7) || x >= 12 ? 200 : 20; });
  ColumnTable table;
  BlendText(text.bits.data(), area, f.yuy2.data(), 32, 16, table);
  // Closed run: mean (4 * 20 + 4 * 200) / 8 = 110 -> 0xE6 in all its pairs.
  for (int x = 0; x < 8; ++x) EXPECT_EQ(f.Y(x, 0), 0xE6) << x;
  // Open run: each pair takes its first column's own level.
  EXPECT_EQ(f.Y(10, 0), 0xB5);
  EXPECT_EQ(f.Y(11, 0), 0xB5);
  for (int x = 12; x < 16; ++x) EXPECT_EQ(f.Y(x, 0), 0x62) << x;
  EXPECT_EQ(f.Y(8, 0), 20) << "columns without text are left";
  EXPECT_EQ(f.Y(16, 0), 200) << "outside the area";
  EXPECT_EQ(f.Y(0, 10), 20) << "rows without text are left";
}

// Pixels under text that is not drawn do not count: a column averages the
// luma under its own text pixels only.
TEST(OverlayBlend, TheAverageIsTakenUnderTextPixelsOnly) {
  Bitmap text;
  text.Columns(0, 1, 0, 2);  // text in rows 0-1 only
  Frame f(8, 8);
  f.Fill([](int) { return 200; });
  for (int x = 0; x < 8; ++x) {
    f.yuy2[x * 2] = 30;  // row 0 dark
    f.yuy2[(8 + x) * 2] = 30;  // row 1 dark
  }
  ColumnTable table;
  BlendText(text.bits.data(), TextArea{0, 0, 2, 8}, f.yuy2.data(), 8, 8, table);
  EXPECT_EQ(f.Y(0, 0), 0xB5);
  EXPECT_EQ(f.Y(0, 2), 200);
}

TEST(OverlayBlend, ALoneTextPixelKeepsItsNeighbourAndItsColour) {
  Bitmap text;
  text.Set(0, 1);  // second pixel of the first pair only
  Frame f(8, 2);
  f.Fill([](int) { return 16; });
  // A coloured pair: Y 120/60, U 90, V 170.
  f.yuy2[0] = 120;
  f.yuy2[1] = 90;
  f.yuy2[2] = 60;
  f.yuy2[3] = 170;
  ColumnTable table;
  BlendText(text.bits.data(), TextArea{0, 0, 2, 2}, f.yuy2.data(), 8, 2, table);
  // Column 1's average is 60 -> stable 0 (a move of 60), grey 0xC0: luma 180.
  EXPECT_NEAR(f.yuy2[2], 180, 1);
  EXPECT_NEAR(f.yuy2[0], 120, 2) << "the other pixel keeps its luma";
  // Chroma is the mean of the coloured pixel and the grey one: halfway to neutral.
  EXPECT_NEAR(f.yuy2[1], (90 + 128) / 2, 3);
  EXPECT_NEAR(f.yuy2[3], (170 + 128) / 2, 3);
}

TEST(OverlayBlend, AreasOutsideThePictureAreRefused) {
  Bitmap text;
  text.Columns(0, 251, 0, 30);
  Frame f(16, 16);
  f.Fill([](int) { return 16; });
  const auto before = f.yuy2;
  ColumnTable table;
  for (TextArea a : {TextArea{10, 0, 8, 8}, TextArea{0, 10, 8, 8}, TextArea{-2, 0, 4, 4}, TextArea{0, 0, 0, 4},
                     TextArea{0, 0, 300, 4}}) {
    BlendText(text.bits.data(), a, f.yuy2.data(), 16, 16, table);
    EXPECT_EQ(f.yuy2, before);
  }
  BlendText(nullptr, TextArea{0, 0, 4, 4}, f.yuy2.data(), 16, 16, table);
  BlendText(text.bits.data(), TextArea{0, 0, 4, 4}, nullptr, 16, 16, table);
}

}  // namespace
}  // namespace encoril::test
