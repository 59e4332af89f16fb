// The preview overlay: grey levels, runs and history, shades,
// logo, the no-signal pictures, the date texts against the text layer's
// rendering, the refresh timing, and pictures written for people to see.

#include "preview_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Pellux.h"
#include "channel_slots.h"
#include "pixel_ops.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/gdi_dib.h"
#include "platform/message_box.h"
#include "resources.h"
#include "test_frames.h"
#include "testkit.h"
#include "text_surface.h"

namespace pellux::test {
namespace {

// Builds a record zeroed except for the fields set here, so a test names only what it needs.
// Positions are in 352 x 288 units whatever the frame size: dateX 80 lands on column 80 of a
// 352-wide frame and on column 40 of a 176-wide one.
dvr::OsdSettingsEx Settings(uint32_t dateShown, uint32_t titleShown, const char* title = "", uint32_t timeHidden = 0,
                            uint32_t weekday = 0, uint32_t chinese = 0) {
  dvr::OsdSettingsEx s{};
  s.base.dateShown = dateShown;
  s.base.dateX = 80, s.base.dateY = 10;
  s.base.titleShown = titleShown;
  s.base.titleX = 8, s.base.titleY = 250;
  dvr::CopyTextField(s.base.title, sizeof(s.base.title), title);
  s.timeHidden = timeHidden;
  s.weekdayShown = weekday;
  s.chineseDate = chinese;
  return s;
}

// Hands over the base part only, so timeHidden, weekdayShown and chineseDate never reach the call.
// Tests that depend on those use ZR_StartPreviewOsdLogoEx.
int StartBase(int channel, const dvr::OsdSettingsEx& s) { return ZR_StartPreviewOsdLogo(channel, &s.base); }

// Gives each test a fake clock at a fixed time and silent message boxes. Overlays and date
// surfaces outlive a test unless they are stopped, so TearDown stops all channels and then checks
// that nothing is left.
class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    DvrClockUseFake(TRUE);
    DvrClockSetTicks(100000);  // (moves the local time along: set it after)
    const SYSTEMTIME t = dvr::testkit::MakeSystemTime(2024, 5, 1, 12, 34, 56);
    DvrClockSetLocalTime(&t);
    DvrMessageBoxQuiet(TRUE);
  }
  void TearDown() override {
    // Stops channels the test never started as well, so the result is ignored. The switches below
    // are reset here and not in the tests because a failed ASSERT leaves a test early.
    for (int ch = 0; ch < kChannelCount; ++ch) ZR_StopPreviewOsdLogo(ch);
    HideFileResourcesForTest(false);
    DvrGdiFailCreation(0);
    DvrClockUseFake(FALSE);
    DvrMessageBoxQuiet(FALSE);
    EXPECT_EQ(LiveOverlays(), 0);
    EXPECT_FALSE(DateSurfacesMade());
  }
  // A borrowed pointer: it must be fetched again after the channel is stopped or started, as a
  // start replaces the overlay.
  ChannelOverlay* O(int ch) { return Slot(ch)->overlay.get(); }
};

// A title mask that is text everywhere in the blend area, drawn straight
// into the title surface's bitmap (it is the surface's own memory).
void FillTitleMask(ChannelOverlay* o, int cols, int rows, bool (*isText)(int r, int c)) {
  auto* bits = const_cast<uint32_t*>(o->titleBits());
  // The bitmap is stored bottom row first: with 24 rows, picture row 0 goes to stored row 23.
  for (int r = 0; r < kMaskHeight; ++r)
    for (int c = 0; c < kMaskWidth; ++c)
      bits[size_t(kMaskHeight - 1 - r) * kMaskWidth + c] = r < rows && c < cols && isText(r, c) ? kTextPixel : 0;
}

// The bytes Y0, U, Y1, V of the pixel pair that holds x. An odd x is rounded down, so x = 41 reads
// the pair of columns 40 and 41.
std::vector<int> Macropixel(const std::vector<uint8_t>& f, int width, int x, int y) {
  const uint8_t* m = &f[(size_t(y) * width + (x & ~1)) * 2];
  return {m[0], m[1], m[2], m[3]};
}

TEST_F(Overlay, UniformPicturesGiveTheTextGreys) {
  struct Case {
    int luma, want;
  };
  // The grey does not rise steadily with the background: it climbs from 181 at luma 40 to 230 at
  // 120, then turns dark, 32 at 150, and climbs again to 98 at 220. That keeps text apart from the
  // picture behind it.
  for (const Case& c : {Case{40, 181}, Case{220, 98}, Case{150, 32}, Case{90, 213}, Case{120, 230}, Case{180, 64}}) {
    // With the date off and the time hidden the date text is empty, so only the title matters
    // here.
    auto s = Settings(0, 1, "ABC", 1);
    s.base.titleX = 0, s.base.titleY = 0;
    // Starting again for each case replaces the overlay, so no brightness history is carried from
    // one luma to the next.
    ASSERT_EQ(ZR_StartPreviewOsdLogoEx(1, &s), 0);
    ChannelOverlay* o = O(1);
    auto frame = test::UniformFrame(352, 288, uint8_t(c.luma), 128, 128);
    // The real title must be wide enough for the macropixel checked below to fall within its area,
    // since the mask alone does not set the extent.
    ASSERT_GT(o->titleExtentWidth(), 4);
    FillTitleMask(o, 240, 24, [](int, int) { return true; });
    o->BlendText(TextKind::kTitle, frame.data(), 352, 288);
    EXPECT_EQ(Macropixel(frame, 352, 0, 0), (std::vector<int>{c.want, 128, c.want, 128})) << c.luma;
  }
}

