// File mode on record files written through the AVI layer: the frame index,
// frame-exact seeking and stepping, snapshots against FFmpeg's own decoding,
// colour, speed steps, playback into a window with a draw callback, and the
// file-end message.

#include <atomic>
#include <thread>

#include "player_fixture.h"
#include "platform/gdi.h"
#include "platform/window.h"

namespace ravelo::test {
namespace {

// Plays a generated 100-frame record through the public calls and checks positions, counts and
// pictures against FFmpeg's reading of the same file. The fixture writes the record before each
// test, and OpenIndexed waits for the index callback. Pictures are seen in two ways: Snapshot
// saves the current one to a bitmap, while Panel receives what is drawn into a window. Playback
// follows a clock that DvrClockAdvance moves in milliseconds, so a test grants time and then waits
// for a message or a Signal. Panel's state is read under its Signal's lock.
constexpr int kWidth = 352;
constexpr int kHeight = 288;
// At 25 frames a second this is 4 seconds, 40 ms a frame, numbered 0 to 99.
constexpr int kFrames = 100;

class FileModeTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    path_ = MakeRecordFile(dir_.path(), dvr::testkit::RecordFileShape{kWidth, kHeight, kFrames});
  }

  // Opens the file on `port` and waits for its frame index.
  void OpenIndexed(LONG port) {
    // The callback is set before the opening, since the index of a short file could be ready
    // before a later call registered it.
    ASSERT_TRUE(Jx_PlayM4_SetFileRefCallBack(port, &FileModeTest::OnIndex, this, path_.c_str()));
    ASSERT_TRUE(Jx_PlayM4_OpenFile(port, path_.c_str()));
    ASSERT_TRUE(index_.WaitFor([&] { return indexed_ports_ & (1u << port); }));
  }

  std::string Snapshot(LONG port) {
    const std::string bmp = dir_.path() + "/snap" + std::to_string(port) + ".bmp";
    EXPECT_TRUE(Jx_PlayM4_CapPicFile(port, bmp.c_str()));
    return BmpPixels(dvr::testkit::ReadFile(bmp), kWidth, kHeight);
  }

  static void CALLBACK OnIndex(LONG port, void* user) {
    auto* self = static_cast<FileModeTest*>(user);
    self->index_.Notify([&] { self->indexed_ports_ |= 1u << port; });
  }

  std::string path_;
  Signal index_;
  uint32_t indexed_ports_ = 0;
};

TEST_F(FileModeTest, IndexCallbackGivesTheFilesFrameCountAndLength) {
  OpenIndexed(0);
  const auto probe = dvr::testkit::ProbeStream(path_, "v:0");
  EXPECT_EQ(probe.at("codec_tag_string"), "Z264");
  EXPECT_EQ(Jx_PlayM4_GetFileTotalFrames(0), DWORD(std::stoi(probe.at("nb_read_packets"))));
  EXPECT_EQ(Jx_PlayM4_GetFileTotalFrames(0), DWORD(kFrames));
  EXPECT_EQ(Jx_PlayM4_GetFileTime(0), DWORD(kFrames / 25));
  LONG width = 0, height = 0;
  ASSERT_TRUE(Jx_PlayM4_GetPictureSize(0, &width, &height));
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  EXPECT_TRUE(Jx_PlayM4_CloseFile(0));
  EXPECT_EQ(Jx_PlayM4_GetFileTotalFrames(0), 0u);
}

