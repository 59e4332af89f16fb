// Shared pieces of the overlay tests: a fixed clock, the message boxes
// shown, YUY2 pictures and the overlay's own text renderings to compare with.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encoder_overlay.h"
#include "osd_settings.h"
#include "overlay_blend.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/message_box.h"
#include "testkit.h"
#include "text_surface.h"

namespace encoril::test {

// SetUp sets the fake clock to this same second, so the two must change together.
constexpr const char* kFixedDate = "2024-05-01 12:34:56";

// A YUY2 picture of one luma, neutral chroma.
struct Picture {
  Picture(int w, int h, int luma = 16) : width(w), height(h), bytes(size_t(w) * h * 2) { Fill(luma); }
  void Fill(int luma) {
    for (size_t i = 0; i < bytes.size(); i += 2) {
      bytes[i] = uint8_t(luma);
      bytes[i + 1] = 0x80;
    }
  }
  uint8_t* data() { return bytes.data(); }
  uint8_t Y(int x, int y) const { return bytes[(size_t(y) * width + x) * 2]; }
  // Clearing the low bit of x lands on the start of a four-byte pair: x = 5 in row 0 gives pixel
  // 4, byte 8. Bytes 0 and 2 are then the lumas of the two pixels, 1 and 3 their shared chroma.
  const uint8_t* Pair(int x, int y) const { return &bytes[(size_t(y) * width + (x & ~1)) * 2]; }
  int width, height;
  std::vector<uint8_t> bytes;
};

// The overlay's own rendering of a text in a font: which pixels of the
// 252 x 30 bitmap (top-left origin) are text, and the text's extent.
struct Rendering {
  // If the surface can't be made, the test fails but goes on with an empty mask and a zero extent.
  Rendering(const OverlayFont& font, const char* text) : mask(kTextBitmapPixels) {
    auto s = TextSurface::Make(font);
    EXPECT_TRUE(s != nullptr);
    if (!s) return;
    s->Draw(text);
    extent = s->Measure(text);
    // The surface stores its rows bottom-up, so mask row 0 is read from bitmap row 29.
    for (int r = 0; r < kTextBitmapHeight; ++r)
      for (int c = 0; c < kTextBitmapWidth; ++c)
        mask[size_t(r) * kTextBitmapWidth + c] = s->bits()[size_t(kTextBitmapHeight - 1 - r) * kTextBitmapWidth + c] == kTextPixel;
  }
  // There is no range check: callers must keep r and c within the bitmap.
  bool Text(int r, int c) const { return mask[size_t(r) * kTextBitmapWidth + c]; }
  int Count() const {
    int n = 0;
    for (bool b : mask) n += b;
    return n;
  }
  std::vector<bool> mask;
  SIZE extent{0, 0};
};

inline dvr::OsdSettings Settings(bool date, int date_x, int date_y, bool title, int title_x, int title_y,
                            const char* text = "") {
  dvr::OsdSettings s;
  // Fields without a parameter, such as the logo's, stay zero and therefore off.
  std::memset(&s, 0, sizeof(s));
  s.dateShown = date;
  s.dateX = uint16_t(date_x);
  s.dateY = uint16_t(date_y);
  s.titleShown = title;
  s.titleX = uint16_t(title_x);
  s.titleY = uint16_t(title_y);
  // The last byte keeps its zero from the memset, so a 32-character text is stored as 31 plus
  // terminator.
  std::strncpy(s.title, text, sizeof(s.title) - 1);
  return s;
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DvrClockUseFake(TRUE);
    SetClock(2024, 5, 1, 12, 34, 56);
    DvrMessageBoxQuiet(TRUE);
    // The hook's lambda captures nothing, so the list of texts reaches it through the user
    // pointer.
    DvrSetMessageBoxHook(
        [](const char* text, const char*, UINT, void* user) {
          static_cast<std::vector<std::string>*>(user)->push_back(text);
        },
        &boxes_);
    baseline_ = DvrGdiLiveObjects();
  }
  void TearDown() override {
    // The shared date outlives the overlays of a test, so it is freed here to keep it out of the
    // next one.
    EncoderOverlay::FreeSharedDate();
    // The hook points into this fixture and must go before boxes_ does.
    DvrSetMessageBoxHook(nullptr, nullptr);
    DvrGdiFailCreation(0);
    DvrClockUseFake(FALSE);
  }
  static void SetClock(int y, int mo, int d, int h, int mi, int s) {
    SYSTEMTIME t = dvr::testkit::MakeSystemTime(y, mo, d, h, mi, s);
    DvrClockSetLocalTime(&t);
  }
  // Counts from the baseline taken in SetUp. A text surface holds four objects (context, bitmap,
  // font, brush), so two surfaces give 8.
  long ObjectsMade() const { return DvrGdiLiveObjects() - baseline_; }

  std::vector<std::string> boxes_;
  long baseline_ = 0;
};

}  // namespace encoril::test