TEST_F(Overlay, OnlyTheFirstPixelOfTheMacropixelIsText) {
  auto s = Settings(0, 1, "ABC", 1);
  s.base.titleX = 0, s.base.titleY = 0;
  ASSERT_EQ(ZR_StartPreviewOsdLogoEx(1, &s), 0);
  ChannelOverlay* o = O(1);
  auto frame = test::UniformFrame(352, 288, 40, 128, 128);
  // Even columns are text and odd ones are not, so each pair has one text pixel. The expected
  // result changes the first luma to 181 and leaves the second at 40, with both chroma bytes still
  // neutral.
  FillTitleMask(o, 240, 24, [](int, int c) { return c % 2 == 0; });
  o->BlendText(TextKind::kTitle, frame.data(), 352, 288);
  EXPECT_EQ(Macropixel(frame, 352, 0, 0), (std::vector<int>{181, 128, 40, 128}));
}

TEST_F(Overlay, BrightnessMovesOf30WaitAndOf61Jump) {
  auto s = Settings(0, 1, "ABC", 1);
  s.base.titleX = 0, s.base.titleY = 0;
  ASSERT_EQ(ZR_StartPreviewOsdLogoEx(1, &s), 0);
  ChannelOverlay* o = O(1);
  FillTitleMask(o, 240, 24, [](int, int) { return true; });
  // Each call blends into a fresh frame, because blending overwrites the luma it measures. The
  // overlay is the same throughout, so its brightness history builds up from call to call.
  auto blend = [&](int luma) {
    auto frame = test::UniformFrame(352, 288, uint8_t(luma), 128, 128);
    o->BlendText(TextKind::kTitle, frame.data(), 352, 288);
    return int(frame[0]);
  };
  EXPECT_EQ(blend(150), 32);  // a jump from 0: the reference becomes 150
  // 120 (30 darker) shows the old level until 20 frames have been averaged.
  int frames = 0;
  while (blend(120) == 32) ++frames;
  // Nineteen calls return the old 32. The twentieth already returns the new grey and ends the
  // loop, so it is not counted.
  EXPECT_EQ(frames, 19);
  EXPECT_EQ(blend(120), 230);
  // 61 brighter: at once.
  EXPECT_EQ(blend(181), 64);
}

// One run of text pixels shares one grey, taken from the mean of the luma behind it and not from
// each pixel by itself.
TEST_F(Overlay, RunsTakeTheirMeanWhenTheyEnd) {
  auto s = Settings(0, 1, "ABC", 1);
  s.base.titleX = 0, s.base.titleY = 0;
  ASSERT_EQ(ZR_StartPreviewOsdLogoEx(1, &s), 0);
  ChannelOverlay* o = O(1);
  // Columns 0..3 text (a run that ends at column 4), column 4 and 5 not.
  FillTitleMask(o, 240, 24, [](int, int c) { return c < 4; });
  auto frame = test::UniformFrame(352, 288, 100, 128, 128);
  for (int y = 0; y < 288; ++y) {
    // A row is 352 x 2 = 704 bytes, so this sets the first luma byte of each row.
    frame[size_t(y) * 704 + 0] = 220;  // column 0 bright, columns 1..3 at 100
  }
  o->BlendText(TextKind::kTitle, frame.data(), 352, 288);
  // Levels 220, 100, 100, 100 -> run mean 130 -> history jump -> luma 230.
  EXPECT_EQ(frame[0], 230);
  // Byte 4 is the luma of column 2, whose background was 100 while column 0 had 220. Equal results
  // show that both took the run's level; by itself, 220 would have given 98.
  EXPECT_EQ(frame[4], 230);
}

TEST_F(Overlay, ShadesPaintTheBlueAndAreClipped) {
  ASSERT_EQ(ZR_StartPreviewOsdLogo(2, nullptr), 0);
  ASSERT_EQ(ZR_SetPreviewShade(2, 0, 0, 0, 352, 288), 0);
  auto frame = test::PatternFrame(704, 576, 1);
  // The last four arguments switch on the texts, the shades, the no-signal picture and the logo,
  // in that order. The rectangle set for 352 x 288 covers the whole 704 x 576 frame, so it is
  // scaled up with the frame.
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(2, frame.data(), 704, 576, 0, 0, 1, 0, 0), 0);
  for (size_t i = 0; i < frame.size(); i += 4) {
    ASSERT_EQ(frame[i], 79);
    ASSERT_EQ(frame[i + 1], 166);
    ASSERT_EQ(frame[i + 2], 79);
    ASSERT_EQ(frame[i + 3], 104);
  }
  EXPECT_EQ(O(2)->shadeSets(), 1);
  ASSERT_EQ(ZR_StopPreviewShade(2), 0);
  EXPECT_EQ(O(2)->shadeSets(), 0);
  // (700, 570, 720, 576) on 352 x 288: only what lies inside is painted.
  ASSERT_EQ(ZR_SetPreviewShade(2, 5, 340, 280, 720, 576), 0);
  // A patterned frame, so that a pixel painted by mistake outside the rectangle would differ from
  // the copy kept in before. The rectangle leaves columns 340 to 351 and rows 280 to 287 to be
  // painted.
  auto small = test::PatternFrame(352, 288, 2);
  const auto before = small;
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(2, small.data(), 352, 288, 0, 0, 1, 0, 0), 0);
  for (int y = 0; y < 288; ++y) {
    for (int x = 0; x < 352; ++x) {
      const bool inside = x >= 340 && y >= 280;
      const size_t i = (size_t(y) * 352 + x) * 2;
      ASSERT_EQ(small[i], inside ? 79 : before[i]) << x << "," << y;
    }
  }
  ASSERT_EQ(ZR_SetPreviewShade(2, 6, 700, 570, 720, 576), 0);
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(2, small.data(), 352, 288, 0, 0, 1, 0, 0), 0);  // wholly outside: nothing
}

