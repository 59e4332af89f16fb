// The encoder overlay of one or more channels: settings, fonts by picture
// size, where text lands, the shared date and the messages of failures.

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "overlay_fixture.h"

namespace encoril::test {
namespace {

// Checks a picture of uniform luma `background` after one text was blended
// at `area` from `text`: full text pairs carry `pair_luma`, pairs with one
// text pixel changed, every other pair untouched.
void ExpectTextAt(const Picture& p, int background, const Rendering& text, const TextArea& area, int pair_luma) {
  int full_pairs = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; x += 2) {
      const int r = y - area.y, c = x - area.x;
      const bool inside = r >= 0 && r < area.height && c >= 0 && c < area.width;
      const bool t0 = inside && text.Text(r, c);
      const bool t1 = inside && c + 1 < area.width && text.Text(r, c + 1);
      const uint8_t* pair = p.Pair(x, y);
      if (t0 && t1) {
        ASSERT_EQ(pair[0], pair_luma) << x << "," << y;
        ASSERT_EQ(pair[2], pair_luma) << x << "," << y;
        ASSERT_EQ(pair[1], 0x80);
        ASSERT_EQ(pair[3], 0x80);
        ++full_pairs;
      } else if (t0 || t1) {
        ASSERT_NE(pair[t0 ? 0 : 2], background) << x << "," << y;
      } else {
        ASSERT_EQ(pair[0], background) << x << "," << y;
        ASSERT_EQ(pair[2], background) << x << "," << y;
        ASSERT_EQ(pair[1], 0x80);
      }
    }
  }
  EXPECT_GT(full_pairs, 10);
}

TEST_F(OverlayTest, AllSwitchesOffMakesNoObjectsAndDrawsNothing) {
  EncoderOverlay overlay;
  EXPECT_EQ(overlay.SetOsd(Settings(false, 80, 10, false, 8, 10, "Gate"), 352, 288), 1);
  EXPECT_EQ(ObjectsMade(), 0);
  EXPECT_FALSE(EncoderOverlay::SharedDateReady());
  Picture p(352, 288, 16);
  const auto before = p.bytes;
  overlay.DrawMain(p.data(), 352, 288);
  overlay.DrawSub(p.data(), 352, 288);
  std::vector<uint16_t> map(44 * 36, 7);
  overlay.MarkDateBlocks(map.data(), map.size(), 352, 288);
  EXPECT_EQ(p.bytes, before);
  EXPECT_EQ(map, std::vector<uint16_t>(44 * 36, 7));
  EXPECT_TRUE(boxes_.empty());

  // Switching everything off again after it was on stops the drawing.
  ASSERT_EQ(overlay.SetOsd(Settings(true, 80, 10, true, 8, 10, "Gate"), 352, 288), 1);
  ASSERT_EQ(overlay.SetOsd(Settings(false, 80, 10, false, 8, 10, "Gate"), 352, 288), 1);
  overlay.DrawMain(p.data(), 352, 288);
  EXPECT_EQ(p.bytes, before);
}

// A logo alone still makes the overlay's objects (the logo itself is never
// drawn), and draws nothing.
TEST_F(OverlayTest, ALogoAloneMakesTheObjectsButDrawsNothing) {
  dvr::OsdSettings s = Settings(false, 80, 10, false, 8, 10, "Gate");
  s.logoShown = 1;
  s.logoX = 100;
  s.logoY = 100;
  EncoderOverlay overlay;
  ASSERT_EQ(overlay.SetOsd(s, 352, 288), 1);
  EXPECT_EQ(ObjectsMade(), 3 * 4) << "two date surfaces and the title surface";
  EXPECT_TRUE(overlay.ready());
  EXPECT_FALSE(overlay.title_on());
  EXPECT_FALSE(overlay.date_on());
  Picture p(352, 288, 16);
  const auto before = p.bytes;
  overlay.DrawMain(p.data(), 352, 288);
  EXPECT_EQ(p.bytes, before);
}

// The date text fits the bitmap in every font.
TEST_F(OverlayTest, TheDateFitsTheBitmapInEveryFont) {
  for (auto [w, h] : {std::pair{704, 576}, std::pair{704, 288}, std::pair{352, 288}}) {
    const Rendering date(FontForPicture(w, h), kFixedDate);
    EXPECT_LE(date.extent.cx, kTextBitmapWidth) << w << "x" << h;
    EXPECT_LE(date.extent.cy, kTextBitmapHeight) << w << "x" << h;
    std::printf("%dx%d: date extent %d x %d\n", w, h, int(date.extent.cx), int(date.extent.cy));
  }
}

