// The frame road through the board's callback entries, with frames made
// here and a manager staged by hand (no board behind it): picking, Y41P,
// no-signal fill, resizing, refusals, snapshots, field-2 streams, audio and
// the closing of the road.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Pellux.h"
#include "capture_control.h"
#include "capture_settings.h"
#include "device_manager.h"
#include "frame_road.h"
#include "image_tool.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "test_frames.h"
#include "testkit.h"

namespace grabon::test {
namespace {

// Drives frames and sound through the road's entry functions and compares what comes out at the
// host's callbacks. Stage fills a DeviceManager's slots, hooks in the recording callbacks and
// opens the road; Feed then plays the board, and a kept frame is recorded before Feed returns. The
// callbacks are plain functions, so their records are globals that SetUp clears for each test.
// Memory snapshots block their caller, so those tests ask from a second thread while the test's
// own thread goes on feeding.
struct Delivery {
  int channel;
  int length;
  std::vector<uint8_t> bytes;
};

std::mutex g_lock;
std::vector<Delivery> g_deliveries;
std::vector<Delivery> g_audio;
std::atomic<bool> g_signal{true};

// Copies the bytes rather than keeping the pointer, so a later frame in the same buffer can't
// change what a test compares. The lock is there because some tests feed from another thread.
void RecordFrame(int channel, uint8_t* frame, int length, int, int) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_deliveries.push_back({channel, length, std::vector<uint8_t>(frame, frame + length)});
}

void RecordAudio(int channel, uint8_t* data, int length) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_audio.push_back({channel, length, std::vector<uint8_t>(data, data + length)});
}

// Takes the place of the board's signal query through signal_probe; the handle is ignored, so
// g_signal switches all staged channels together.
bool TestSignal(ZR_HANDLE) { return g_signal.load(); }

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    g_deliveries.clear();
    g_audio.clear();
    g_signal = true;
  }
  void TearDown() override {
    // The road closes first, so no frame can still be inside it when the resizers and overlays it
    // uses are released. These are kept by channel number outside the manager, and would otherwise
    // carry over into the next test.
    CloseRoad();
    for (int i = 0; i < kMaxChannels; ++i) {
      ZR_ReleaseVideoResizer(i);
      ZR_StopPreviewOsdLogo(i);
    }
  }

  // channels slots with a preview object, PAL capture at width x height and
  // rate, the board delivering at its full rate.
  void Stage(int channels, int format, int width, int height, int rate, bool field2 = false) {
    m_.channel_count = channels;
    m_.board_format = format;
    m_.field2_mode = field2;
    m_.signal_probe = &TestSignal;
    for (int i = 0; i < channels; ++i) {
      CaptureSlot& s = m_.slots[i];
      s.preview = std::make_unique<PreviewRenderer>();
      ASSERT_EQ(SetVideoCaptureSizeFps(m_, i, width, height, rate, 1), 1);
      // No board reports its rate here, so it is set by hand. Picking depends on it: a delivered
      // rate equal to the capture rate lets each frame through.
      s.delivered_rate = s.board_rate;
      s.capture_callback = &RecordFrame;
      s.audio_callback = &RecordAudio;
    }
    // Comes last, when the slots are complete, because the entries look the slots up from here on.
    OpenRoad(&m_);
  }

  int Feed(int channel, std::vector<uint8_t>& frame, int width, int height, int stream = 0) {
    // Field-2 mode has its own entry, which tells main from preview frames by the stream number.
    // The result is the entry's own: 0 when the road is closed, 1 also for a frame that was
    // refused.
    return m_.field2_mode ? OnField2VideoStream(channel, frame.data(), width, height, stream, &m_, 0, 0)
                          : OnVideoStream(channel, frame.data(), width, height, stream, &m_, 0, 0);
  }

  // Indexes of the fed frames that reached the capture callback; frame i
  // carries i in its first luma byte.
  std::vector<int> FeedNumbered(int channel, int count) {
    std::vector<int> kept;
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t> frame = FlatYuy2(352, 288, 100, 128, 128);
      // The number survives because staged size and fed size are equal and YUY2 is copied without
      // scaling. It is one byte, so counts must stay at 256 or below to be unambiguous.
      frame[0] = uint8_t(i);
      const size_t before = g_deliveries.size();
      Feed(channel, frame, 352, 288);
      // A grown list means this very frame was kept, as the callback runs inside Feed on this
      // thread.
      if (g_deliveries.size() > before) kept.push_back(g_deliveries.back().bytes[0]);
    }
    return kept;
  }

  DeviceManager m_;
};