TEST_F(Overlay, LogoIsCopiedUnscaledAndClipped) {
  ASSERT_EQ(ZR_StartPreviewOsdLogo(3, nullptr), 0);
  std::vector<uint8_t> logo(20 * 10 * 2);
  // A running byte value makes each position recognisable, so a shifted or scaled copy would show
  // up in the three bytes checked below.
  for (size_t i = 0; i < logo.size(); ++i) logo[i] = uint8_t(i);
  ASSERT_EQ(ZR_SetLogo(3, 11, 20, 20, 10, logo.data()), 0);
  logo.assign(logo.size(), 0);  // the overlay keeps its own copy
  auto frame = test::UniformFrame(704, 576, 16, 128, 128);
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(3, frame.data(), 704, 576, 0, 0, 0, 0, 1), 0);
  // x = 11 x 704 / 352 = 22 (even), y = 40.
  EXPECT_EQ(frame[(size_t(40) * 704 + 22) * 2], 0);
  EXPECT_EQ(frame[(size_t(40) * 704 + 22) * 2 + 1], 1);
  // The last pixel's chroma: logo row 9, column 19 lies at frame row 40 + 9, column 22 + 19. Its
  // logo offset is 399, stored as 399 - 256 = 143. The position was scaled but the logo's size was
  // not.
  EXPECT_EQ(frame[(size_t(49) * 704 + 41) * 2 + 1], uint8_t(9 * 40 + 19 * 2 + 1));
  // The position scales to (700, 574), so only 4 columns and 2 rows of the logo fit into the
  // frame.
  ASSERT_EQ(ZR_SetLogo(3, 350, 287, 20, 10, test::PatternFrame(20, 10, 1).data()), 0);  // clipped
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(3, frame.data(), 704, 576, 0, 0, 0, 0, 1), 0);
  ASSERT_EQ(ZR_StopLogo(3), 0);
  // The logo switch stays on in the next call, so an unchanged frame shows that stopping the logo
  // is enough to keep it off.
  const auto before = frame;
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(3, frame.data(), 704, 576, 0, 0, 0, 0, 1), 0);
  EXPECT_EQ(frame, before);
}

// The picture's bytes lie at (x, y) of the frame.
bool PictureAt(const std::vector<uint8_t>& frame, int width, int x, int y, const unsigned char* pic, int pw, int ph) {
  for (int r = 0; r < ph; ++r) {
    if (std::memcmp(&frame[(size_t(y + r) * width + x) * 2], pic + size_t(r) * pw * 2, size_t(pw) * 2) != 0) {
      return false;
    }
  }
  return true;
}

// The picture is centred across only: (352 - 160) / 2 = 96. The expected rows agree with two
// fifths of the free height: (288 - 70) x 2 / 5 = 87, and (144 - 49) x 2 / 5 = 38 for the small
// one.
TEST_F(Overlay, NoSignalPicturesSitCentred) {
  const unsigned char *large = nullptr, *small = nullptr;
  size_t n = 0;
  ASSERT_TRUE(FindFileResource("IDR_FILELENGLISH", &large, &n));
  // 160 x 70 pixels at two bytes each; the small picture below is 112 x 49.
  ASSERT_EQ(n, 22400u);
  ASSERT_TRUE(FindFileResource("IDR_FILESENGLISH", &small, &n));
  ASSERT_EQ(n, 10976u);
  ASSERT_EQ(ZR_StartPreviewOsdLogo(4, nullptr), 0);
  ASSERT_EQ(ZR_SetNoVideoLogo(4, 7), 0);  // any other value: English
  EXPECT_EQ(O(4)->noSignalLanguage(), 1);
  auto frame = test::UniformFrame(352, 288, 16, 128, 128);
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(4, frame.data(), 352, 288, 0, 0, 0, 1, 0), 0);
  EXPECT_TRUE(PictureAt(frame, 352, 96, 87, large, 160, 70));
  // A 176-wide frame takes the small picture, at (176 - 112) / 2 = 32.
  auto cif4 = test::UniformFrame(176, 144, 16, 128, 128);
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(4, cif4.data(), 176, 144, 0, 0, 0, 1, 0), 0);
  EXPECT_TRUE(PictureAt(cif4, 176, 32, 38, small, 112, 49));
  // Without noSignal nothing is drawn.
  auto plain = test::UniformFrame(352, 288, 16, 128, 128);
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(4, plain.data(), 352, 288, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(plain, test::UniformFrame(352, 288, 16, 128, 128));
}

