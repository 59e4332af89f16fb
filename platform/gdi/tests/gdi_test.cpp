// The text layer: bitmaps, fonts, monochrome text, face mapping and the
// refusals of bad handles.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/gdi.h"

namespace {

// Exercises the GDI calls from outside and judges them by return values, measured extents and the
// pixels left in DIB memory. Most drawing tests build a Surface, give it a font, paint in known
// colours and then count or compare exact pixel values, which works because text is drawn without
// blended shades. The handle and creation tests use raw handles instead, and watch the live-object
// count or an injected failure. Both are process-wide state, so a test has to leave them as it
// found them.
constexpr uint32_t kRed = 0x00FF0000u;

// A memory DC with a 32-bit DIB section selected, released at the end.
class Surface {
 public:
  Surface(int width, int height, bool bottomUp = true) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative biHeight asks for a top-down bitmap, whose first stored row is the top one.
    info.bmiHeader.biHeight = bottomUp ? height : -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    SelectObject(dc_, bitmap_);
    bottom_up_ = bottomUp;
  }
  ~Surface() {
    // The DC goes first, so the bitmap and the font are no longer selected when their own deletes
    // come.
    DeleteDC(dc_);
    DeleteObject(bitmap_);
    if (font_) DeleteObject(font_);
  }
  HDC dc() const { return dc_; }
  bool ok() const { return dc_ && bitmap_ && bits_; }
  uint32_t* bits() const { return static_cast<uint32_t*>(bits_); }
  // Pixel at (x, y) counted from the top-left corner.
  uint32_t At(int x, int y) const { return bits()[size_t(bottom_up_ ? height_ - 1 - y : y) * width_ + x]; }
  // Call it once per surface: the destructor deletes only the font held last.
  void UseFont(int height, int width, int weight, const char* face) {
    font_ = CreateFont(height, width, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, face);
    // A failed ASSERT returns from this helper alone; the calling test carries on.
    ASSERT_NE(font_, nullptr);
    SelectObject(dc_, font_);
  }
  HFONT font() const { return font_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The whole surface in one colour, through a brush of the caller's own.
  void Fill(COLORREF colour) {
    RECT all{0, 0, width_, height_};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc_, &all, brush);
    DeleteObject(brush);
  }
  // Red text on black, as the overlays draw it.
  void DrawRedOnBlack(const char* text) {
    // Background and clear colour are both black, so afterwards the pixels can only be kRed or 0,
    // and tests can check that the two counts add up to the whole surface.
    SetBkColor(dc_, RGB(0, 0, 0));
    SetTextColor(dc_, RGB(255, 0, 0));
    SetBkMode(dc_, OPAQUE);
    RECT all{0, 0, width_, height_};
    FillRect(dc_, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ASSERT_TRUE(TextOut(dc_, 0, 0, text, int(std::strlen(text))));
  }
  // Counts over the full height in columns x0 up to but not including x1; a negative x1 stands for
  // the right edge.
  int Count(uint32_t value, int x0 = 0, int x1 = -1) const {
    if (x1 < 0) x1 = width_;
    int n = 0;
    for (int y = 0; y < height_; ++y)
      for (int x = x0; x < x1; ++x) n += At(x, y) == value;
    return n;
  }

 private:
  int width_, height_;
  bool bottom_up_ = true;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HFONT font_ = nullptr;
  void* bits_ = nullptr;
};

SIZE Extent(HDC dc, const char* text) {
  SIZE s{};
  // The length is in bytes, so a Chinese character of three UTF-8 bytes counts as 3.
  EXPECT_TRUE(GetTextExtentPoint32(dc, text, int(std::strlen(text)), &s));
  return s;
}

// Writes a 32-bit bottom-up BMP of the surface's pixels.
bool WriteBmp(const std::string& path, const Surface& s) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t imageBytes = uint32_t(s.width()) * s.height() * 4;
  // The 14-byte file header and the 40-byte info header make 54, which is also the offset of the
  // pixels. A 252 x 30 surface has 30240 image bytes, giving a file of 30294.
  unsigned char header[54] = {'B', 'M'};
  // memcpy copes with unaligned offsets such as 2 and 10; the bytes land in host order, and BMP
  // fields are little-endian.
  auto put32 = [&](int at, uint32_t v) { std::memcpy(header + at, &v, 4); };
  put32(2, 54 + imageBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(s.width()));
  put32(22, uint32_t(s.height()));
  header[26] = 1;
  header[28] = 32;
  put32(34, imageBytes);
  bool ok = std::fwrite(header, 1, sizeof(header), f) == sizeof(header);
  // The positive height in the header means bottom-up rows, so the last row is written first. Rows
  // of 4-byte pixels need no padding.
  for (int y = s.height() - 1; y >= 0 && ok; --y) {
    for (int x = 0; x < s.width() && ok; ++x) {
      const uint32_t p = s.At(x, y);
      ok = std::fwrite(&p, 4, 1, f) == 1;
    }
  }
  // fclose comes first in the expression so that the file is closed even after a failed write; its
  // own result counts because buffered data may fail only then.
  return std::fclose(f) == 0 && ok;
}