TEST_F(FileModeTest, SeekAndStepsAreFrameExactAgainstFfmpeg) {
  const std::vector<std::string> reference = ReferencePictures(path_, kWidth, kHeight);
  ASSERT_EQ(reference.size(), size_t(kFrames));
  OpenIndexed(0);
  struct Case {
    const char* what;
    std::function<BOOL()> act;
    DWORD frame;
  };
  // The order matters, as each step starts where the case before it ended: 25, back to 24, then 25
  // and 26. Going back to 24 crosses a key frame, so it must be decoded from the group before.
  const Case cases[] = {
      {"seek to a key frame", [] { return Jx_PlayM4_SetCurrentFrameNum(0, 25); }, 25},
      {"step back over the key frame", [] { return Jx_PlayM4_OneByOneBack(0); }, 24},
      {"step forward", [] { return Jx_PlayM4_OneByOne(0); }, 25},
      {"step forward again", [] { return Jx_PlayM4_OneByOne(0); }, 26},
      {"seek inside a group", [] { return Jx_PlayM4_SetCurrentFrameNum(0, 61); }, 61},
      {"seek to the last frame", [] { return Jx_PlayM4_SetCurrentFrameNum(0, kFrames - 1); }, kFrames - 1},
      {"seek to the first frame", [] { return Jx_PlayM4_SetCurrentFrameNum(0, 0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.act());
    EXPECT_EQ(Jx_PlayM4_GetCurrentFrameNum(0), c.frame);
    EXPECT_LT(MeanDifference(Snapshot(0), reference[c.frame]), 3.0);
    // The picture must also differ from the one 13 frames on, wrapping at the end (99 compares
    // with 12). Without this a nearly still film would pass with the wrong frame shown.
    EXPECT_GT(MeanDifference(Snapshot(0), reference[(c.frame + 13) % kFrames]), 3.0);
  }
  EXPECT_FALSE(Jx_PlayM4_SetCurrentFrameNum(0, kFrames));
  EXPECT_FALSE(Jx_PlayM4_OneByOneBack(0));  // already at frame 0
  EXPECT_EQ(Jx_PlayM4_GetCurrentFrameNum(0), 0u);
}

TEST_F(FileModeTest, ColourValuesRunFromZeroTo128With64Neutral) {
  OpenIndexed(0);
  ASSERT_TRUE(Jx_PlayM4_SetCurrentFrameNum(0, 10));
  const std::string neutral = Snapshot(0);
  int b = 0, c = 0, s = 0, h = 0;
  ASSERT_TRUE(Jx_PlayM4_GetColor(0, 0, &b, &c, &s, &h));
  EXPECT_EQ((std::vector<int>{b, c, s, h}), (std::vector<int>{64, 64, 64, 64}));
  auto mean = [](const std::string& p) {
    double sum = 0;
    for (char ch : p) sum += uint8_t(ch);
    return sum / double(p.size());
  };
  auto grey_spread = [](const std::string& p) {  // how far B, G and R differ
    double sum = 0;
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
      // Equal B, G and R give 0, so a picture without saturation comes out near zero whatever its
      // brightness.
      sum += std::abs(uint8_t(p[i]) - uint8_t(p[i + 2])) + std::abs(uint8_t(p[i + 1]) - uint8_t(p[i + 2]));
    }
    return sum / double(p.size() / 3);
  };
  struct Case {
    int brightness, contrast, saturation, hue;
    std::function<bool(const std::string&)> holds;
  };
  // Each case after the first moves one value off 64 and leaves the rest neutral, so a changed
  // picture can be put down to that value.
  const Case cases[] = {
      {64, 64, 64, 64, [&](const std::string& p) { return MeanDifference(p, neutral) < 0.5; }},
      {128, 64, 64, 64, [&](const std::string& p) { return mean(p) > mean(neutral) + 40; }},
      {0, 64, 64, 64, [&](const std::string& p) { return mean(p) < mean(neutral) - 40; }},
      {64, 64, 0, 64, [&](const std::string& p) { return grey_spread(p) < 3; }},
      {64, 64, 64, 0, [&](const std::string& p) { return MeanDifference(p, neutral) > 3; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.brightness << "," << k.contrast << "," << k.saturation << "," << k.hue);
    ASSERT_TRUE(Jx_PlayM4_SetColor(0, 0, k.brightness, k.contrast, k.saturation, k.hue));
    // Seeking to the same frame again shows it with the new colour, and the call waits for that
    // before the snapshot.
    ASSERT_TRUE(Jx_PlayM4_SetCurrentFrameNum(0, 10));
    EXPECT_TRUE(k.holds(Snapshot(0)));
    ASSERT_TRUE(Jx_PlayM4_GetColor(0, 0, &b, &c, &s, &h));
    EXPECT_EQ((std::vector<int>{b, c, s, h}), (std::vector<int>{k.brightness, k.contrast, k.saturation, k.hue}));
  }
  EXPECT_FALSE(Jx_PlayM4_SetColor(0, 0, 129, 64, 64, 64));
  EXPECT_FALSE(Jx_PlayM4_SetColor(0, 0, 64, -1, 64, 64));
  EXPECT_FALSE(Jx_PlayM4_SetColor(0, 1, 64, 64, 64, 64));
  EXPECT_FALSE(Jx_PlayM4_GetColor(0, 0, nullptr, &c, &s, &h));
}

TEST_F(FileModeTest, SpeedStepsAreSymmetricAndBounded) {
  OpenIndexed(0);
  // Four doublings go from 1x to 16x, and eight halvings from there to 1/16x. Had the refused
  // fifth call moved the step to 5, eight halvings would end at -3 and the ninth would pass.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Jx_PlayM4_Fast(0)) << i;
  EXPECT_FALSE(Jx_PlayM4_Fast(0));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Jx_PlayM4_Slow(0)) << i;
  EXPECT_FALSE(Jx_PlayM4_Slow(0));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(Jx_PlayM4_Fast(0)) << i;
}

// The panel: a window whose frame sink keeps the last picture shown.
struct Panel {
  Signal signal;
  int frames = 0;
  std::vector<uint32_t> last;
  static void WINAPI OnFrame(HWND, const void* pixels, int width, int height, int stride, void* user) {
    auto* panel = static_cast<Panel*>(user);
    panel->signal.Notify([&] {
      ++panel->frames;
      // stride is in bytes and a pixel takes four, so stride / 4 is the row length in pixels. The
      // copy lets the test look at the picture after the call has returned.
      panel->last.assign(static_cast<const uint32_t*>(pixels),
                         static_cast<const uint32_t*>(pixels) + size_t(stride / 4) * size_t(height));
      (void)width;
    });
  }
};

// Draws a red bar into the picture's device context, as the client's
// overlay does.
std::atomic<int> g_draw_calls{0};
void CALLBACK DrawBar(LONG port, HDC dc, void* user) {
  ++g_draw_calls;
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  // Right and bottom edges are outside the filled area, so the bar covers x 10 to 109 and y 10 to
  // 19; the test looks at (50, 15).
  RECT bar{10, 10, 110, 20};
  FillRect(dc, &bar, red);
  DeleteObject(red);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 255, 0));
  TextOut(dc, 10, 40, "port", 4);
}