TEST_F(Overlay, NoSignalEdgesAndAbsentPictures) {
  // Hiding has to come before the language is set, because pictures once loaded stay in memory for
  // as long as an overlay lives.
  HideFileResourcesForTest(true);
  ASSERT_EQ(ZR_StartPreviewOsdLogo(4, nullptr), 0);
  EXPECT_EQ(ZR_SetNoVideoLogo(4, 0), -1);  // the large load fails
  auto frame = test::UniformFrame(352, 288, 16, 128, 128);
  // The failed load is reported by -1 above, yet the no-signal display is on: a rectangle of luma
  // 255 stands in the place and size of the large picture.
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(4, frame.data(), 352, 288, 0, 0, 0, 1, 0), 0);
  for (int y = 0; y < 288; ++y) {
    for (int x = 0; x < 352; ++x) {
      const bool inside = x >= 96 && x < 256 && y >= 87 && y < 157;
      ASSERT_EQ(frame[(size_t(y) * 352 + x) * 2], inside ? 255 : 16) << x << "," << y;
    }
  }
  // A narrow frame: x = (96 - 112) / 2 = -8, clipped on the left and right.
  auto narrow = test::UniformFrame(96, 64, 16, 128, 128);
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(4, narrow.data(), 96, 64, 0, 0, 0, 1, 0), 0);
  // The small picture starts at row (64 - 49) x 2 / 5 = 6, so row 5 is still the frame's 16.
  // Column 0 is covered because the picture begins 8 columns to the left of it.
  EXPECT_EQ(narrow[(size_t(6) * 96) * 2], 255);
  EXPECT_EQ(narrow[(size_t(5) * 96) * 2], 16);
  // A frame where (width - 160) / 2 is odd: x is made even.
  auto odd = test::UniformFrame(290, 288, 16, 128, 128);  // (290 - 160) / 2 = 65 -> 64
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(4, odd.data(), 290, 288, 0, 0, 0, 1, 0), 0);
  // An even x keeps the picture's luma and chroma bytes in step with the frame's macropixels. The
  // 160 columns are 64 to 223, and the checks look at both sides of each edge.
  EXPECT_EQ(odd[(size_t(100) * 290 + 64) * 2], 255);
  EXPECT_EQ(odd[(size_t(100) * 290 + 63) * 2], 16);
  EXPECT_EQ(odd[(size_t(100) * 290 + 223) * 2], 255);
  EXPECT_EQ(odd[(size_t(100) * 290 + 224) * 2], 16);
}

TEST_F(Overlay, TheFirstLanguageStaysUntilStopped) {
  ASSERT_EQ(ZR_StartPreviewOsdLogo(4, nullptr), 0);
  ASSERT_EQ(ZR_SetNoVideoLogo(4, 0), 0);
  // Returns 0 although the language does not change; only ZR_StopNoVideoLogo makes room for
  // another one.
  ASSERT_EQ(ZR_SetNoVideoLogo(4, 1), 0);
  EXPECT_EQ(O(4)->noSignalLanguage(), 0);
  EXPECT_TRUE(NoSignalPictureLoaded(0, false) && NoSignalPictureLoaded(0, true));
  ASSERT_EQ(ZR_StopNoVideoLogo(4), 0);
  EXPECT_FALSE(O(4)->noSignalEnabled());
  EXPECT_TRUE(NoSignalPictureLoaded(0, true));  // the pictures stay
  ASSERT_EQ(ZR_SetNoVideoLogo(4, 2), 0);
  EXPECT_EQ(O(4)->noSignalLanguage(), 2);
  ASSERT_EQ(ZR_StopPreviewOsdLogo(4), 0);  // the last overlay frees them
  // Both languages used in this test are gone, the one loaded before the stop as well as the later
  // one.
  EXPECT_FALSE(NoSignalPictureLoaded(0, true));
  EXPECT_FALSE(NoSignalPictureLoaded(2, false));
}

// The text layer's own rendering of a text in the overlay's large font.
std::vector<uint32_t> Rendered(const std::string& text, OverlayFont which) {
  auto s = TextSurface::Make(which == OverlayFont::kLarge, which == OverlayFont::kSmall);
  s->Clear(kMaskWidth, kMaskHeight);
  s->Draw(text);
  return std::vector<uint32_t>(s->bits(), s->bits() + kMaskWidth * kMaskHeight);
}

// An independent rendering straight through the text layer's calls.
std::vector<uint32_t> RenderedDirectly(const std::string& text) {
  HDC dc = CreateCompatibleDC(nullptr);
  uint32_t* bits = nullptr;
  HBITMAP bm = DvrCreateDib32(dc, 240, 24, TRUE, &bits);
  // 9 points at 96 dots an inch are 12 pixels; the minus sign asks for character height, not cell
  // height. The weight 700 is bold.
  HFONT font = CreateFont(-9 * 96 / 72, 0, 0, 0, 700, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY, 0, "System");
  SelectObject(dc, bm);
  SelectObject(dc, font);
  SetTextColor(dc, RGB(255, 0, 0));
  SetBkColor(dc, RGB(0, 0, 0));
  TextOut(dc, 0, 0, text.data(), int(text.size()));
  // The pixels belong to the bitmap, so they are copied before it is deleted. The DC goes first,
  // because GDI does not delete a bitmap or font that is still selected into one.
  std::vector<uint32_t> out(bits, bits + 240 * 24);
  DeleteDC(dc);
  DeleteObject(bm);
  DeleteObject(font);
  return out;
}

TEST(TextLayerDib, SectionsOfBothOrientations) {
  HDC dc = CreateCompatibleDC(nullptr);
  // A pointer that is neither null nor usable, so the check below can tell that a failed creation
  // really writes null.
  uint32_t* bits = reinterpret_cast<uint32_t*>(1);
  EXPECT_EQ(DvrCreateDib32(dc, 0, 24, TRUE, &bits), nullptr);
  EXPECT_EQ(bits, nullptr);
  EXPECT_EQ(DvrCreateDib32(dc, 8, 8, TRUE, nullptr), nullptr);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  for (BOOL bottomUp : {TRUE, FALSE}) {
    HBITMAP bm = DvrCreateDib32(dc, 8, 4, bottomUp, &bits);
    ASSERT_TRUE(bm && bits);
    // A new section starts as all zero: 8 x 4 = 32 pixels.
    EXPECT_EQ(std::count(bits, bits + 32, 0u), 32);
    SelectObject(dc, bm);
    const RECT top{0, 0, 8, 1};
    FillRect(dc, &top, white);  // the top line
    // The top line is the last stored row of a bottom-up section, index 3 x 8 = 24, and the first
    // row of a top-down one.
    EXPECT_EQ(bits[bottomUp ? 3 * 8 : 0], 0xFFFFFFu);
    DeleteObject(bm);
  }
  DeleteObject(white);
  DeleteDC(dc);
}