TEST(GdiBitmap, BottomUpRowsAreStoredLastFirstAndTopDownAsGiven) {
  for (bool bottomUp : {true, false}) {
    Surface s(16, 8, bottomUp);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.Count(0), 16 * 8) << "pixels start zeroed";
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    RECT topRow{0, 0, 16, 1};
    EXPECT_EQ(FillRect(s.dc(), &topRow, brush), 1);
    // Looks at raw storage rather than At(), which would hide the row order: the top row starts at
    // pixel 112 when bottom-up and at 0 when top-down.
    const uint32_t* storedTop = s.bits() + (bottomUp ? 7 * 16 : 0);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(storedTop[x], 0x00010203u);
    EXPECT_EQ(s.Count(0x00010203u), 16);
    // Clipped at the edges; a reversed rectangle paints nothing.
    RECT wide{-5, 6, 100, 100};
    FillRect(s.dc(), &wide, brush);
    // The clipped rectangle covers rows 6 and 7 across the full width, adding 32 pixels to the 16
    // of the top row.
    EXPECT_EQ(s.Count(0x00010203u), 16 * 3);
    RECT reversed{10, 5, 2, 3};
    FillRect(s.dc(), &reversed, brush);
    EXPECT_EQ(s.Count(0x00010203u), 16 * 3);
    DeleteObject(brush);
  }
}