TEST_F(FileModeTest, PlaysToTheEndIntoTheWindowWithTheDrawingAndPostsTheEndMessage) {
  RECT rect{0, 0, kWidth, kHeight};
  HWND main = DvrCreateWindow("TMainForm", "main", &rect, TRUE, nullptr, nullptr);
  HWND window = DvrCreateWindow("TPanel", "port 3", &rect, FALSE, nullptr, nullptr);
  Panel panel;
  ASSERT_TRUE(DvrSetWindowFrameSink(window, &Panel::OnFrame, &panel));
  ASSERT_TRUE(Jx_PlayM4_SetFileEndMsg(3, main, 0x421));
  OpenIndexed(3);
  ASSERT_TRUE(Jx_PlayM4_RigisterDrawFun(3, &DrawBar, nullptr));
  ASSERT_TRUE(Jx_PlayM4_Play(3, window));
  ASSERT_TRUE(Jx_PlayM4_Fast(3));
  DvrClockAdvance(kFrames * 40);  // at 2x, enough clock for the whole file
  MSG msg{};
  ASSERT_TRUE(DvrGetMessage(main, &msg, 60000));
  EXPECT_EQ(msg.message, 0x421u);
  EXPECT_EQ(msg.wParam, WPARAM(3));
  EXPECT_EQ(Jx_PlayM4_GetCurrentFrameNum(3), DWORD(kFrames - 1));
  // The last frame starts at 3960 ms, which whole-second division turns into 3, not 4.
  EXPECT_EQ(Jx_PlayM4_GetPlayedTime(3), DWORD((kFrames - 1) * 40 / 1000));
  {
    std::lock_guard<std::mutex> lock(panel.signal.mutex());
    EXPECT_EQ(panel.frames, kFrames);
    ASSERT_EQ(panel.last.size(), size_t(kWidth * kHeight));
    EXPECT_EQ(panel.last[15 * kWidth + 50], 0xFF0000u);  // the bar drawn over the picture
  }
  // The counter is global and never reset, so this holds while no other test registers DrawBar.
  EXPECT_EQ(g_draw_calls.load(), kFrames);
  // The snapshot is the picture itself, without the drawing.
  const std::vector<std::string> reference = ReferencePictures(path_, kWidth, kHeight);
  EXPECT_LT(MeanDifference(Snapshot(3), reference.back()), 3.0);
  // A redraw shows the same picture again; the message comes only once.
  ASSERT_TRUE(Jx_PlayM4_RefreshPlay(3));
  {
    std::lock_guard<std::mutex> lock(panel.signal.mutex());
    EXPECT_EQ(panel.frames, kFrames + 1);
  }
  EXPECT_FALSE(DvrGetMessage(main, &msg, 0));
  // Stop and play again starts from the beginning.
  ASSERT_TRUE(Jx_PlayM4_Stop(3));
  ASSERT_TRUE(Jx_PlayM4_Play(3, window));
  DvrClockAdvance(kFrames * 40);
  ASSERT_TRUE(DvrGetMessage(main, &msg, 60000));
  {
    std::lock_guard<std::mutex> lock(panel.signal.mutex());
    // 100 pictures, the one redraw, and 100 more make 201.
    EXPECT_EQ(panel.frames, 2 * kFrames + 1);
  }
  // The port is closed before its windows are destroyed, because until then it may draw into them.
  EXPECT_TRUE(Jx_PlayM4_CloseFile(3));
  DestroyWindow(window);
  DestroyWindow(main);
}