TEST_F(Overlay, TheDateMaskIsTheTextLayersRendering) {
  auto s = Settings(1, 0);
  ASSERT_EQ(ZR_StartPreviewOsdLogo(0, &s.base), 0);
  ASSERT_TRUE(DateSurfacesMade());
  ASSERT_TRUE(DateReady());
  // The date exists as two shared masks, true for the large font and false for the small one. The
  // vector keeps a copy, since a later refresh changes what SharedDateCopy shows.
  const std::vector<uint32_t> mask(SharedDateCopy(true), SharedDateCopy(true) + 240 * 24);
  const auto direct = RenderedDirectly("2024-05-01 12:34:56");
  EXPECT_EQ(mask, direct);
  // On a mismatch both masks are printed side by side, top row first and only the left 120
  // columns, so the difference can be seen in the log.
  if (mask != direct) {
    for (int r = 0; r < 24; ++r) {
      std::string a, b;
      for (int c = 0; c < 120; ++c) {
        a += mask[size_t(23 - r) * 240 + c] == kTextPixel ? '#' : '.';
        b += direct[size_t(23 - r) * 240 + c] == kTextPixel ? '#' : '.';
      }
      std::printf("%s | %s\n", a.c_str(), b.c_str());
    }
  }
  int red = 0;
  for (uint32_t p : mask) red += p == kTextPixel;
  // Two empty masks would also be equal, so this makes sure that text was really drawn.
  EXPECT_GT(red, 200);
  int w = 0, h = 0;
  SharedDateExtent(&w, &h);
  EXPECT_GT(w, 100);
  EXPECT_LE(w, 240);
  EXPECT_GT(h, 8);
  const std::vector<uint32_t> small(SharedDateCopy(false), SharedDateCopy(false) + 240 * 24);
  EXPECT_EQ(small, Rendered("2024-05-01 12:34:56", OverlayFont::kSmall));
}

TEST_F(Overlay, TheNineFormats) {
  const SYSTEMTIME t = dvr::testkit::MakeSystemTime(2024, 5, 1, 12, 34, 56);  // a Wednesday
  struct Case {
    uint32_t date, timeHidden, chinese, weekday;
    const char* want;
  };
  // The weekday appears only together with a date, and the Chinese forms with a weekday end in a
  // blank that is part of the text. With date and time both off the text is empty.
  const Case cases[] = {
      {0, 0, 0, 0, "12:34:56"},
      {0, 0, 1, 1, "12:34:56"},
      {0, 1, 0, 0, ""},
      {1, 1, 0, 0, "2024-05-01"},
      {1, 1, 0, 1, "2024-05-01 Wed"},
      {1, 1, 1, 0, "2024年05月01日"},
      {1, 1, 1, 1, "2024年05月01日 星期三 "},
      {1, 0, 0, 0, "2024-05-01 12:34:56"},
      {1, 0, 0, 1, "2024-05-01 Wed 12:34:56"},
      {1, 0, 1, 0, "2024年05月01日 12:34:56"},
      {1, 0, 1, 1, "2024年05月01日 星期三 12:34:56 "},
      {1, 0, 2, 1, "2024-05-01 Wed 12:34:56"},  // chineseDate 2 counts as 0
  };
  for (const Case& c : cases) {
    // The call takes 0 or 1 for the Chinese form; the last case's 2 is turned into 0 here, before
    // the call.
    EXPECT_EQ(FormatDateText(t, c.date, c.timeHidden, c.chinese == 1 ? 1 : 0, c.weekday), c.want);
  }
  // Every weekday name, Sunday first.
  const char* names[7] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
  for (int d = 0; d < 7; ++d) {
    const SYSTEMTIME day = dvr::testkit::MakeSystemTime(2024, 5, 5 + d, 0, 0, 0);  // 2024-05-05 is a Sunday
    // Days below 10 get a leading zero: d = 0 gives "05", while d = 5 gives "10".
    EXPECT_EQ(FormatDateText(day, 1, 1, 1, 1), "2024年05月" + std::to_string(5 + d).insert(0, 5 + d < 10 ? "0" : "") +
                                                   "日 " + names[d] + " ");
  }
}