TEST(GdiBitmap, RefusesWhatItCannotMake) {
  HDC dc = CreateCompatibleDC(nullptr);
  // Starts as a non-null marker, so the first refusal must actively clear the pointer to pass.
  void* bits = reinterpret_cast<void*>(1);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biCompression = BI_RGB;
  struct Case { LONG width, height; WORD bits; };
  // In turn: an unsupported depth, zero width, zero height, negative width (only height may be
  // negative), an excessive width, and a height that cannot be negated in 32 bits.
  for (Case c : {Case{10, 10, 24}, Case{0, 10, 32}, Case{10, 0, 32}, Case{-4, 10, 32},
                 Case{100000, 10, 32}, Case{10, INT32_MIN, 32}}) {
    info.bmiHeader.biWidth = c.width;
    info.bmiHeader.biHeight = c.height;
    info.bmiHeader.biBitCount = c.bits;
    EXPECT_EQ(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
  }
  EXPECT_EQ(CreateDIBSection(dc, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
  DeleteDC(dc);
}

TEST(GdiHandles, StaleAndForeignHandlesAreRefused) {
  const long before = DvrGdiLiveObjects();
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH brush = CreateSolidBrush(RGB(9, 9, 9));
  EXPECT_EQ(DvrGdiLiveObjects(), before + 2);
  int local = 0;
  // A valid address that no creation call returned, so the lookup has to refuse it as unknown.
  auto* foreign = reinterpret_cast<HGDIOBJ>(&local);
  EXPECT_EQ(SelectObject(dc, foreign), nullptr);
  EXPECT_EQ(SelectObject(reinterpret_cast<HDC>(&local), brush), nullptr);
  EXPECT_FALSE(TextOut(reinterpret_cast<HDC>(&local), 0, 0, "x", 1));
  EXPECT_FALSE(TextOut(nullptr, 0, 0, "x", 1));
  SIZE size;
  EXPECT_FALSE(GetTextExtentPoint32(nullptr, "x", 1, &size));
  EXPECT_EQ(SetBkColor(nullptr, 0), CLR_INVALID);
  // 7 is neither OPAQUE nor TRANSPARENT; 0 is the failure result, as a successful call returns the
  // previous mode.
  EXPECT_EQ(SetBkMode(dc, 7), 0);
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteDC(dc));
  // Deleting a stock object reports success yet leaves it usable, which the selection into a
  // second DC confirms.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))) << "stock objects stay";
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_NE(SelectObject(other, GetStockObject(BLACK_BRUSH)), nullptr);
  DeleteDC(other);
  EXPECT_EQ(DvrGdiLiveObjects(), before);
}

// The delete succeeds at once, but the DC's selection keeps the bitmap and its pixel memory alive
// until another bitmap takes its place.
TEST(GdiHandles, ABitmapDeletedWhileSelectedStaysDrawable) {
  Surface s(32, 16);
  void* bits = nullptr;
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, 8, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HBITMAP second = CreateDIBSection(s.dc(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ first = SelectObject(s.dc(), second);
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(DeleteObject(second));
  RECT r{0, 0, 8, 8};
  EXPECT_EQ(FillRect(s.dc(), &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
  // Reads through the pointer from creation, so the memory itself must have outlived the delete.
  EXPECT_EQ(static_cast<uint32_t*>(bits)[0], 0x00FFFFFFu);
  SelectObject(s.dc(), first);  // releases the deleted one
}

TEST(GdiHandles, InjectedCreationFailure) {
  // Counts creations from here: the second one fails, and those after it succeed again.
  DvrGdiFailCreation(2);
  HDC first = CreateCompatibleDC(nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CreateSolidBrush(0), nullptr);
  HBRUSH third = CreateSolidBrush(0);
  EXPECT_NE(third, nullptr);
  DeleteObject(third);
  DeleteDC(first);
  // Switches the injection off, so that creations in later tests are not affected.
  DvrGdiFailCreation(0);
}

TEST(GdiDevice, CapsAndMulDiv) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 96);
  DeleteDC(dc);
  // Results round to nearest, halves away from zero: 17 * 96 / 72 = 22.67 gives 23, 5 / 2 gives 3
  // and -5 / 2 gives -3. A zero divisor gives -1.
  EXPECT_EQ(MulDiv(17, 96, 72), 23);
  EXPECT_EQ(MulDiv(-9, 96, 72), -12);
  EXPECT_EQ(MulDiv(5, 1, 2), 3);
  EXPECT_EQ(MulDiv(-5, 1, 2), -3);
  EXPECT_EQ(MulDiv(1, 2, 0), -1);
}

TEST(GdiFonts, FacesMapToTheInstalledFonts) {
  struct Case { const char* face; int weight; const char* file; };
  // Medium weight still takes the regular file and heavy takes the bold one; face names match in
  // any case; "System" is bold whatever weight is asked for.
  for (Case c : {Case{"Microsoft Sans Serif", FW_NORMAL, "LiberationSans-Regular"},
                 Case{"Arial", FW_MEDIUM, "LiberationSans-Regular"},
                 Case{"arial", FW_BOLD, "LiberationSans-Bold"},
                 Case{"Microsoft Sans Serif", FW_HEAVY, "LiberationSans-Bold"},
                 Case{"System", FW_NORMAL, "DejaVuSans-Bold"},
                 Case{"System", FW_BOLD, "DejaVuSans-Bold"}}) {
    HFONT f = CreateFont(-12, 0, 0, 0, c.weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY, 0, c.face);
    ASSERT_NE(f, nullptr) << c.face;
    EXPECT_NE(std::string(DvrGdiFontFile(f)).find(c.file), std::string::npos)
        << c.face << " " << c.weight << " -> " << DvrGdiFontFile(f);
    DeleteObject(f);
  }
}

TEST(GdiFonts, NegativeHeightIsTheCharacterHeightPositiveTheCell) {
  Surface s(64, 64);
  s.UseFont(-22, 0, FW_NORMAL, "Arial");
  const SIZE character = Extent(s.dc(), "H");
  // Liberation Sans: cell = (1854 + 434) / 2048 of the em.
  EXPECT_EQ(character.cy, 25);
  Surface t(64, 64);
  t.UseFont(20, 0, FW_NORMAL, "Arial");
  EXPECT_EQ(Extent(t.dc(), "H").cy, 20);
  // A cell of 20 leaves an em of about 18 pixels (20 * 2048 / 2288), smaller than the 22 above, so
  // its H is narrower.
  EXPECT_LT(Extent(t.dc(), "H").cx, character.cx);
  // The cap height of a 22-pixel em is about 16 rows of ink.
  s.DrawRedOnBlack("H");
  int rows = 0;
  for (int y = 0; y < 64; ++y) {
    bool ink = false;
    for (int x = 0; x < 64; ++x) ink |= s.At(x, y) == kRed;
    // Adds one for a row with any ink, however many pixels it holds.
    rows += ink;
  }
  EXPECT_NEAR(rows, 16, 1);
}

TEST(GdiFonts, WidthSetsTheAverageCharacterWidth) {
  Surface s(8, 8);
  s.UseFont(-14, 10, FW_HEAVY, "Microsoft Sans Serif");
  Surface plain(8, 8);
  // Same height, weight and face with width 0, so any difference in extent comes from the
  // requested width alone.
  plain.UseFont(-14, 0, FW_HEAVY, "Microsoft Sans Serif");
  const char* sample = "etaoinshrdlucmfwypvbgkjqxz";
  // Each lower-case letter occurs once, so dividing by 26 gives the plain average advance. The
  // tolerance allows for rounding per glyph.
  const double average = Extent(s.dc(), sample).cx / 26.0;
  EXPECT_NEAR(average, 10.0, 1.5);
  EXPECT_GT(Extent(s.dc(), sample).cx, Extent(plain.dc(), sample).cx);
}

TEST(GdiFonts, TheHeaviestWeightIsSynthesisedWiderAndDarker) {
  Surface bold(400, 40), heavy(400, 40);
  bold.UseFont(-22, 0, FW_BOLD, "Microsoft Sans Serif");
  heavy.UseFont(-22, 0, FW_HEAVY, "Microsoft Sans Serif");
  const char* text = "2024-05-01 12:34:56";
  const SIZE b = Extent(bold.dc(), text), h = Extent(heavy.dc(), text);
  // The text has 19 characters, so one extra pixel of advance each makes 19.
  EXPECT_EQ(h.cx, b.cx + 19) << "one pixel more per character";
  EXPECT_EQ(h.cy, b.cy);
  bold.DrawRedOnBlack(text);
  heavy.DrawRedOnBlack(text);
  EXPECT_GT(heavy.Count(kRed), bold.Count(kRed) + 19 * 10);
}

TEST(GdiText, MonochromeOpaqueCellHasOnlyTextAndBackgroundColours) {
  Surface s(252, 30);
  s.UseFont(-12, 0, FW_BOLD, "System");
  // Grey 50 is 0x32 in each channel, so untouched pixels read 0x00323232 and cannot be mistaken
  // for the black text background.
  s.Fill(RGB(50, 50, 50));
  SetBkColor(s.dc(), RGB(0, 0, 0));
  SetTextColor(s.dc(), RGB(255, 0, 0));
  const char* text = "Gate 3 Entrance";
  ASSERT_TRUE(TextOut(s.dc(), 4, 2, text, int(std::strlen(text))));
  const SIZE e = Extent(s.dc(), text);
  int ink = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 252; ++x) {
      // The cell comes from the measured extent, so this also proves that drawing and measuring
      // agree on width and height.
      const bool inCell = x >= 4 && x < 4 + e.cx && y >= 2 && y < 2 + e.cy;
      const uint32_t p = s.At(x, y);
      if (inCell) {
        ASSERT_TRUE(p == kRed || p == 0) << x << "," << y << " " << std::hex << p;
        ink += p == kRed;
      } else {
        ASSERT_EQ(p, 0x00323232u) << x << "," << y;
      }
    }
  }
  EXPECT_GT(ink, 100);
}

TEST(GdiText, TransparentModeLeavesTheBackground) {
  Surface s(100, 30);
  s.UseFont(-12, 0, FW_NORMAL, "Arial");
  s.Fill(RGB(0, 0, 200));
  SetBkMode(s.dc(), TRANSPARENT);
  SetTextColor(s.dc(), RGB(255, 0, 0));
  ASSERT_TRUE(TextOut(s.dc(), 0, 0, "Lobby", 5));
  // 200 is 0xC8. Red and the original blue must account for every pixel; a painted background or a
  // blended edge would break the sum.
  EXPECT_EQ(s.Count(kRed) + s.Count(0x000000C8u), 100 * 30);
  EXPECT_GT(s.Count(kRed), 30);
}

TEST(GdiText, ClippedAndMalformedTextIsSafe) {
  Surface s(20, 10);
  s.UseFont(-30, 0, FW_BOLD, "Arial");
  // The positions include text wholly off each side, partly clipped text, and limits where adding
  // an advance would overflow 32 bits.
  for (int x : {-1000, -15, 0, 12, 19, 20, 100000, INT32_MIN, INT32_MAX}) {
    for (int y : {-40, -5, 0, 5, 9, 10, INT32_MAX}) EXPECT_TRUE(TextOut(s.dc(), x, y, "WWW", 3));
  }
  const char bad[] = "\xff\xfe\xc3(\xe2\x82\xf0\x9f\x98\xed\xa0\x80 ok";
  SIZE e{};
  // sizeof includes the closing NUL, hence the minus one. Malformed bytes still produce
  // replacement glyphs, so the width stays positive.
  ASSERT_TRUE(GetTextExtentPoint32(s.dc(), bad, int(sizeof(bad) - 1), &e));
  EXPECT_GT(e.cx, 0);
  EXPECT_TRUE(TextOut(s.dc(), 0, 0, bad, int(sizeof(bad) - 1)));
  EXPECT_TRUE(TextOut(s.dc(), 0, 0, "", 0));
  // A null text is accepted with a zero count and refused only when the count claims there are
  // bytes to read.
  EXPECT_TRUE(TextOut(s.dc(), 0, 0, nullptr, 0));
  EXPECT_FALSE(TextOut(s.dc(), 0, 0, nullptr, 3));
}

// A Chinese camera title renders with real glyphs from the CJK fallback:
// every character cell holds ink, and no two cells (nor the missing-glyph
// box) look alike.
TEST(GdiText, ChineseTitleRendersRealGlyphs) {
  Surface s(252, 30);
  s.UseFont(-22, 0, FW_HEAVY, "Microsoft Sans Serif");
  const std::vector<std::string> chars = {"南", "门", "停", "车", "场", "通", "道"};
  std::string title;
  for (const auto& c : chars) title += c;
  s.DrawRedOnBlack(title.c_str());
  ASSERT_TRUE(WriteBmp(std::string(DVR_BUILD_DIR) + "/gdi_chinese_title.bmp", s));

  // The missing-glyph rendering, for comparison.
  Surface box(40, 30);
  box.UseFont(-22, 0, FW_HEAVY, "Microsoft Sans Serif");
  box.DrawRedOnBlack("\xee\x80\x80");  // U+E000: in no installed face
  // The first character's advance serves as the cell width for all seven, so cell i starts at i *
  // advance; the loop below checks that the others match it.
  const int advance = Extent(s.dc(), chars[0].c_str()).cx;
  ASSERT_GT(advance, 10);
  std::set<std::vector<bool>> shapes;
  std::vector<bool> boxShape;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < advance; ++x) boxShape.push_back(x < 40 && box.At(x, y) == kRed);
  for (size_t i = 0; i < chars.size(); ++i) {
    const int x0 = int(i) * advance;
    EXPECT_EQ(Extent(s.dc(), chars[i].c_str()).cx, advance) << "CJK cells are square";
    std::vector<bool> shape;
    int ink = 0;
    for (int y = 0; y < 30; ++y) {
      for (int x = x0; x < x0 + advance; ++x) {
        const bool on = x < 252 && s.At(x, y) == kRed;
        shape.push_back(on);
        ink += on;
      }
    }
    EXPECT_GT(ink, 40) << "glyph " << i << " (" << chars[i] << ") has " << ink << " text pixels";
    EXPECT_NE(shape, boxShape) << "glyph " << i << " is the missing-glyph box";
    shapes.insert(shape);
  }
  // The set drops equal shapes, so its size reaches seven only when no two characters look alike.
  EXPECT_EQ(shapes.size(), chars.size());
}

// The preview overlay's two fonts fit its 240 x 24 surfaces with the date
// text, the Chinese form included.
TEST(GdiFonts, PreviewFontsFitTheirSurfaces) {
  struct Case { int height, weight; const char* face; };
  // MulDiv(9, 96, 72) is 12: nine points at 96 pixels per inch, negated to ask for character
  // height rather than cell height.
  for (Case c : {Case{-MulDiv(9, 96, 72), FW_BOLD, "System"}, Case{-9, FW_MEDIUM, "Arial"}}) {
    for (const char* text : {"2024-05-01 12:34:56", "2024年05月01日 星期三 12:34:56"}) {
      Surface s(240, 24);
      s.UseFont(c.height, 0, c.weight, c.face);
      const SIZE e = Extent(s.dc(), text);
      EXPECT_LE(e.cx, 240) << c.face << " " << text;
      EXPECT_LE(e.cy, 24) << c.face << " " << text;
      s.DrawRedOnBlack(text);
      EXPECT_EQ(s.Count(kRed) + s.Count(0), 240 * 24);
      EXPECT_GT(s.Count(kRed), 60);
    }
  }
}

TEST(GdiFonts, ExtremeSizesAreBoundedAndSafe) {
  struct Case { int height, width; };
  // INT32_MIN has no positive 32-bit counterpart, so a plain negation of the height would
  // overflow. Zero, negative and huge widths must also yield a usable font.
  for (Case c : {Case{INT32_MIN, 0}, Case{INT32_MAX, 0}, Case{-100000, 0}, Case{-1, 0}, Case{0, 0},
                 Case{-12, INT32_MAX}, Case{-12, -5}, Case{1, 1}}) {
    HFONT f = CreateFont(c.height, c.width, 0, 0, FW_HEAVY, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    ASSERT_NE(f, nullptr) << c.height << " " << c.width;
    Surface s(64, 32);
    SelectObject(s.dc(), f);
    SIZE e{};
    // A count of -1 means the text runs to its NUL; the sample mixes the face's own glyphs with a
    // fallback one.
    EXPECT_TRUE(GetTextExtentPoint32(s.dc(), "Wg南", -1, &e));
    EXPECT_LE(e.cy, 1024) << c.height;
    EXPECT_TRUE(TextOut(s.dc(), -3, -3, "Wg南", -1));
    // The font is still selected in s at this point. s does not own it: its destructor deletes
    // only font_, which is null here.
    DeleteObject(f);
  }
  // Neither a null face nor a weight far out of range makes creation fail.
  EXPECT_NE(CreateFont(-12, 0, 0, 0, -7, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), nullptr) << "default face";
  EXPECT_NE(CreateFont(-12, 0, 0, 0, 99999, 0, 0, 0, 0, 0, 0, 0, 0, "No Such Face"), nullptr) << "substituted";
}

TEST(GdiFonts, CjkFallbackIsEmboldenedLikeTheFace) {
  Surface regular(60, 30), bold(60, 30);
  regular.UseFont(-22, 0, FW_NORMAL, "Arial");
  bold.UseFont(-22, 0, FW_BOLD, "Arial");
  // The emboldened fallback glyph is one pixel wider, the same step the heaviest weight adds to
  // Latin characters.
  EXPECT_EQ(Extent(bold.dc(), "南").cx, Extent(regular.dc(), "南").cx + 1);
  regular.DrawRedOnBlack("南");
  bold.DrawRedOnBlack("南");
  EXPECT_GT(bold.Count(kRed), regular.Count(kRed) + 10);
}

}  // namespace