TEST_F(FileModeTest, PausedPlaybackShowsNothingUntilResumed) {
  RECT rect{0, 0, kWidth, kHeight};
  HWND window = DvrCreateWindow("TPanel", "port 1", &rect, FALSE, nullptr, nullptr);
  Panel panel;
  ASSERT_TRUE(DvrSetWindowFrameSink(window, &Panel::OnFrame, &panel));
  OpenIndexed(1);
  ASSERT_TRUE(Jx_PlayM4_Play(1, window));  // the first picture is due at once
  ASSERT_TRUE(Jx_PlayM4_Pause(1, 1));
  ASSERT_TRUE(Jx_PlayM4_RefreshPlay(1));  // a command round trip: the worker has seen the pause
  int shown;
  {
    std::lock_guard<std::mutex> lock(panel.signal.mutex());
    // This can be 0, when the pause came before the worker showed anything; then there is no
    // picture for a redraw either.
    shown = panel.frames;
  }
  EXPECT_LE(shown, 2);  // at most the first picture and its redraw
  DvrClockAdvance(1000000);
  ASSERT_TRUE(Jx_PlayM4_RefreshPlay(1));
  const DWORD frame = Jx_PlayM4_GetCurrentFrameNum(1);
  {
    std::lock_guard<std::mutex> lock(panel.signal.mutex());
    EXPECT_EQ(panel.frames, shown + (shown > 0 ? 1 : 0));  // only the redraw
  }
  EXPECT_LE(frame, 1u);
  ASSERT_TRUE(Jx_PlayM4_Pause(1, 0));
  DvrClockAdvance(10 * 40);
  EXPECT_TRUE(panel.signal.WaitFor([&] { return panel.frames >= shown + 10; }));
  Jx_PlayM4_CloseFile(1);
  DestroyWindow(window);
}

