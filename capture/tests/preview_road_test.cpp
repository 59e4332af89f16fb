// The preview end to end on the simulated card set: frames from the board
// through the frame road into preview windows, with the sizes the board is
// given, the capture branch beside it, stop, rebind and rebuild, field-2
// mode and the no-signal picture's language.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Corvak.h"
#include "capture_control.h"
#include "card_stage.h"
#include "device_manager.h"
#include "platform/ddraw.h"
#include "platform/window.h"
#include "preview_control.h"

namespace grabon::test {
namespace {

// Guards g_capture_lengths, which the capture callback fills while the test reads it. SetUp clears
// the lists without the lock, before the cards are started.
std::mutex g_lock;
std::vector<int> g_capture_lengths[4];
std::atomic<int> g_display_length{0};
std::atomic<int> g_display_calls{0};

// Lengths are kept for the first four channels only; the bounds check keeps other channel numbers
// from indexing past the array.
void OnCapture(int channel, uint8_t*, int length, int, int) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (channel >= 0 && channel < 4) g_capture_lengths[channel].push_back(length);
}

// The length is stored before the count rises, so a reader that sees a new count also sees a
// length at least that recent.
void __stdcall OnDisplay(int, uint8_t*, int length) {
  g_display_length.store(length);
  ++g_display_calls;
}

// The value stays -1 if the read fails to fill it in, so a failed read also misses the size or
// rate the caller expects.
int BoardPara(CaptureSlot& slot, int id) {
  int value = -1;
  EXPECT_EQ(ZrGetVideoPara(slot.handle, id, &value), 1);
  return value;
}

// Waits for a picture of this size with more than `after` blits. A window keeps its last picture,
// so a caller that needs new ones passes the present count plus a margin; the default accepts the
// first blit.
bool PictureOf(HWND window, int width, int height, uint64_t after = 0) {
  return WaitUntil([&] {
    dvr::WindowPicture p;
    return dvr::LastWindowPicture(window, &p) && p.width == width && p.height == height && p.blits > after;
  });
}

uint64_t Blits(HWND window) {
  dvr::WindowPicture p;
  return dvr::LastWindowPicture(window, &p) ? p.blits : 0;
}

class PreviewRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& lengths : g_capture_lengths) lengths.clear();
    g_display_length = 0;
    g_display_calls = 0;
    parent_ = Window(0, 0, 1024, 768);
  }
  // The devices are shut down before the windows they draw into are destroyed, and the simulated
  // cards are reset last.
  void TearDown() override {
    DeInitDsps();
    for (HWND w : windows_) DestroyWindow(w);
    DvrCardSimReset();
  }

  // The fixture keeps the handle and destroys it in TearDown, so tests must not destroy these
  // windows. SetUp makes the 1024-wide parent the same way, and window widths are judged against
  // it.
  HWND Window(int x, int y, int width, int height) {
    RECT r{x, y, x + width, y + height};
    windows_.push_back(DvrCreateWindow("PreviewPanel", "channel", &r, TRUE, nullptr, nullptr));
    return windows_.back();
  }

  DeviceManager& Init(int chips) {
    FreshCards(chips);
    EXPECT_EQ(InitDsps(parent_), 1);
    return *_pDevMgr;
  }

  // The callback is stored before capture starts, so the first frames are recorded too. A failed
  // ASSERT here leaves only this helper, not the calling test.
  static void Capture(DeviceManager& m, int channel, int width, int height, int rate) {
    m.slots[channel].capture_callback.store(&OnCapture);
    ASSERT_EQ(SetVideoCaptureSizeFps(m, channel, width, height, rate, 1), 1);
    ASSERT_EQ(StartVideoCapture(m, channel), 1);
  }

  HWND parent_ = nullptr;
  std::vector<HWND> windows_;
};