TEST_F(Overlay, ChineseFormatsRenderRealGlyphs) {
  auto s = Settings(1, 0, "", 0, 1, 1);
  // The weekday and Chinese settings lie outside the base record, so the Ex start is needed.
  ASSERT_EQ(ZR_StartPreviewOsdLogoEx(0, &s), 0);
  const std::string text = "2024年05月01日 星期三 12:34:56 ";
  const std::vector<uint32_t> mask(SharedDateCopy(true), SharedDateCopy(true) + 240 * 24);
  EXPECT_EQ(mask, Rendered(text, OverlayFont::kLarge));
  // Column spans of each character, from the text layer's advances.
  auto surface = TextSurface::Make(true, false);
  // A font without a glyph may draw a replacement box instead. Its ink count is kept so that the
  // characters can be told from it.
  const auto box = Rendered("\xEF\xBF\xBD", OverlayFont::kLarge);  // U+FFFD
  int boxCount = 0;
  for (uint32_t p : box) boxCount += p == kTextPixel;
  const char* glyphs[] = {"年", "月", "日", "星", "期", "三"};
  std::string prefix;
  size_t at = 0;
  for (const char* g : glyphs) {
    // The search goes on from the end of the previous character, so the list must be in the order
    // of the text.
    at = text.find(g, at);
    ASSERT_NE(at, std::string::npos);
    // The width of the text before the character gives its first column, and the width including
    // it gives the column after its last. strlen counts bytes, as substr does, so a character of
    // several bytes stays whole.
    const int x0 = int(surface->Measure(text.substr(0, at)).cx);
    const int x1 = int(surface->Measure(text.substr(0, at + std::strlen(g))).cx);
    int ink = 0;
    for (int r = 0; r < 24; ++r)
      for (int c = x0; c < x1 && c < 240; ++c) ink += mask[size_t(23 - r) * 240 + c] == kTextPixel;
    EXPECT_GT(ink, 15) << g;
    EXPECT_NE(ink, boxCount) << g << " looks like the replacement box";
    // The glyph alone has the same ink.
    const auto alone = Rendered(g, OverlayFont::kLarge);
    int inkAlone = 0;
    for (uint32_t p : alone) inkAlone += p == kTextPixel;
    // Equal ink means that the columns hold the whole character and nothing of its neighbours.
    EXPECT_EQ(ink, inkAlone) << g;
    at += std::strlen(g);
  }
}

// A refresh needs both conditions: the channel's own frame count is a multiple of four, counted
// from 0, and more than 400 ms have passed since the last refresh, which all channels share.
TEST_F(Overlay, TheDateIsRefreshedEveryFourthFrameAndAfter400ms) {
  auto s = Settings(1, 0);
  ASSERT_EQ(ZR_StartPreviewOsdLogo(0, &s.base), 0);
  const std::vector<uint32_t> first(SharedDateCopy(true), SharedDateCopy(true) + 240 * 24);
  auto frame = test::UniformFrame(352, 288, 60, 128, 128);
  // The clock moves a second; frame 0 of the channel refreshes (more than
  // 400 ms since tick 0).
  DvrClockAdvance(1000);
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(0, frame.data(), 352, 288, 0, 1, 0, 0, 0), 0);
  const std::vector<uint32_t> second(SharedDateCopy(true), SharedDateCopy(true) + 240 * 24);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, RenderedDirectly("2024-05-01 12:34:57"));
  // Frames 1..3 never refresh; frame 4 does only after 400 ms.
  DvrClockAdvance(1000);
  for (int i = 1; i < 4; ++i) ZR_PutFrameVideoSetOsdLogo(0, frame.data(), 352, 288, 0, 1, 0, 0, 0);
  EXPECT_EQ(std::vector<uint32_t>(SharedDateCopy(true), SharedDateCopy(true) + 240 * 24), second);
  ZR_PutFrameVideoSetOsdLogo(0, frame.data(), 352, 288, 0, 1, 0, 0, 0);  // frame 4
  EXPECT_EQ(std::vector<uint32_t>(SharedDateCopy(true), SharedDateCopy(true) + 240 * 24),
            RenderedDirectly("2024-05-01 12:34:58"));
  // Another channel within 400 ms of that refresh does not refresh.
  ASSERT_EQ(ZR_StartPreviewOsdLogo(1, &s.base), 0);
  DvrClockAdvance(300);
  const SYSTEMTIME minute = dvr::testkit::MakeSystemTime(2024, 5, 1, 12, 35, 0);
  // Set after the clock was advanced, because advancing moves the local time too. The frame below
  // is frame 0 of channel 1, so only the 300 ms hold the refresh back.
  DvrClockSetLocalTime(&minute);
  ZR_PutFrameVideoSetOsdLogo(1, frame.data(), 352, 288, 0, 1, 0, 0, 0);
  EXPECT_EQ(std::vector<uint32_t>(SharedDateCopy(true), SharedDateCopy(true) + 240 * 24),
            RenderedDirectly("2024-05-01 12:34:58"));
  DvrClockAdvance(101);
  // Now 401 ms have passed, but frames 1 to 3 may not refresh; the fourth pass of this loop is
  // frame 4 and does.
  for (int i = 1; i < 5; ++i) ZR_PutFrameVideoSetOsdLogo(1, frame.data(), 352, 288, 0, 1, 0, 0, 0);
  EXPECT_EQ(std::vector<uint32_t>(SharedDateCopy(true), SharedDateCopy(true) + 240 * 24),
            RenderedDirectly("2024-05-01 12:35:00"));
}

TEST_F(Overlay, TickDifferencesWrap) {
  auto s = Settings(1, 0);
  // 256 ticks before the 32-bit counter wraps. Advancing by 1000 brings it to 744, a smaller
  // number than at the start, and the date must still be refreshed. The local time is set
  // afterwards because changing the ticks moves it.
  DvrClockSetTicks(0xFFFFFF00u);
  const SYSTEMTIME start = dvr::testkit::MakeSystemTime(2024, 5, 1, 12, 34, 56);
  DvrClockSetLocalTime(&start);
  ASSERT_EQ(ZR_StartPreviewOsdLogo(0, &s.base), 0);
  auto frame = test::UniformFrame(352, 288, 60, 128, 128);
  DvrClockAdvance(1000);  // wraps past 0
  const SYSTEMTIME later = dvr::testkit::MakeSystemTime(2024, 5, 1, 12, 40, 0);
  DvrClockSetLocalTime(&later);
  ZR_PutFrameVideoSetOsdLogo(0, frame.data(), 352, 288, 0, 1, 0, 0, 0);
  EXPECT_EQ(std::vector<uint32_t>(SharedDateCopy(true), SharedDateCopy(true) + 240 * 24),
            RenderedDirectly("2024-05-01 12:40:00"));
}