// Calls from inside the port's own callbacks: the index callback seeks (as
// the client's time line does), the draw callback closes the port.
struct Reentry {
  Signal signal;
  bool sought = false;
  bool closed = false;
};
// The callbacks get a null user pointer and find the test's object here, so it must be set before
// they are registered and stay valid until the port is closed.
Reentry* g_reentry = nullptr;

void CALLBACK SeekOnIndex(LONG port, void*) {
  // The total is already final when the index callback runs. From here the seek is queued, so TRUE
  // means it was accepted, not that frame 50 is on show.
  const BOOL ok = Jx_PlayM4_SetCurrentFrameNum(port, Jx_PlayM4_GetFileTotalFrames(port) / 2);
  g_reentry->signal.Notify([&] { g_reentry->sought = ok; });
}

void CALLBACK CloseOnDraw(LONG port, HDC, void*) {
  // This runs on the port's worker in the middle of showing a picture, so the close must not wait
  // for that thread to finish.
  const BOOL ok = Jx_PlayM4_CloseFile(port);
  g_reentry->signal.Notify([&] { g_reentry->closed = ok; });
}

TEST_F(FileModeTest, CallsFromInsideItsOwnCallbacks) {
  Reentry reentry;
  g_reentry = &reentry;
  ASSERT_TRUE(Jx_PlayM4_SetFileRefCallBack(5, &SeekOnIndex, nullptr, path_.c_str()));
  ASSERT_TRUE(Jx_PlayM4_OpenFile(5, path_.c_str()));
  ASSERT_TRUE(reentry.signal.WaitFor([&] { return reentry.sought; }));
  ASSERT_TRUE(Jx_PlayM4_RefreshPlay(5));  // the queued seek is done before this
  EXPECT_EQ(Jx_PlayM4_GetCurrentFrameNum(5), DWORD(kFrames / 2));
  ASSERT_TRUE(Jx_PlayM4_RigisterDrawFun(5, &CloseOnDraw, nullptr));
  // The result is ignored, as the port goes away while the step is under way.
  Jx_PlayM4_OneByOne(5);  // its picture's draw callback closes the port
  ASSERT_TRUE(reentry.signal.WaitFor([&] { return reentry.closed; }));
  EXPECT_FALSE(Jx_PlayM4_CloseFile(5));  // already closed by the callback
  EXPECT_TRUE(Jx_PlayM4_OpenFile(5, path_.c_str()));  // and the port is free again
  // Settings outlive an opening, so CloseOnDraw is still registered here and is removed before it
  // could close the port again.
  EXPECT_TRUE(Jx_PlayM4_RigisterDrawFun(5, nullptr, nullptr));
  EXPECT_TRUE(Jx_PlayM4_CloseFile(5));
  g_reentry = nullptr;
}

TEST_F(FileModeTest, SixteenPortsDrivenFromSixteenThreads) {
  const std::vector<std::string> reference = ReferencePictures(path_, kWidth, kHeight);
  ASSERT_EQ(reference.size(), size_t(kFrames));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (LONG port = 0; port < RAVELO_MAX_PORTS; ++port) {
    // port is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, port] {
      if (!Jx_PlayM4_OpenFile(port, path_.c_str())) return;
      // Ports 0 to 15 get frames 1 to 91: each has a frame before it to step back to, and all are
      // under 100. Different frames make a mix-up between ports visible.
      const DWORD frame = DWORD(port * 6 + 1);
      // Nothing here waits for the index, so the seek and the step have to be right even before it
      // is complete.
      bool ok = Jx_PlayM4_SetCurrentFrameNum(port, frame) && Jx_PlayM4_OneByOneBack(port) &&
                Jx_PlayM4_GetCurrentFrameNum(port) == frame - 1;
      const std::string bmp = dir_.path() + "/t" + std::to_string(port) + ".bmp";
      ok = ok && Jx_PlayM4_CapPicFile(port, bmp.c_str()) &&
           MeanDifference(BmpPixels(dvr::testkit::ReadFile(bmp), kWidth, kHeight), reference[frame - 1]) < 3.0;
      // CloseFile stands on the left so that it runs even when an earlier check failed.
      ok = Jx_PlayM4_CloseFile(port) && ok;
      if (ok) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), RAVELO_MAX_PORTS);
}