// The preview raises the board from 352x288 at 10 to 704x576 at 25, while the capture branch must
// go on delivering its own size. Stopping returns the board to the capture settings and gives back
// the deinterlacer, resizer and overlay.
TEST_F(PreviewRoad, FullWindowPreviewOfFourChannelsAndItsStop) {
  DeviceManager& m = Init(4);
  for (int ch = 0; ch < 4; ++ch) Capture(m, ch, 352, 288, 10);
  HWND full = Window(0, 0, 1024, 768);
  CaptureSlot& slot = m.slots[0];
  ASSERT_EQ(StartVideoPreview(m, 0, full), 1);
  slot.preview->SetDisplayCallback(&OnDisplay, 0);
  EXPECT_TRUE(slot.preview->FullWindow());
  EXPECT_EQ(slot.preview->SurfaceWidth(), 704);
  EXPECT_EQ(slot.preview->SurfaceHeight(), 576);
  EXPECT_EQ(BoardPara(slot, 0x2003), 704);
  EXPECT_EQ(BoardPara(slot, 0x2004), 576);
  EXPECT_EQ(BoardPara(slot, 0x2002), 25);
  EXPECT_EQ(slot.deinterlacer.load(), 0);
  EXPECT_EQ(slot.resizer.load(), 0);
  EXPECT_EQ(slot.overlay.load(), 0);

  ASSERT_TRUE(PictureOf(full, 704, 576));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Drops lengths recorded before the preview was running, so the five awaited frames come from
    // the enlarged stream. Each must be 202752 bytes; an unscaled 704x576 frame would be 811008.
    g_capture_lengths[0].clear();
  }
  ASSERT_TRUE(WaitUntil([] {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_capture_lengths[0].size() >= 5;
  }));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    for (int length : g_capture_lengths[0]) EXPECT_EQ(length, 352 * 288 * 2) << "captured at the capture size";
  }
  EXPECT_EQ(g_display_length.load(), 704 * 576 * 2);

  ASSERT_EQ(StopVideoPreview(m, 0), 1);
  EXPECT_EQ(BoardPara(slot, 0x2003), 352);
  EXPECT_EQ(BoardPara(slot, 0x2004), 288);
  EXPECT_EQ(BoardPara(slot, 0x2002), 10);
  EXPECT_EQ(slot.delivered_rate.load(), 10);
  EXPECT_EQ(slot.deinterlacer.load(), kNoObject);
  EXPECT_EQ(slot.resizer.load(), kNoObject);
  EXPECT_EQ(slot.overlay.load(), kNoObject);
  EXPECT_EQ(StopVideoPreview(m, 0), 1) << "stopping twice is harmless";
  // Only channels 0 to 3 exist here, so channel 9 is refused with -9.
  EXPECT_EQ(StartVideoPreview(m, 9, full), -9);
}

// The board stays at the capture's 704x576 and only the surface is halved, which takes no resizer
// object. The display callback gets the halved frame.
TEST_F(PreviewRoad, ALargeCaptureInASmallWindowIsShownHalved) {
  DeviceManager& m = Init(1);
  Capture(m, 0, 704, 576, 25);
  HWND small = Window(0, 0, 400, 300);
  CaptureSlot& slot = m.slots[0];
  ASSERT_EQ(StartVideoPreview(m, 0, small), 1);
  slot.preview->SetDisplayCallback(&OnDisplay, 0);
  EXPECT_FALSE(slot.preview->FullWindow());
  EXPECT_EQ(slot.preview->SurfaceWidth(), 352);
  EXPECT_EQ(slot.preview->SurfaceHeight(), 288);
  EXPECT_EQ(BoardPara(slot, 0x2003), 704);
  EXPECT_EQ(BoardPara(slot, 0x2004), 576);
  EXPECT_EQ(slot.resizer.load(), kNoObject);
  ASSERT_TRUE(PictureOf(small, 352, 288));
  EXPECT_EQ(g_display_length.load(), 352 * 288 * 2);
}