// The title's pixel pairs take the grey chosen against the picture's luma.
TEST_F(OverlayTest, TitlePairsTakeTheShadeOfTheBackground) {
  struct Case { int background; int pair_luma; };
  for (Case c : {Case{16, 0xB5}, Case{90, 0xD5}, Case{120, 0xE6}, Case{150, 0x20}, Case{180, 0x40},
                 Case{200, 0x62}, Case{235, 0x62}}) {
    SCOPED_TRACE(c.background);
    EncoderOverlay overlay;  // fresh brightness tables
    ASSERT_EQ(overlay.SetOsd(Settings(false, 0, 0, true, 8, 10, "Gate 3"), 352, 288), 1);
    Picture p(352, 288, c.background);
    overlay.DrawMain(p.data(), 352, 288);
    const Rendering text(FontForPicture(352, 288), "Gate 3");
    ExpectTextAt(p, c.background, text, PlaceText(8, 10, text.extent.cx, text.extent.cy, 352, 288), c.pair_luma);
  }
}

TEST_F(OverlayTest, ALoneTextPixelBecomesTheGreyOfItsColumn) {
  EncoderOverlay overlay;
  ASSERT_EQ(overlay.SetOsd(Settings(false, 0, 0, true, 0, 0, "Gate 3"), 352, 288), 1);
  Picture p(352, 288, 16);
  overlay.DrawMain(p.data(), 352, 288);
  const Rendering text(FontForPicture(352, 288), "Gate 3");
  int lone = 0;
  for (int r = 0; r < text.extent.cy; ++r) {
    for (int c = 0; c + 1 < text.extent.cx; c += 2) {
      if (text.Text(r, c) == text.Text(r, c + 1)) continue;
      const uint8_t* pair = p.Pair(c, r);
      const int text_luma = pair[text.Text(r, c) ? 0 : 2];
      const int other_luma = pair[text.Text(r, c) ? 2 : 0];
      // Grey 0xC0 is luma 180; the black neighbour stays black.
      EXPECT_NEAR(text_luma, 180, 1);
      EXPECT_NEAR(other_luma, 16, 1);
      EXPECT_NEAR(pair[1], 128, 1);
      EXPECT_NEAR(pair[3], 128, 1);
      ++lone;
    }
  }
  EXPECT_GT(lone, 3);
}

// The record's field may hold 32 characters without a terminator, as a
// 40-character title cut into it does: the first 31 are drawn.
TEST_F(OverlayTest, ALongTitleIsCutTo31Characters) {
  const std::string forty = std::string(30, 'i') + "X" + std::string(9, 'W');
  dvr::OsdSettings s = Settings(false, 0, 0, true, 0, 0);
  std::memcpy(s.title, forty.data(), sizeof(s.title));  // 32 bytes, no zero
  EncoderOverlay overlay;
  ASSERT_EQ(overlay.SetOsd(s, 352, 288), 1);
  Picture cut(352, 288, 16);
  overlay.DrawMain(cut.data(), 352, 288);

  const std::string first31 = forty.substr(0, 31);
  EncoderOverlay reference;
  ASSERT_EQ(reference.SetOsd(Settings(false, 0, 0, true, 0, 0, first31.c_str()), 352, 288), 1);
  Picture expected(352, 288, 16);
  reference.DrawMain(expected.data(), 352, 288);
  EXPECT_EQ(cut.bytes, expected.bytes);

  EncoderOverlay longer;
  ASSERT_EQ(longer.SetOsd(Settings(false, 0, 0, true, 0, 0, forty.substr(0, 32).c_str()), 352, 288), 1);
  Picture with32(352, 288, 16);
  longer.DrawMain(with32.data(), 352, 288);
  EXPECT_EQ(with32.bytes, expected.bytes) << "the settings field itself holds 31";
  EXPECT_GT(Rendering(FontForPicture(352, 288), forty.substr(0, 32).c_str()).extent.cx,
            Rendering(FontForPicture(352, 288), first31.c_str()).extent.cx);
}

