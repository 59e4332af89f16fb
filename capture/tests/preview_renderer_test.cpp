// The preview renderer on registered windows: the surface copy and blit read
// back from the window, the record-state mark with its colours and blink,
// the display callback, visibility and previewing, rebinding.

#include <gtest/gtest.h>

#include <vector>

#include "platform/ddraw.h"
#include "platform/window.h"
#include "preview_renderer.h"

namespace grabon::test {
namespace {

constexpr int kWidth = 352, kHeight = 288;

// Two bytes per pixel in YUY2 order: even bytes are luma, odd bytes chroma. Chroma 128 is neutral,
// so a byte that differs from this picture after Show was drawn by the renderer.
std::vector<uint8_t> Gray(int width, int height) {
  std::vector<uint8_t> frame(size_t(width) * height * 2);
  for (size_t i = 0; i < frame.size(); i += 2) {
    frame[i] = 100;
    frame[i + 1] = 128;
  }
  return frame;
}

// Owns the window for one scope. The tests declare it before the renderer, so the renderer is
// destroyed first and does not outlive its window.
struct Window {
  HWND hwnd;
  explicit Window(RECT rect, bool visible = true)
      : hwnd(DvrCreateWindow("PreviewPanel", "channel", &rect, visible, nullptr, nullptr)) {}
  ~Window() { DestroyWindow(hwnd); }
};

// The callback is a plain function, so its results go into globals that last across tests; a test
// that counts calls must reset the counter first.
int g_display_channel = -1, g_display_length = 0, g_display_calls = 0;
uint8_t g_display_mark_luma = 0;
// Samples the fourth row of the mark at column 4, its left edge. The offset assumes a kWidth x
// kHeight frame, so install this callback only on renderers of that size.
void __stdcall OnDisplay(int channel, uint8_t* frame, int length) {
  g_display_channel = channel;
  g_display_length = length;
  ++g_display_calls;
  g_display_mark_luma = frame[size_t(kHeight - 10 + 3) * kWidth * 2 + 4 * 2];
}

// The window is 704x576, twice the surface each way, so the picture keeps the surface size while
// its destination is the window rectangle.
TEST(PreviewRenderer, ShowsTheFrameInTheWindowWithTheMark) {
  Window window(RECT{200, 100, 904, 676});
  PreviewRenderer renderer;
  std::vector<uint8_t> frame = Gray(kWidth, kHeight);
  EXPECT_EQ(renderer.Show(frame.data()), 0) << "no surface before Create";
  ASSERT_EQ(renderer.Create(window.hwnd, kWidth, kHeight), 1);
  EXPECT_EQ(renderer.MarkRow(), kHeight - 10);
  renderer.SetPreviewing(true);
  renderer.SetRecordState(1);
  renderer.SetDisplayCallback(&OnDisplay, 5);
  ASSERT_EQ(renderer.Show(frame.data()), 1);

  dvr::WindowPicture picture;
  ASSERT_TRUE(dvr::LastWindowPicture(window.hwnd, &picture));
  EXPECT_EQ(picture.width, kWidth);
  EXPECT_EQ(picture.height, kHeight);
  EXPECT_EQ(picture.dest.left, 200);
  EXPECT_EQ(picture.dest.bottom, 676);
  // Show draws the mark into the caller's buffer, so the frame compared here is the marked one, no
  // longer plain gray.
  EXPECT_EQ(picture.yuy2, frame) << "the surface holds the frame with its mark";

  // The green disc: full rows y+2..y+5 over columns 4..11, narrower above
  // and below; chroma of the covered pixel pairs.
  const int y = kHeight - 10;
  auto luma = [&](int row, int column) { return frame[size_t(row) * kWidth * 2 + size_t(column) * 2]; };
  for (int row = y + 2; row <= y + 5; ++row) {
    for (int column = 4; column <= 11; ++column) EXPECT_EQ(luma(row, column), 144) << row << "," << column;
    EXPECT_EQ(luma(row, 3), 100);
    EXPECT_EQ(luma(row, 12), 100);
    // A pixel pair shares four bytes, Y U Y V. From the even column 4, offset 1 is U and offset 3
    // is V.
    EXPECT_EQ(frame[size_t(row) * kWidth * 2 + 4 * 2 + 1], 54);
    EXPECT_EQ(frame[size_t(row) * kWidth * 2 + 4 * 2 + 3], 34);
  }
  // The first and last rows of the disc cover columns 6 to 9 only. With y at 278 the mark takes
  // rows 278 to 285, and the rows just outside must stay gray.
  for (int row : {y, y + 7}) {
    EXPECT_EQ(luma(row, 5), 100);
    EXPECT_EQ(luma(row, 6), 144);
    EXPECT_EQ(luma(row, 9), 144);
    EXPECT_EQ(luma(row, 10), 100);
  }
  EXPECT_EQ(luma(y - 1, 8), 100);
  EXPECT_EQ(luma(y + 8, 8), 100);

  EXPECT_EQ(g_display_channel, 5);
  EXPECT_EQ(g_display_length, kWidth * kHeight * 2);
  EXPECT_EQ(g_display_mark_luma, 144) << "the display callback sees the mark";
  renderer.Release();
}

// Expected colours are green for state 1, red for state 2 and blue for state 3; states 0 and 4
// draw nothing. Only state 2 blinks.
TEST(PreviewRenderer, MarksByRecordState) {
  struct Case {
    int state;
    int marked_of_120;
    uint8_t y, u, v;
  } cases[] = {
      {0, 0, 0, 0, 0}, {1, 120, 144, 54, 34}, {2, 9, 82, 90, 240}, {3, 120, 41, 240, 110}, {4, 0, 0, 0, 0},
  };
  Window window(RECT{0, 0, kWidth, kHeight});
  for (const Case& c : cases) {
    // A new renderer for each state starts the blink from its beginning, so no count carries over
    // from the previous row.
    PreviewRenderer renderer;
    ASSERT_EQ(renderer.Create(window.hwnd, kWidth, kHeight), 1);
    renderer.SetPreviewing(true);
    renderer.SetRecordState(c.state);
    int marked = 0;
    std::vector<int> marked_frames;
    for (int i = 0; i < 120; ++i) {
      // The frame must be made afresh on each pass: a mark left in a reused buffer would make
      // later unmarked frames count as marked.
      std::vector<uint8_t> frame = Gray(kWidth, kHeight);
      renderer.Show(frame.data());
      // Column 6 lies inside even the narrowest rows of the disc and is even, so this index is a
      // luma byte with U and V at offsets 1 and 3.
      const size_t at = size_t(kHeight - 10 + 3) * kWidth * 2 + 6 * 2;
      if (frame != Gray(kWidth, kHeight)) {
        ++marked;
        marked_frames.push_back(i);
        EXPECT_EQ(frame[at], c.y);
        EXPECT_EQ(frame[at + 1], c.u);
        EXPECT_EQ(frame[at + 3], c.v);
      }
    }
    EXPECT_EQ(marked, c.marked_of_120) << "state " << c.state;
    if (c.state == 2) {
      // One frame in 12: frames 12, 24, ..., 108 of the first 120.
      ASSERT_FALSE(marked_frames.empty());
      EXPECT_EQ(marked_frames[0], 12);
      for (size_t k = 1; k < marked_frames.size(); ++k) EXPECT_EQ(marked_frames[k] - marked_frames[k - 1], 12);
    }
  }
}

// The mark would start at row 6 - 10 = -4 and reach column 11 of an 8-wide surface, so it has to
// be left out whole. Show still succeeds.
TEST(PreviewRenderer, ATinySurfaceGetsNoMark) {
  Window window(RECT{0, 0, 64, 64});
  PreviewRenderer renderer;
  ASSERT_EQ(renderer.Create(window.hwnd, 8, 6), 1);
  renderer.SetPreviewing(true);
  renderer.SetRecordState(1);
  std::vector<uint8_t> frame = Gray(8, 6);
  EXPECT_EQ(renderer.Show(frame.data()), 1);
  EXPECT_EQ(frame, Gray(8, 6));
}

// A blit needs both a visible window and previewing. Each condition is withheld in turn; Show
// still returns 1 and still calls the display callback, which gives the count of 3.
TEST(PreviewRenderer, BlitsOnlyWhilePreviewingIntoAVisibleWindow) {
  Window hidden(RECT{0, 0, kWidth, kHeight}, false);
  PreviewRenderer renderer;
  ASSERT_EQ(renderer.Create(hidden.hwnd, kWidth, kHeight), 1);
  renderer.SetDisplayCallback(&OnDisplay, 2);
  g_display_calls = 0;
  std::vector<uint8_t> frame = Gray(kWidth, kHeight);
  renderer.SetPreviewing(true);
  EXPECT_EQ(renderer.Show(frame.data()), 1);
  dvr::WindowPicture picture;
  EXPECT_FALSE(dvr::LastWindowPicture(hidden.hwnd, &picture));
  ShowWindow(hidden.hwnd, 1);
  renderer.SetPreviewing(false);
  EXPECT_EQ(renderer.Show(frame.data()), 1);
  EXPECT_FALSE(dvr::LastWindowPicture(hidden.hwnd, &picture));
  renderer.SetPreviewing(true);
  EXPECT_EQ(renderer.Show(frame.data()), 1);
  EXPECT_TRUE(dvr::LastWindowPicture(hidden.hwnd, &picture));
  EXPECT_EQ(g_display_calls, 3) << "the host sees every frame";

  renderer.Release();
  EXPECT_EQ(renderer.Show(frame.data()), 0);
  // Create after Release makes the renderer usable again, but the callback is not set again, so
  // the count must stay at 3.
  ASSERT_EQ(renderer.Create(hidden.hwnd, kWidth, kHeight), 1);
  renderer.SetPreviewing(true);
  renderer.Show(frame.data());
  EXPECT_EQ(g_display_calls, 3) << "Release forgets the display callback";
}

// Rebind is called after each change, first a move and then another window. The blit count belongs
// to the window: the first one gets one blit before and one after its move, and stays at 2 once
// the second takes over.
TEST(PreviewRenderer, RebindFollowsTheWindow) {
  Window first(RECT{0, 0, 400, 300});
  Window second(RECT{500, 40, 900, 340});
  PreviewRenderer renderer;
  ASSERT_EQ(renderer.Create(first.hwnd, kWidth, kHeight), 1);
  renderer.SetPreviewing(true);
  std::vector<uint8_t> frame = Gray(kWidth, kHeight);
  renderer.Show(frame.data());
  MoveWindow(first.hwnd, 10, 20, 400, 300, TRUE);
  renderer.Rebind();
  renderer.Show(frame.data());
  dvr::WindowPicture picture;
  ASSERT_TRUE(dvr::LastWindowPicture(first.hwnd, &picture));
  EXPECT_EQ(picture.dest.left, 10);
  EXPECT_EQ(picture.dest.top, 20);
  EXPECT_EQ(picture.blits, 2u);

  renderer.SetWindow(second.hwnd);
  renderer.Rebind();
  renderer.Show(frame.data());
  ASSERT_TRUE(dvr::LastWindowPicture(second.hwnd, &picture));
  EXPECT_EQ(picture.dest.left, 500);
  ASSERT_TRUE(dvr::LastWindowPicture(first.hwnd, &picture));
  EXPECT_EQ(picture.blits, 2u);
}

}  // namespace
}  // namespace grabon::test