TEST_F(Road, PalRateTenCapturesTenFixedPositionsOfEverySecond) {
  Stage(1, kFormatYuy2, 352, 288, 10);
  std::vector<int> kept = FeedNumbered(0, 50);
  EXPECT_EQ(kept, (std::vector<int>{2, 4, 7, 9, 12, 14, 17, 19, 22, 24, 27, 29, 32, 34, 37, 39, 42, 44, 47, 49}));
}

TEST_F(Road, RateZeroCapturesNothingAndTheDropCountSkipsOneKeptFrame) {
  Stage(2, kFormatYuy2, 352, 288, 0);
  EXPECT_TRUE(FeedNumbered(0, 60).empty());
  ASSERT_EQ(SetVideoCaptureSizeFps(m_, 1, 352, 288, 10, 1), 1);
  // Rate 10 keeps positions 2, 4, 7 and so on. The drop count uses up the frame at 2, falls to 0,
  // and 4 is the first to arrive; frames the row rejects don't lower it.
  m_.slots[1].drop_count = 1;
  std::vector<int> kept = FeedNumbered(1, 25);
  EXPECT_EQ(kept, (std::vector<int>{4, 7, 9, 12, 14, 17, 19, 22, 24}));
  EXPECT_EQ(m_.slots[1].drop_count.load(), 0);
}

TEST_F(Road, ABoardAlreadyAtTheCaptureRateHasEveryFrameCaptured) {
  Stage(1, kFormatYuy2, 352, 288, 10);
  // Equal rates bypass the row: picking again would leave only 10 of each 25 frames from a board
  // that has already thinned them.
  m_.slots[0].delivered_rate = 10;
  EXPECT_EQ(FeedNumbered(0, 30).size(), 30u);
}

TEST_F(Road, TheEightChannelTierDeliversFullFramesAtTwentyAFrameSecond) {
  const ChannelDefaults& tier = DefaultsForChannelCount(8);
  Stage(8, kFormatY41p, tier.capture_width, tier.capture_height, tier.capture_rate);
  for (int second = 0; second < 2; ++second) {
    for (int i = 0; i < tier.board_rate; ++i) {
      for (int ch = 0; ch < 8; ++ch) {
        // Y41P takes 12 bits a pixel: 528 bytes a line, 152064 a frame. The host still gets 202752
        // bytes, the YUY2 size.
        std::vector<uint8_t> y41p(size_t(352) * 3 / 2 * 288, 0x80);
        Feed(ch, y41p, 352, 288);
      }
    }
  }
  int per_channel[8] = {};
  for (const Delivery& d : g_deliveries) {
    EXPECT_EQ(d.length, 202752);
    ++per_channel[d.channel];
  }
  // Two seconds at the tier's capture rate of 20 make 40 frames for each channel, however many the
  // board delivered.
  for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(per_channel[ch], 40) << "channel " << ch;
}

TEST_F(Road, Y41pFramesReachTheHostExpandedToYuy2) {
  Stage(1, kFormatY41p, 352, 288, 25);
  std::vector<uint8_t> y41p(size_t(352) * 3 / 2 * 288);
  for (size_t i = 0; i < y41p.size(); ++i) y41p[i] = uint8_t(i * 7 + i / 528);
  std::vector<uint8_t> expected(Yuy2Bytes(352, 288));
  ExpandY41pToYuy2(y41p.data(), expected.data(), 352, 288);
  Feed(0, y41p, 352, 288);
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].bytes, expected);
}