TEST_F(OverlayTest, AChineseTitleIsCutAtACharacterBoundary) {
  // 11 characters of 3 bytes: 33 bytes, the 11th does not fit.
  const std::string title = "南门停车场通道一号二三";
  dvr::OsdSettings s = Settings(false, 0, 0, true, 0, 0);
  std::memcpy(s.title, title.data(), sizeof(s.title));
  EncoderOverlay overlay;
  ASSERT_EQ(overlay.SetOsd(s, 352, 288), 1);
  Picture p(352, 288, 16);
  overlay.DrawMain(p.data(), 352, 288);
  EncoderOverlay reference;
  ASSERT_EQ(reference.SetOsd(Settings(false, 0, 0, true, 0, 0, title.substr(0, 30).c_str()), 352, 288), 1);
  Picture expected(352, 288, 16);
  reference.DrawMain(expected.data(), 352, 288);
  EXPECT_EQ(p.bytes, expected.bytes);
}

// Positions at or beyond the picture's edge draw nothing and mark nothing.
TEST_F(OverlayTest, ADateAtTheRightEdgeDrawsNothing) {
  struct Case { int x, y, width, height; };
  for (Case c : {Case{352, 10, 352, 288}, Case{351, 10, 352, 288}, Case{400, 10, 352, 288},
                 Case{65535, 10, 352, 288}, Case{80, 288, 352, 288}, Case{352, 10, 704, 576}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " on " << c.width << "x" << c.height);
    EncoderOverlay overlay;
    ASSERT_EQ(overlay.SetOsd(Settings(true, c.x, c.y, false, 0, 0), c.width, c.height), 1);
    Picture p(c.width, c.height, 16);
    const auto before = p.bytes;
    overlay.DrawMain(p.data(), c.width, c.height);
    std::vector<uint16_t> map(size_t(c.width / 8) * (c.height / 8), 0);
    overlay.MarkDateBlocks(map.data(), map.size(), c.width, c.height);
    const bool inside = c.x * c.width / 352 + 1 < c.width && c.y < 288;
    if (!inside) {
      EXPECT_EQ(p.bytes, before);
      EXPECT_EQ(map, std::vector<uint16_t>(map.size(), 0));
    } else {
      EXPECT_NE(p.bytes, before);
    }
    EncoderOverlay::FreeSharedDate();
  }
}

// The date area is clamped to the bitmap like the title; x is made even
// before the width is taken, so the area never reaches past the picture.
TEST_F(OverlayTest, TheDateAreaIsClampedAndStartsOnAnEvenPixel) {
  const Rendering date(FontForPicture(704, 576), kFixedDate);
  ASSERT_GT(date.extent.cx, 100);
  const TextArea a = PlaceText(345, 10, date.extent.cx, date.extent.cy, 704, 576);
  EXPECT_EQ(a.x % 2, 0);
  EXPECT_EQ(a.x, 690);
  EXPECT_EQ(a.width, 704 - 690);
  const TextArea wide = PlaceText(0, 0, 400, 50, 704, 576);
  EXPECT_EQ(wide.width, kTextBitmapWidth);
  EXPECT_EQ(wide.height, kTextBitmapHeight);
  // x' = 175 on 352: rounded up to 176 before the width is taken.
  const TextArea odd = PlaceText(175, 0, 300, 20, 352, 288);
  EXPECT_EQ(odd.x, 176);
  EXPECT_EQ(odd.width, 176);
  EXPECT_TRUE(PlaceText(351, 0, 300, 20, 352, 288).empty());
  EXPECT_TRUE(PlaceText(10, 10, 100, 20, 0, 288).empty());
}

TEST_F(OverlayTest, TheFontFollowsThePictureSize) {
  struct Case { int width, height, points, char_width; };
  for (Case c : {Case{704, 576, 17, 0}, Case{640, 480, 17, 0}, Case{704, 288, 11, 10}, Case{704, 240, 11, 10},
                 Case{704, 352, 9, 0}, Case{600, 576, 9, 0}, Case{352, 288, 9, 0}, Case{176, 144, 9, 0}}) {
    const OverlayFont& f = FontForPicture(c.width, c.height);
    EXPECT_EQ(f.points, c.points) << c.width << "x" << c.height;
    EXPECT_EQ(f.width, c.char_width) << c.width << "x" << c.height;
    EXPECT_EQ(std::string(f.face), c.points == 9 ? "System" : "Microsoft Sans Serif");
    EXPECT_EQ(f.weight, c.points == 9 ? FW_BOLD : FW_HEAVY);
  }
}