TEST_F(FileModeTest, QualityAndBFrameSettingsTakeOnlyTheirValues) {
  OpenIndexed(2);
  struct Case {
    int quality;
    BOOL ok;
  };
  for (const Case& c : {Case{0, TRUE}, Case{4, TRUE}, Case{6, TRUE}, Case{5, FALSE}, Case{-1, FALSE}}) {
    EXPECT_EQ(Jx_PlayM4_SetPicQuality(2, c.quality), c.ok) << c.quality;
  }
  for (const Case& c : {Case{0, TRUE}, Case{2, TRUE}, Case{1, FALSE}}) {
    EXPECT_EQ(Jx_PlayM4_ThrowBFrameNum(2, DWORD(c.quality)), c.ok) << c.quality;
  }
  // Quality 0 with B-frame dropping still shows the right frames (the file
  // has none).
  ASSERT_TRUE(Jx_PlayM4_SetPicQuality(2, 0));
  ASSERT_TRUE(Jx_PlayM4_SetCurrentFrameNum(2, 40));
  ASSERT_TRUE(Jx_PlayM4_OneByOne(2));
  EXPECT_EQ(Jx_PlayM4_GetCurrentFrameNum(2), 41u);
}

// A file with B-frames (made by FFmpeg's command line; the recorder's
// encoder writes none): all of them are counted, and dropping B-frames shows
// only the others.
TEST_F(FileModeTest, BFramesAreCountedAndCanBeDropped) {
  const std::string path = dir_.path() + "/bframes.avi";
  // Up to two B-frames stand between reference frames, with a key frame at least every 25. The tag
  // matches the recorder's files, and echo runs only if ffmpeg succeeded, so "ok" is the sign of a
  // written file.
  ASSERT_EQ(dvr::testkit::CommandOutput("ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25 -frames:v 100 "
                                        "-c:v mpeg4 -bf 2 -g 25 -strict -2 -vtag Z264 '" + path + "' && echo ok"),
            "ok\n");
  path_ = path;
  OpenIndexed(6);
  EXPECT_EQ(Jx_PlayM4_GetFileTotalFrames(6), DWORD(kFrames));
  RECT rect{0, 0, kWidth, kHeight};
  HWND main = DvrCreateWindow("TMainForm", "main", &rect, TRUE, nullptr, nullptr);
  HWND window = DvrCreateWindow("TPanel", "port 6", &rect, FALSE, nullptr, nullptr);
  Panel panel;
  ASSERT_TRUE(DvrSetWindowFrameSink(window, &Panel::OnFrame, &panel));
  ASSERT_TRUE(Jx_PlayM4_SetFileEndMsg(6, main, 0x421));
  ASSERT_TRUE(Jx_PlayM4_SetCurrentFrameNum(6, 0));
  ASSERT_TRUE(Jx_PlayM4_ThrowBFrameNum(6, 2));
  ASSERT_TRUE(Jx_PlayM4_Play(6, window));
  DvrClockAdvance(1000000);
  MSG msg{};
  ASSERT_TRUE(DvrGetMessage(main, &msg, 60000));
  {
    std::lock_guard<std::mutex> lock(panel.signal.mutex());
    // With one reference frame to every two B-frames, about 34 of 100 pictures remain. The bounds
    // of 25 and 50 leave room for key frames that break the pattern, yet fail if the B-frames are
    // shown.
    EXPECT_GT(panel.frames, kFrames / 4);
    EXPECT_LT(panel.frames, kFrames / 2);
  }
  Jx_PlayM4_CloseFile(6);
  DestroyWindow(window);
  DestroyWindow(main);
}

}  // namespace
}  // namespace ravelo::test