TEST_F(Overlay, StartsStopsAndSurfaces) {
  // Neither title nor date: no date surfaces.
  ASSERT_EQ(StartBase(0, Settings(0, 0)), 0);
  EXPECT_FALSE(DateSurfacesMade());
  EXPECT_FALSE(O(0)->hasTitleSurface());
  // A 40-character title through the Ex record reaches the overlay cut to 31.
  auto s = Settings(1, 1);
  // Fills the field to its last byte, so reading the title must stop at a limit and not at a
  // terminator.
  std::memset(s.base.title, 'A', sizeof(s.base.title));  // no terminator at all
  ASSERT_EQ(ZR_StartPreviewOsdLogoEx(1, &s), 0);
  EXPECT_EQ(O(1)->title(), std::string(31, 'A'));
  EXPECT_TRUE(DateSurfacesMade());
  // The small font below a width of 240, and the title is rendered again.
  auto small = test::UniformFrame(176, 144, 60, 128, 128);
  // Kept from the large font, to show that the switch to small and back measures the title afresh
  // each time.
  const int largeWidth = O(1)->titleExtentWidth();
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(1, small.data(), 176, 144, 0, 1, 0, 0, 0), 0);
  EXPECT_TRUE(O(1)->titleUsesSmallFont());
  EXPECT_LT(O(1)->titleExtentWidth(), largeWidth);
  auto cif = test::UniformFrame(352, 288, 60, 128, 128);
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(1, cif.data(), 352, 288, 0, 1, 0, 0, 0), 0);
  EXPECT_FALSE(O(1)->titleUsesSmallFont());
  EXPECT_EQ(O(1)->titleExtentWidth(), largeWidth);
  // Stopping every overlay frees the date surfaces; a new start makes them.
  ZR_StopPreviewOsdLogo(0);
  ZR_StopPreviewOsdLogo(1);
  EXPECT_EQ(LiveOverlays(), 0);
  EXPECT_FALSE(DateSurfacesMade());
  ASSERT_EQ(StartBase(1, Settings(1, 0)), 0);
  EXPECT_TRUE(DateReady());
  // A start replaces the channel's overlay: still one live.
  ASSERT_EQ(StartBase(1, Settings(1, 0)), 0);
  EXPECT_EQ(LiveOverlays(), 1);
}

TEST_F(Overlay, AChannelWithoutATitleSurfaceStillBlendsTheDate) {
  ASSERT_EQ(StartBase(0, Settings(1, 0)), 0);
  EXPECT_FALSE(O(0)->hasTitleSurface());
  auto frame = test::UniformFrame(352, 288, 40, 128, 128);
  const auto before = frame;
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(0, frame.data(), 352, 288, 0, 1, 0, 0, 0), 0);
  int changed = 0;
  // Counts changed bytes, not pixels; the lower limit rules out a frame with hardly any text
  // drawn.
  for (size_t i = 0; i < frame.size(); ++i) changed += frame[i] != before[i];
  EXPECT_GT(changed, 200);
  // Drawn at (80 x 352 / 352, 10): every changed luma is the text's 181.
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352; ++x) {
      const size_t i = (size_t(y) * 352 + x) * 2;
      // Checks where the changed lumas lie: from column 80 on, and in rows 10 to 33, the 24 rows
      // of the mask.
      if (frame[i] != before[i]) {
        ASSERT_GE(x, 80);
        ASSERT_GE(y, 10);
        ASSERT_LT(y, 34);
      }
    }
}

TEST_F(Overlay, NarrowFramesBlendTheSmallDate) {
  ASSERT_EQ(StartBase(0, Settings(1, 0)), 0);
  // Starting and blending happen with the clock standing still, so a refresh on frame 0 would
  // render the same text and this mask stays valid for the comparison.
  const uint32_t* small = SharedDateCopy(false);
  int w = 0, h = 0;
  SharedDateExtent(&w, &h);
  auto frame = test::UniformFrame(176, 144, 40, 128, 128);
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(0, frame.data(), 176, 144, 0, 1, 0, 0, 0), 0);
  // At (80 x 176 / 352, 10 x 144 / 288) = (40, 5): text pixels of the small
  // mask are the only changed ones.
  const int cols = std::min(w, 176 - 40), rows = std::min(h, 144 - 5);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // The mask is stored bottom row first, the frame top row first, hence 23 - r against 5 + r.
      const bool text = small[size_t(23 - r) * 240 + c] == kTextPixel;
      const uint8_t y = frame[(size_t(5 + r) * 176 + 40 + c) * 2];
      if (text) {
        ASSERT_EQ(y, 181) << r << "," << c;
      } else if (y != 40) {
        // Only the partner of a text pixel in its macropixel may change (by
        // the pair conversion), and only by a level.
        ASSERT_NEAR(y, 40, 1) << r << "," << c;
      }
    }
  }
}