// A 704 x 576 channel draws in the 17-point font; its 352 x 288 sub picture
// takes the 9-point bitmaps for both texts.
TEST_F(OverlayTest, A704x576ChannelUsesTheLargeFontAndItsSubPictureTheSmallOne) {
  EncoderOverlay overlay;
  ASSERT_EQ(overlay.SetOsd(Settings(true, 80, 10, true, 8, 40, "Gate 3"), 704, 576), 1);
  const Rendering large_title(FontForPicture(704, 576), "Gate 3");
  const Rendering large_date(FontForPicture(704, 576), kFixedDate);
  const Rendering small_title(SmallFont(), "Gate 3");
  const Rendering small_date(SmallFont(), kFixedDate);
  EXPECT_GT(large_date.extent.cy, small_date.extent.cy + 5);

  Picture main(704, 576, 16);
  overlay.DrawMain(main.data(), 704, 576);
  // The title only, to compare pair by pair: the date area is drawn below it.
  Picture title_only(704, 576, 16);
  EncoderOverlay title_overlay;
  ASSERT_EQ(title_overlay.SetOsd(Settings(false, 0, 0, true, 8, 40, "Gate 3"), 704, 576), 1);
  title_overlay.DrawMain(title_only.data(), 704, 576);
  ExpectTextAt(title_only, 16, large_title, PlaceText(8, 40, large_title.extent.cx, large_title.extent.cy, 704, 576), 0xB5);

  // Date alone in the main picture: the 17-point digits, clipped to the date's measure.
  Picture date_only(704, 576, 16);
  EncoderOverlay date_overlay;
  ASSERT_EQ(date_overlay.SetOsd(Settings(true, 80, 10, false, 0, 0), 704, 576), 1);
  date_overlay.DrawMain(date_only.data(), 704, 576);
  ExpectTextAt(date_only, 16, large_date, PlaceText(80, 10, large_date.extent.cx, large_date.extent.cy, 704, 576), 0xB5);

  // Sub picture: the small bitmaps, in the main font's areas.
  Picture sub_date(352, 288, 16);
  date_overlay.DrawSub(sub_date.data(), 352, 288);
  ExpectTextAt(sub_date, 16, small_date, PlaceText(80, 10, large_date.extent.cx, large_date.extent.cy, 352, 288), 0xB5);
  Picture sub_title(352, 288, 16);
  title_overlay.DrawSub(sub_title.data(), 352, 288);
  ExpectTextAt(sub_title, 16, small_title, PlaceText(8, 40, large_title.extent.cx, large_title.extent.cy, 352, 288), 0xB5);
}

TEST_F(OverlayTest, DateBlocksAreMarkedForTheEncoder) {
  EncoderOverlay overlay;
  ASSERT_EQ(overlay.SetOsd(Settings(true, 80, 10, false, 0, 0), 352, 288), 1);
  const Rendering date(FontForPicture(352, 288), kFixedDate);
  const TextArea a = PlaceText(80, 10, date.extent.cx, date.extent.cy, 352, 288);
  ASSERT_FALSE(a.empty());
  std::vector<uint16_t> map(44 * 36, 3);
  overlay.MarkDateBlocks(map.data(), map.size(), 352, 288);
  int marked = 0;
  for (int row = 0; row < 36; ++row) {
    for (int column = 0; column < 44; ++column) {
      const bool under = column >= a.x / 8 && column < (a.x + a.width + 7) / 8 && row >= a.y / 8 &&
                         row < (a.y + a.height + 7) / 8;
      EXPECT_EQ(map[size_t(row) * 44 + column], under ? 1500 : 3) << column << "," << row;
      marked += under;
    }
  }
  EXPECT_EQ(marked, ((a.x + a.width + 7) / 8 - a.x / 8) * ((a.y + a.height + 7) / 8 - a.y / 8));

  // A short map is never written past its end.
  std::vector<uint16_t> short_map(10, 0);
  overlay.MarkDateBlocks(short_map.data(), short_map.size(), 352, 288);
  EXPECT_EQ(short_map, std::vector<uint16_t>(10, 0));
  // The title is never marked.
  EncoderOverlay title_only;
  ASSERT_EQ(title_only.SetOsd(Settings(false, 80, 10, true, 80, 10, "Gate"), 352, 288), 1);
  std::vector<uint16_t> untouched(44 * 36, 3);
  title_only.MarkDateBlocks(untouched.data(), untouched.size(), 352, 288);
  EXPECT_EQ(untouched, std::vector<uint16_t>(44 * 36, 3));
}