TEST_F(PreviewRoad, ASameSizeWindowRebindsAndANewSizeRebuilds) {
  DeviceManager& m = Init(1);
  Capture(m, 0, 352, 288, 25);
  HWND first = Window(0, 0, 400, 300);
  HWND second = Window(420, 0, 400, 300);
  CaptureSlot& slot = m.slots[0];
  ASSERT_EQ(StartVideoPreview(m, 0, first), 1);
  slot.preview->SetDisplayCallback(&OnDisplay, 0);
  ASSERT_TRUE(PictureOf(first, 352, 288));

  // The second window has the same size, so the plan is unchanged and the surface with its
  // callback is kept; only the target window changes.
  ASSERT_EQ(StartVideoPreview(m, 0, second), 1);
  ASSERT_TRUE(PictureOf(second, 352, 288));
  EXPECT_EQ(slot.drop_count.load(), 0);
  const int calls = g_display_calls.load();
  ASSERT_TRUE(WaitUntil([&] { return g_display_calls.load() > calls; })) << "a rebind keeps the display callback";

  HWND full = Window(0, 0, 1024, 768);
  ASSERT_EQ(StartVideoPreview(m, 0, full), 1);
  EXPECT_EQ(slot.preview->SurfaceWidth(), 704);
  ASSERT_TRUE(PictureOf(full, 704, 576));
  // Read after the first full-size picture, when the new surface is already in use. More than
  // three further blits must then pass without the count moving.
  const int after_rebuild = g_display_calls.load();
  const uint64_t blits = Blits(full);
  ASSERT_TRUE(PictureOf(full, 704, 576, blits + 3));
  EXPECT_EQ(g_display_calls.load(), after_rebuild) << "a rebuild forgets the display callback";
}

TEST_F(PreviewRoad, TheNoSignalPictureSpeaksTheSystemLanguage) {
  DeviceManager& m = Init(1);
  DvrCardSimSetSignal(0, 0, FALSE);
  Capture(m, 0, 352, 288, 25);
  HWND window = Window(0, 0, 400, 300);
  // The language is set before the preview starts. More than two further blits are awaited, so the
  // picture returned is not one left in the window by the previous language.
  auto shown_with = [&](int language) {
    m.language_id = language;
    EXPECT_EQ(StartVideoPreview(m, 0, window), 1);
    const uint64_t blits = Blits(window);
    EXPECT_TRUE(PictureOf(window, 352, 288, blits + 2));
    dvr::WindowPicture p;
    dvr::LastWindowPicture(window, &p);
    EXPECT_EQ(StopVideoPreview(m, 0), 1);
    return p.yuy2;
  };
  const std::vector<uint8_t> chinese = shown_with(2052);
  const std::vector<uint8_t> english = shown_with(1033);
  EXPECT_NE(chinese, english);
  // Going back to the first language must give the same bytes, so the difference above comes from
  // the language and not from changes between frames.
  EXPECT_EQ(shown_with(2052), chinese);
}

// With 33 chips the manager is in field-2 mode, and the preview size goes to parameters 0x3002 and
// 0x3003 instead of the 0x2003 and 0x2004 checked in the tests above. The 600-wide window exceeds
// 1024 / 2 + 40 = 552, so the stream is 352x288 although the capture is 288x208.
TEST_F(PreviewRoad, Field2PreviewStartsAndStopsTheBoardsSecondStream) {
  DeviceManager& m = Init(33);
  ASSERT_TRUE(m.field2_mode);
  Capture(m, 0, 288, 208, 10);
  HWND window = Window(0, 0, 600, 450);  // wider than half the parent + 40
  CaptureSlot& slot = m.slots[0];
  ASSERT_EQ(StartVideoPreview(m, 0, window), 1);
  EXPECT_EQ(BoardPara(slot, 0x3002), 352);  // 33 channels: never 704
  EXPECT_EQ(BoardPara(slot, 0x3003), 288);
  EXPECT_EQ(slot.preview->SurfaceWidth(), 352);
  EXPECT_EQ(slot.preview->SurfaceHeight(), 288);
  ASSERT_TRUE(PictureOf(window, 352, 288));
  ASSERT_EQ(StopVideoPreview(m, 0), 1);
  EXPECT_FALSE(slot.previewing.load());
  EXPECT_EQ(slot.overlay.load(), kNoObject);

  // Started again at the same size: rebound, and shown again.
  ASSERT_EQ(StartVideoPreview(m, 0, window), 1);
  // The picture from before the stop already has this size, so only blits beyond the present count
  // prove that the restarted preview draws.
  const uint64_t blits = Blits(window);
  EXPECT_TRUE(PictureOf(window, 352, 288, blits + 2));
}

}  // namespace
}  // namespace grabon::test