TEST_F(Road, ANoSignalChannelDeliversBlackWithTheNoSignalPictureOverIt) {
  Stage(2, kFormatYuy2, 352, 288, 25);
  g_signal = false;
  // Channel 1 has an overlay with the no-signal picture, channel 0 none.
  dvr::OsdSettings osd{};
  ASSERT_EQ(ZR_StartPreviewOsdLogo(1, &osd), 0);
  ASSERT_EQ(ZR_SetNoVideoLogo(1, 1), 0);
  // Marks the slot as having its overlay, so the road draws on this channel; channel 0 keeps the
  // default.
  m_.slots[1].overlay = 0;
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<uint8_t> frame = MarkedYuy2(352, 288);
    Feed(ch, frame, 352, 288);
  }
  ASSERT_EQ(g_deliveries.size(), 2u);
  const std::vector<uint8_t>& plain = g_deliveries[0].bytes;
  const std::vector<uint8_t>& marked = g_deliveries[1].bytes;
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(plain[i], i % 2 ? 128 : 16) << "byte " << i;
  // Outside one rectangle the overlaid frame is black too.
  int top = 288, bottom = -1, left = 352, right = -1;
  // The bounds start inside out (top 288, bottom -1), so the first differing pixel sets all four.
  // If nothing was drawn, bottom stays below top and the assertion after the scan fails.
  for (int y = 0; y < 288; ++y) {
    for (int x = 0; x < 352; ++x) {
      const size_t at = (size_t(y) * 352 + x) * 2;
      if (marked[at] != 16 || marked[at + 1] != 128) {
        top = std::min(top, y), bottom = std::max(bottom, y);
        left = std::min(left, x), right = std::max(right, x);
      }
    }
  }
  ASSERT_GE(bottom, top) << "no no-signal picture drawn";
  // The picture must cover less than half the frame, 50688 pixels, so a frame that was never
  // blackened can't pass as one large picture.
  EXPECT_LT((bottom - top + 1) * (right - left + 1), 352 * 288 / 2);
  for (int y = 0; y < 288; ++y) {
    for (int x = 0; x < 352; ++x) {
      if (y >= top && y <= bottom && x >= left && x <= right) continue;
      const size_t at = (size_t(y) * 352 + x) * 2;
      ASSERT_EQ(marked[at], 16);
      ASSERT_EQ(marked[at + 1], 128);
    }
  }
}

TEST_F(Road, ASmallerCaptureSizeIsResizedOrNothingIsDelivered) {
  Stage(3, kFormatYuy2, 176, 144, 25);
  ASSERT_EQ(ZR_InitVideoResizer(0, 352, 288, 176, 144, 1), 0);
  m_.slots[0].resizer = 0;
  // Channel 1's resizer was made for other sizes: its resize fails.
  ASSERT_EQ(ZR_InitVideoResizer(1, 704, 576, 176, 144, 1), 0);
  // The slot claims a resizer, but that one expects 704x576 input and gets 352x288. The failed
  // resize must drop the frame, not hand on one of the wrong size.
  m_.slots[1].resizer = 0;
  // Channel 2 has none.
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<uint8_t> frame = FlatYuy2(352, 288, 120, 128, 128);
    Feed(ch, frame, 352, 288);
  }
  ASSERT_EQ(g_deliveries.size(), 1u);
  EXPECT_EQ(g_deliveries[0].channel, 0);
  EXPECT_EQ(g_deliveries[0].length, 176 * 144 * 2);
  // Byte 25344 is the first luma of row 72, halfway down. Scaling a flat picture may round, hence
  // the tolerance of 2.
  EXPECT_NEAR(g_deliveries[0].bytes[176 * 72 * 2], 120, 2);
}