// The date text changes only when an encoder thread refreshes it, and then
// only when the second changed.
TEST_F(OverlayTest, TheSharedDateMovesOnlyOnRefresh) {
  EncoderOverlay channel0, channel1;
  ASSERT_EQ(channel0.SetOsd(Settings(true, 0, 0, false, 0, 0), 352, 288), 1);
  ASSERT_EQ(channel1.SetOsd(Settings(true, 0, 0, false, 0, 0), 352, 288), 1);
  auto drawn = [&](EncoderOverlay& o) {
    Picture p(352, 288, 16);
    o.DrawMain(p.data(), 352, 288);
    return p.bytes;
  };
  const auto at56 = drawn(channel1);
  DvrClockAdvance(5000);
  EXPECT_EQ(drawn(channel1), at56) << "no refresh, no change";
  EncoderOverlay::RefreshSharedDate();
  const auto at01 = drawn(channel1);
  EXPECT_NE(at01, at56);
  EXPECT_EQ(drawn(channel0), at01) << "all channels share the date";
  EncoderOverlay::RefreshSharedDate();
  EXPECT_EQ(drawn(channel1), at01);

  // What was drawn is the layer's rendering of 12:35:01.
  const Rendering expected(FontForPicture(352, 288), "2024-05-01 12:35:01");
  Picture p(352, 288, 16);
  EncoderOverlay fresh;  // fresh tables: shade 0xB5 from the first frame
  ASSERT_EQ(fresh.SetOsd(Settings(true, 0, 0, false, 0, 0), 352, 288), 1);
  fresh.DrawMain(p.data(), 352, 288);
  ExpectTextAt(p, 16, expected, PlaceText(0, 0, expected.extent.cx, expected.extent.cy, 352, 288), 0xB5);
}

TEST_F(OverlayTest, ALaterSetUpRerendersTheTitleButKeepsTheFirstFont) {
  EncoderOverlay overlay;
  ASSERT_EQ(overlay.SetOsd(Settings(false, 0, 0, true, 0, 0, "A long first title"), 352, 288), 1);
  ASSERT_EQ(overlay.SetOsd(Settings(false, 0, 0, true, 0, 0, "Short"), 704, 576), 1);
  Picture p(704, 576, 16);
  overlay.DrawMain(p.data(), 704, 576);
  const Rendering kept(FontForPicture(352, 288), "Short");
  ExpectTextAt(p, 16, kept, PlaceText(0, 0, kept.extent.cx, kept.extent.cy, 704, 576), 0xB5);
}

TEST_F(OverlayTest, ObjectsAreFreedWithTheChannelAndTheSharedDate) {
  {
    EncoderOverlay a, b;
    ASSERT_EQ(a.SetOsd(Settings(true, 80, 10, true, 8, 10, "A"), 704, 576), 1);
    const long withA = ObjectsMade();
    EXPECT_EQ(withA, 4 * 4) << "two date surfaces, a title and a sub title, four objects each";
    ASSERT_EQ(b.SetOsd(Settings(true, 80, 10, true, 8, 10, "B"), 352, 288), 1);
    EXPECT_EQ(ObjectsMade(), withA + 4);
    b.FreeChannelObjects();
    EXPECT_FALSE(b.ready());
    Picture p(352, 288, 16);
    const auto before = p.bytes;
    b.DrawMain(p.data(), 352, 288);
    EXPECT_EQ(p.bytes, before) << "a freed channel draws nothing";
    EXPECT_EQ(ObjectsMade(), withA);
  }
  EXPECT_EQ(ObjectsMade(), 8);
  EncoderOverlay::FreeSharedDate();
  EXPECT_EQ(ObjectsMade(), 0);
  EXPECT_FALSE(EncoderOverlay::SharedDateReady());
}

TEST_F(OverlayTest, NoMemoryForTheDateShowsItsMessageAndLeavesTheOverlayOff) {
  EncoderOverlay overlay;
  DvrGdiFailCreation(6);  // inside the small date surface
  EXPECT_EQ(overlay.SetOsd(Settings(true, 80, 10, true, 8, 10, "Gate"), 352, 288), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "内存不足,无法使用Date OSD功能!");
  EXPECT_EQ(ObjectsMade(), 0);
  EXPECT_FALSE(EncoderOverlay::SharedDateReady());
  Picture p(352, 288, 16);
  const auto before = p.bytes;
  overlay.DrawMain(p.data(), 352, 288);
  EXPECT_EQ(p.bytes, before);
  // Memory back: the next set-up works.
  EXPECT_EQ(overlay.SetOsd(Settings(true, 80, 10, true, 8, 10, "Gate"), 352, 288), 1);
  overlay.DrawMain(p.data(), 352, 288);
  EXPECT_NE(p.bytes, before);
}