TEST_F(Overlay, SurfaceFailuresShowTheBoxesAndDrawNoText) {
  // Counts are compared with this starting value, so boxes shown by earlier tests do not matter.
  const long boxes = DvrMessageBoxCount();
  DvrGdiFailCreation(1);
  // The start still returns 0 when surfaces fail; the message box is the sign of it. The date
  // surfaces fail first and end the setup, so one box appears although a title was wanted too.
  ASSERT_EQ(StartBase(0, Settings(1, 1, "CAM")), 0);
  EXPECT_EQ(DvrMessageBoxCount(), boxes + 1);
  EXPECT_FALSE(DateSurfacesMade());
  EXPECT_FALSE(O(0)->hasTitleSurface());  // the rest of the record was not applied
  ASSERT_EQ(ZR_StopPreviewOsdLogo(0), 0);
  DvrGdiFailCreation(0);
  // Creation works again for channel 0, so the date surfaces exist before the next failure. That
  // leaves channel 1's title surface as the one that fails.
  ASSERT_EQ(StartBase(0, Settings(1, 0)), 0);  // date surfaces made
  DvrGdiFailCreation(1);
  ASSERT_EQ(StartBase(1, Settings(0, 1, "CAM", 1)), 0);
  EXPECT_EQ(DvrMessageBoxCount(), boxes + 2);
  EXPECT_FALSE(O(1)->hasTitleSurface());
  auto frame = test::UniformFrame(352, 288, 40, 128, 128);
  const auto before = frame;
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(1, frame.data(), 352, 288, 0, 1, 0, 0, 0), 0);
  EXPECT_EQ(frame, before);
}

// --- Pictures for people to look at -------------------------------------------------

TEST_F(Overlay, WritesPicturesOfTheNoSignalResourcesAndAnOverlaidFrame) {
  const std::string dir = test::BuildFolder();
  const char* names[] = {"IDR_FILESSIMPCHN", "IDR_FILELSIMPCHN", "IDR_FILESTRACHN",
                         "IDR_FILELTRACHN",  "IDR_FILESENGLISH", "IDR_FILELENGLISH"};
  for (const char* name : names) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(FindFileResource(name, &data, &size)) << name;
    // The byte size tells the two formats apart; the assertion after it confirms the dimensions
    // chosen.
    const bool large = size == 22400;
    const int w = large ? 160 : 112, h = large ? 70 : 49;
    ASSERT_EQ(size, size_t(w) * h * 2);
    // The background is the no-signal blue; text and icon differ from it.
    EXPECT_EQ(std::vector<int>(data, data + 4), (std::vector<int>{79, 166, 79, 104})) << name;
    int other = 0;
    for (size_t i = 0; i < size; i += 2) other += data[i] != 79;
    EXPECT_GT(other, 200) << name;
    EXPECT_TRUE(test::WriteYuy2Png(dir + "/pellux_" + name + ".png", data, w, h));
  }

  // A 704 x 576 camera-like frame with title, date, a shade, a logo and the
  // no-signal picture.
  const int W = 704, H = 576;
  std::vector<uint8_t> frame(size_t(W) * H * 2);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &frame[(size_t(y) * W + x) * 2];
      // Luma climbs from 60 at the top to 210 in the middle and falls back to 61 in the last row,
      // so texts and pictures can be judged on dark and bright ground.
      p[0] = uint8_t(y < H / 2 ? 60 + y * 150 / (H / 2) : 210 - (y - H / 2) * 150 / (H / 2));
      if (x > 400 && x < 560 && y > 300 && y < 420) p[0] = 235;  // a bright wall
      // Even columns carry U, which falls from 128 to 109 down the frame; odd columns carry V,
      // which rises from 120 to 139 across it.
      p[1] = uint8_t(x & 1 ? 120 + x * 20 / W : 128 - y * 20 / H);
    }
  auto s = Settings(1, 1, "Gate 3 东门 camera", 0, 1, 1);
  s.base.titleX = 8, s.base.titleY = 250;
  s.base.dateX = 100, s.base.dateY = 10;
  ASSERT_EQ(ZR_StartPreviewOsdLogoEx(5, &s), 0);
  ASSERT_EQ(ZR_SetPreviewShade(5, 0, 250, 40, 60, 40), 0);
  const auto logo = test::UniformFrame(48, 24, 200, 90, 200);
  ASSERT_EQ(ZR_SetLogo(5, 300, 250, 48, 24, logo.data()), 0);
  ASSERT_EQ(ZR_SetNoVideoLogo(5, 0), 0);
  // Each picture starts from its own copy, since the overlay draws into the buffer it is given.
  auto withText = frame;
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(5, withText.data(), W, H, 0, 1, 1, 0, 1), 0);
  EXPECT_TRUE(test::WriteYuy2Png(dir + "/pellux_overlay_704x576.png", withText.data(), W, H));
  auto noSignal = frame;
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(5, noSignal.data(), W, H, 0, 1, 1, 1, 1), 0);
  EXPECT_TRUE(test::WriteYuy2Png(dir + "/pellux_overlay_nosignal_704x576.png", noSignal.data(), W, H));
  auto cif = std::vector<uint8_t>(size_t(176) * 144 * 2);
  // A row has 352 bytes, so i / 352 is the row and luma runs from 40 at the top to 183 at the
  // bottom, with neutral chroma.
  for (size_t i = 0; i < cif.size(); i += 4) cif[i] = cif[i + 2] = uint8_t(40 + (i / 352) % 180), cif[i + 1] = cif[i + 3] = 128;
  ASSERT_EQ(ZR_PutFrameVideoSetOsdLogo(5, cif.data(), 176, 144, 0, 1, 0, 1, 0), 0);
  EXPECT_TRUE(test::WriteYuy2Png(dir + "/pellux_overlay_176x144.png", cif.data(), 176, 144));
}

}  // namespace
}  // namespace pellux::test