TEST_F(Road, FramesTooLargeForTheBufferAndUnknownChannelsAreRefused) {
  Stage(1, kFormatYuy2, 352, 288, 25);
  std::vector<uint8_t> big = FlatYuy2(720, 576, 100, 128, 128);
  // A refused frame still answers 1; only a missing manager or a closed road gives 0. So the
  // deliveries, not the results, show the refusal.
  EXPECT_EQ(Feed(0, big, 720, 576), 1);
  std::vector<uint8_t> frame = FlatYuy2(352, 288, 100, 128, 128);
  for (int channel : {-1, 1, 63, 64, 1000}) Feed(channel, frame, 352, 288);
  EXPECT_EQ(OnVideoStream(0, nullptr, 352, 288, 0, &m_, 0, 0), 1);
  EXPECT_EQ(OnVideoStream(0, frame.data(), 352, 288, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(OnVideoStream(0, frame.data(), 0, 288, 0, &m_, 0, 0), 1);
  EXPECT_TRUE(g_deliveries.empty());
  // A good frame at the end shows that the refusals left the road usable.
  Feed(0, frame, 352, 288);
  EXPECT_EQ(g_deliveries.size(), 1u);
}

TEST_F(Road, ABmpRequestIsServedByTheNextCapturedFrame) {
  dvr::testkit::TempDir dir;
  const std::string path = dvr::JoinPath(dir.path(), "road.bmp");
  Stage(1, kFormatYuy2, 352, 288, 1);
  ASSERT_EQ(SaveToBmpFile(m_, 0, path.c_str()), 1);
  // Rate 1 keeps position 24 only: the frames before it leave no file.
  for (int i = 0; i < 24; ++i) {
    std::vector<uint8_t> frame = FlatYuy2(352, 288, 16, 128, 128);
    Feed(0, frame, 352, 288);
  }
  EXPECT_FALSE(dvr::FileExists(path));
  std::vector<uint8_t> frame = MarkedYuy2(352, 288);
  Feed(0, frame, 352, 288);
  ASSERT_TRUE(dvr::FileExists(path));
  // 54 header bytes and 352 * 288 * 3 of 24-bit pixels; a row of 1056 bytes needs no padding. The
  // "8-bit" of the image tool is the depth of one colour component.
  EXPECT_EQ(dvr::testkit::ReadFile(path).size(), 304182u);
  EXPECT_EQ(Identify(path), "BMP3 352x288 8-bit");
  EXPECT_EQ(PixelAt(path, 10, 10), "255,24,0");
  EXPECT_TRUE(ConvertToPng(path, "grabon_road_snapshot.png"));
}

TEST_F(Road, BmpPathsOf256CharactersOrMoreAreRefused) {
  Stage(1, kFormatYuy2, 352, 288, 25);
  // Only the request is accepted here. No frame follows, so no file is written.
  EXPECT_EQ(SaveToBmpFile(m_, 0, std::string(255, 'a').c_str()), 1);
  EXPECT_EQ(SaveToBmpFile(m_, 0, std::string(256, 'a').c_str()), -9);
  EXPECT_EQ(SaveToBmpFile(m_, 0, nullptr), -9);
  EXPECT_EQ(SaveToBmpFile(m_, 1, "x.bmp"), -9);
}

TEST_F(Road, AMemorySnapshotIsAnsweredByTheNextKeptFrame) {
  Stage(1, kFormatYuy2, 352, 288, 25);
  std::vector<uint8_t> rgb(352 * 288 * 3, 0xCD);
  int width = 0, height = 0;
  std::atomic<int> result{0};
  // The call waits for a frame, so it needs its own thread. Its result is 1 or -9, which leaves 0
  // free to mean still waiting.
  std::thread host([&] { result = SaveToBmpMem(m_, 0, rgb.data(), &width, &height); });
  // Frames until the request is taken.
  while (result.load() == 0) {
    std::vector<uint8_t> frame = MarkedYuy2(352, 288);
    // One frame wouldn't do: it may pass before the request is placed, and such a frame doesn't
    // answer it.
    Feed(0, frame, 352, 288);
    std::this_thread::yield();
  }
  host.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(width, 352);
  EXPECT_EQ(height, 288);
  // Bottom-left of the frame is black, top-left red.
  EXPECT_EQ(rgb[0], 0);
  // Rows are stored bottom-up, so the picture's top row is the last, at byte 303072. Pixels are
  // blue, green, red: 0, 24, 255 is the red mark.
  const size_t top_row = size_t(287) * 352 * 3;
  EXPECT_EQ(rgb[top_row + 0], 0);
  EXPECT_EQ(rgb[top_row + 1], 24);
  EXPECT_EQ(rgb[top_row + 2], 255);
}

TEST_F(Road, AMemorySnapshotTimesOutAfterFiveSecondsAndIsWithdrawn) {
  Stage(1, kFormatYuy2, 352, 288, 0);  // nothing is ever kept
  DvrClockUseFake(TRUE);
  DvrClockSetTicks(1000);
  std::vector<uint8_t> rgb(352 * 288 * 3, 0xCD);
  int width = 0, height = 0;
  std::atomic<int> result{0};
  std::thread host([&] { result = SaveToBmpMem(m_, 0, rgb.data(), &width, &height); });
  // The request stands once the wait has begun counting.
  while (true) {
    // The guard lasts for one pass only, so the host thread can get the lock and place its request
    // between two looks.
    std::lock_guard<std::mutex> guard(m_.slots[0].snapshot.lock);
    if (m_.slots[0].snapshot.memory_requested) break;
  }
  std::vector<uint8_t> frame = MarkedYuy2(352, 288);
  Feed(0, frame, 352, 288);
  // From 1000 the clock goes to 5999, one tick short of the limit, and the call must still be
  // waiting. The next tick reaches 6000 and ends it.
  DvrClockAdvance(4999);
  Feed(0, frame, 352, 288);
  EXPECT_EQ(result.load(), 0);
  DvrClockAdvance(1);
  host.join();
  // Only after the join, because the waiting call measures its five seconds on the fake clock. The
  // fixture doesn't restore the real clock, so the test does.
  DvrClockUseFake(FALSE);
  EXPECT_EQ(result.load(), -9);
  // A frame that would be kept now finds no request.
  ASSERT_EQ(SetVideoCaptureSizeFps(m_, 0, 352, 288, 25, 1), 1);
  Feed(0, frame, 352, 288);
  // Rate 25 keeps this frame, so a request left standing would have overwritten the fill. The host
  // may free its buffer once the call has returned.
  for (uint8_t b : rgb) ASSERT_EQ(b, 0xCD);
}

TEST_F(Road, AReplacedMemoryRequestFailsAndItsBufferIsNeverWritten) {
  Stage(1, kFormatYuy2, 352, 288, 25);
  std::vector<uint8_t> first(352 * 288 * 3, 0xCD), second(352 * 288 * 3, 0xCD);
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  std::atomic<int> r1{0}, r2{0};
  auto ticket = [&] {
    std::lock_guard<std::mutex> guard(m_.slots[0].snapshot.lock);
    return m_.slots[0].snapshot.memory_ticket;
  };
  std::thread a([&] { r1 = SaveToBmpMem(m_, 0, first.data(), &w1, &h1); });
  while (ticket() < 1) std::this_thread::yield();
  std::thread b([&] { r2 = SaveToBmpMem(m_, 0, second.data(), &w2, &h2); });
  while (ticket() < 2) std::this_thread::yield();
  // Joined before any frame is fed, so the first call can't have been answered by one.
  a.join();
  EXPECT_EQ(r1.load(), -9);
  while (r2.load() == 0) {
    std::vector<uint8_t> frame = MarkedYuy2(352, 288);
    Feed(0, frame, 352, 288);
    std::this_thread::yield();
  }
  b.join();
  EXPECT_EQ(r2.load(), 1);
  EXPECT_EQ(second[0], 0);
  for (uint8_t v : first) ASSERT_EQ(v, 0xCD);
}

TEST_F(Road, MemorySnapshotsRefuseNullPointersAtOnce) {
  Stage(1, kFormatYuy2, 352, 288, 25);
  // Sixteen bytes are enough, since each call is refused before anything is written. They return
  // at once, so no second thread is needed.
  uint8_t buffer[16];
  int w = 0, h = 0;
  EXPECT_EQ(SaveToBmpMem(m_, 0, nullptr, &w, &h), -9);
  EXPECT_EQ(SaveToBmpMem(m_, 0, buffer, nullptr, &h), -9);
  EXPECT_EQ(SaveToBmpMem(m_, 0, buffer, &w, nullptr), -9);
  EXPECT_EQ(SaveToBmpMem(m_, 5, buffer, &w, &h), -9);
}

TEST_F(Road, Field2ModeCapturesEveryMainStreamFrameAndNoPreviewFrame) {
  Stage(1, kFormatYuy2, 352, 288, 5, true);
  for (int i = 0; i < 10; ++i) {
    std::vector<uint8_t> main = FlatYuy2(352, 288, 100, 128, 128);
    std::vector<uint8_t> preview = FlatYuy2(176, 144, 50, 128, 128);
    Feed(0, main, 352, 288, 0);
    Feed(0, preview, 176, 144, 1);
  }
  // All ten main frames arrive despite a capture rate of 5: field-2 mode doesn't pick by the row.
  // Luma 100 against 50 shows that none came from the preview stream.
  ASSERT_EQ(g_deliveries.size(), 10u);
  for (const Delivery& d : g_deliveries) {
    EXPECT_EQ(d.length, 352 * 288 * 2);
    EXPECT_EQ(d.bytes[0], 100);
  }
}

TEST_F(Road, BoardAudioReachesTheHostsAudioCallback) {
  Stage(2, kFormatYuy2, 352, 288, 25);
  uint8_t pcm[480];
  for (int i = 0; i < 480; ++i) pcm[i] = uint8_t(i);
  EXPECT_EQ(OnAudioStream(1, pcm, 480, &m_, 0, 0), 1);
  EXPECT_EQ(OnAudioStream(1, nullptr, 480, &m_, 0, 0), 0);
  EXPECT_EQ(OnAudioStream(1, pcm, 480, nullptr, 0, 0), 0);
  // Channel 7 isn't staged: the entry answers 1 but delivers nothing, unlike the missing data or
  // manager above, which give 0.
  EXPECT_EQ(OnAudioStream(7, pcm, 480, &m_, 0, 0), 1);
  ASSERT_EQ(g_audio.size(), 1u);
  EXPECT_EQ(g_audio[0].channel, 1);
  EXPECT_EQ(g_audio[0].length, 480);
  EXPECT_EQ(std::memcmp(g_audio[0].bytes.data(), pcm, 480), 0);
}

std::atomic<bool> g_in_slow{false};
std::atomic<bool> g_release_slow{false};
// Holds a frame inside the road until the test lets go, so that closing meets a frame in progress
// every time and not by chance.
void SlowCallback(int, uint8_t*, int, int, int) {
  g_in_slow = true;
  while (!g_release_slow.load()) std::this_thread::yield();
}

TEST_F(Road, ClosingTheRoadWaitsForARunningFrameAndTurnsLaterOnesAway) {
  Stage(1, kFormatYuy2, 352, 288, 25);
  m_.slots[0].capture_callback = &SlowCallback;
  g_in_slow = false;
  g_release_slow = false;
  std::vector<uint8_t> frame = FlatYuy2(352, 288, 100, 128, 128);
  std::thread board([&] { Feed(0, frame, 352, 288); });
  while (!g_in_slow.load()) std::this_thread::yield();
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    CloseRoad();
    closed = true;
  });
  // Gives the closing thread a chance to run. It can't finish however long this takes, as the
  // callback is still held.
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  EXPECT_FALSE(closed.load());
  g_release_slow = true;
  board.join();
  closer.join();
  EXPECT_TRUE(closed.load());
  // The slow callback records nothing; with this one, a frame slipping through the closed road
  // would show up in the deliveries.
  m_.slots[0].capture_callback = &RecordFrame;
  EXPECT_EQ(Feed(0, frame, 352, 288), 0);
  EXPECT_TRUE(g_deliveries.empty());
}

TEST_F(Road, CaptureRatesOutsideTheStandardsTableAreRefused) {
  Stage(1, kFormatYuy2, 352, 288, 25);
  EXPECT_EQ(SetVideoCaptureSizeFps(m_, 0, 352, 288, 26, 1), -9);
  EXPECT_EQ(SetVideoCaptureSizeFps(m_, 0, 352, 288, -1, 1), -9);
  EXPECT_EQ(SetVideoCaptureSizeFps(m_, 0, 352, 240, 30, 2), 1);
  EXPECT_EQ(SetVideoCaptureSizeFps(m_, 0, 352, 240, 31, 2), -9);
  // The refused 31 leaves the values of the accepted call before it in place.
  EXPECT_EQ(m_.slots[0].board_rate, 30);
  EXPECT_EQ(m_.largest_preview_height.load(), 240);
}

}  // namespace
}  // namespace grabon::test