TEST_F(OverlayTest, NoMemoryForTheTitleShowsItsMessageAndThatChannelStaysOff) {
  EncoderOverlay first, second;
  ASSERT_EQ(first.SetOsd(Settings(true, 80, 10, false, 0, 0), 352, 288), 1);
  for (int failing : {1, 2, 3, 4, 5, 8}) {  // every object of the title and the sub title
    SCOPED_TRACE(failing);
    boxes_.clear();
    EncoderOverlay overlay;
    const long before = ObjectsMade();
    DvrGdiFailCreation(failing);
    EXPECT_EQ(overlay.SetOsd(Settings(true, 80, 10, true, 8, 10, "Gate"), 704, 576), 0);
    DvrGdiFailCreation(0);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "内存不足,无法使用OSD功能!");
    EXPECT_FALSE(overlay.ready());
    EXPECT_EQ(ObjectsMade(), before);
    Picture p(704, 576, 16);
    const auto untouched = p.bytes;
    overlay.DrawMain(p.data(), 704, 576);
    EXPECT_EQ(p.bytes, untouched) << "neither title nor date in that channel";
  }
  // The other channel still has its date.
  Picture p(352, 288, 16);
  const auto untouched = p.bytes;
  first.DrawMain(p.data(), 352, 288);
  EXPECT_NE(p.bytes, untouched);
}

TEST_F(OverlayTest, BadPicturesAreIgnored) {
  EncoderOverlay overlay;
  ASSERT_EQ(overlay.SetOsd(Settings(true, 80, 10, true, 8, 10, "Gate"), 352, 288), 1);
  overlay.DrawMain(nullptr, 352, 288);
  Picture p(16, 16, 16);
  overlay.DrawMain(p.data(), 0, 16);
  overlay.DrawMain(p.data(), 16, -1);
  overlay.MarkDateBlocks(nullptr, 100, 352, 288);
  // A picture smaller than the title area: drawn clipped, within its bytes.
  overlay.DrawMain(p.data(), 16, 16);
  overlay.DrawSub(p.data(), 16, 16);
  std::vector<uint16_t> map(4, 0);
  overlay.MarkDateBlocks(map.data(), map.size(), 16, 16);
}

// The host changes settings while two encoder threads draw and channel 0
// refreshes the date: every picture shows whole texts, nothing breaks.
TEST_F(OverlayTest, SettingsChangeWhileEncoderThreadsDraw) {
  EncoderOverlay channel0, channel1;
  ASSERT_EQ(channel0.SetOsd(Settings(true, 80, 10, true, 8, 40, "Gate"), 704, 576), 1);
  ASSERT_EQ(channel1.SetOsd(Settings(true, 80, 10, true, 8, 40, "Lobby"), 352, 288), 1);
  std::atomic<bool> stop{false};
  std::thread encoder0([&] {
    Picture main(704, 576, 100), sub(352, 288, 100);
    std::vector<uint16_t> map(88 * 72, 0);
    for (int frame = 0; !stop; ++frame) {
      if (frame % 2 == 0) EncoderOverlay::RefreshSharedDate();
      channel0.DrawSub(sub.data(), 352, 288);
      channel0.DrawMain(main.data(), 704, 576);
      channel0.MarkDateBlocks(map.data(), map.size(), 704, 576);
    }
  });
  std::thread encoder1([&] {
    Picture main(352, 288, 200);
    std::vector<uint16_t> map(44 * 36, 0);
    while (!stop) {
      channel1.DrawMain(main.data(), 352, 288);
      channel1.MarkDateBlocks(map.data(), map.size(), 352, 288);
    }
  });
  for (int i = 0; i < 60; ++i) {
    const std::string title = "Camera " + std::to_string(i);
    channel1.SetOsd(Settings(i % 3 != 0, 80 + i, 10, i % 2 == 0, 8, 10 + i, title.c_str()), 352, 288);
    channel0.SetOsd(Settings(true, 80, 10 + i, true, i, 40, title.c_str()), 704, 576);
    DvrClockAdvance(1000);
  }
  stop = true;
  encoder0.join();
  encoder1.join();
  EXPECT_TRUE(channel0.ready());
  EXPECT_TRUE(boxes_.empty());
}

}  // namespace
}  // namespace encoril::test
