// The whole library through its exports: frames in, packets out through the
// reader thread to the host's callback, on the fake clock.

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Encoril.h"
#include "encoril_test_home.h"
#include "platform/clock.h"
#include "platform/message_box.h"

namespace encoril::test {
namespace {

// One callback call, with the packet copied so that it does not depend on the library's buffer
// afterwards.
struct Delivered {
  int channel;
  unsigned type;
  std::vector<uint8_t> data;
};

// Guards the list and both flags below, which the library's reader thread and the test thread
// share. g_cv signals new packets as well as changes of the flags.
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<Delivered> g_delivered;
// While set, Collect holds the reader thread inside the callback, as a host that has fallen behind
// would.
bool g_block = false;
bool g_blocked_now = false;

// Records the packet before it blocks, so a held packet is already in g_delivered. The wait gives
// up g_mutex, which lets the test look at the list and clear g_block meanwhile.
int __stdcall Collect(int channel, const void* data, int length, unsigned type) {
  std::unique_lock<std::mutex> lock(g_mutex);
  const auto* p = static_cast<const uint8_t*>(data);
  g_delivered.push_back(Delivered{channel, type, std::vector<uint8_t>(p, p + length)});
  g_cv.notify_all();
  if (g_block) {
    g_blocked_now = true;
    g_cv.notify_all();
    g_cv.wait(lock, [] { return !g_block; });
    g_blocked_now = false;
  }
  return 0;
}

// Two bytes a pixel, brightness then a constant 128. A 64-pixel square moves 4 pixels per index
// and turns back at the edge: at width 352 the span is 288, so index 73 gives step 292 and sx =
// 576 - 292 = 284. The width must be above 64, or the modulo divides by zero or the square has no
// room.
std::vector<uint8_t> Picture(int width, int height, int index) {
  std::vector<uint8_t> f(size_t(width) * height * 2);
  const int span = width - 64;
  const int step = (index * 4) % (2 * span);
  const int sx = step < span ? step : 2 * span - step;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool sq = x >= sx && x < sx + 64 && y >= 64 && y < 128;
      // The background stays within 40 to 159, so the square at 230 stands out wherever it is.
      f[(size_t(y) * width + x) * 2] = sq ? 230 : uint8_t(40 + (x + y) / 8 % 120);
      f[(size_t(y) * width + x) * 2 + 1] = 128;
    }
  }
  return f;
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DvrClockUseFake(TRUE);
    // Keeps the failed codec test from stopping at a real message box; the boxes are still
    // counted.
    DvrMessageBoxQuiet(TRUE);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_delivered.clear();
    g_block = false;
  }
  // The order matters: a reader still held in Collect could not end, so it is let go before the
  // close, and the real clock comes back only after the channel is gone.
  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_block = false;
      g_cv.notify_all();
    }
    if (h_) ZRChannelClose(h_);
    DvrClockUseFake(FALSE);
  }
  // Size and callback are set before the start, because a running encoder keeps its old size and
  // packets may come at once. A failed ASSERT leaves only this helper, not the test that called
  // it.
  void OpenAndStart(int id, int width = 352, int height = 288) {
    h_ = ZRChannelOpen(id);
    ASSERT_NE(h_, nullptr);
    ASSERT_EQ(ZRSetVidCapSize(h_, width, height), 0);
    ASSERT_EQ(ZRRegisterStreamReadCallback(h_, &Collect), 0);
    ASSERT_EQ(ZRStartVideoCaptureEx(h_, 0, 4), 0);
  }
  // Writes one frame 40 ms after the last and waits for its main packet.
  bool Frame(const std::vector<uint8_t>& f) {
    // Counted before the write, so a packet delivered very quickly is not missed. The 10 seconds
    // below are real time, although the frame gap is on the fake clock.
    size_t mains = MainCount();
    DvrClockAdvance(40);
    if (ZRWriteYUVFrame(h_, f.data(), int(f.size())) != 0) return false;
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_cv.wait_for(lock, std::chrono::seconds(10), [&] { return MainCountLocked() > mains; });
  }
  // The caller must hold g_mutex, which cannot be locked twice by one thread. The packet type sits
  // in the top byte: 0x00 and 0x01 are main packets.
  size_t MainCountLocked() {
    size_t n = 0;
    for (const Delivered& d : g_delivered) n += (d.type == 0 || d.type == 0x01000000u);
    return n;
  }
  size_t MainCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return MainCountLocked();
  }
  // With no main packet the result has channel 0 and type 0, which looks like a key frame, so
  // callers also check the size or the channel.
  Delivered LastMain() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_delivered.rbegin(); it != g_delivered.rend(); ++it) {
      if (it->type == 0 || it->type == 0x01000000u) return *it;
    }
    return {};
  }

  test::EncorilHome home_;
  ZRHANDLE h_ = nullptr;
};

TEST_F(PipelineTest, FramesReachTheCallbackAsStreamPackets) {
  OpenAndStart(9105);
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(Frame(Picture(352, 288, n))) << n;
  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_GE(g_delivered.size(), 5u);
  EXPECT_EQ(g_delivered[0].type, 0x00000000u);
  EXPECT_EQ(g_delivered[0].channel, 5);
  // Only the first packet is a key frame. No sub stream or motion detection is switched on, so
  // nothing else is mixed in.
  for (size_t i = 1; i < g_delivered.size(); ++i) EXPECT_EQ(g_delivered[i].type, 0x01000000u);
}

TEST_F(PipelineTest, KeyFrameOnRequestDuringStillScene) {
  OpenAndStart(9106);
  const auto still = Picture(352, 288, 0);
  // Repeats one picture so that there is nothing new to send; a key frame after this can only come
  // from the request.
  for (int n = 1; n <= 6; ++n) ASSERT_TRUE(Frame(still));
  ASSERT_EQ(ZRCaptureIFrame(h_), 0);
  ASSERT_TRUE(Frame(still));
  const Delivered d = LastMain();
  EXPECT_EQ(d.type, 0x00000000u);
  // A skipped frame's packet carries just 4 bytes, so the size shows that a real picture was sent.
  EXPECT_GT(d.data.size(), 100u);
}

TEST_F(PipelineTest, FailedCodecOpenLeavesTheChannelStopped) {
  h_ = ZRChannelOpen(9107);
  ASSERT_NE(h_, nullptr);
  ASSERT_EQ(ZRRegisterStreamReadCallback(h_, &Collect), 0);
  // No compressor is installed for codec 1: the message, and no thread.
  const long boxes = DvrMessageBoxCount();
  EXPECT_NE(ZRStartVideoCaptureEx(h_, 1, 4), 0);
  // The counter runs for the whole process, so only the difference from before the start counts.
  EXPECT_EQ(DvrMessageBoxCount(), boxes + 1);
  std::vector<uint8_t> f(352 * 288 * 2);
  EXPECT_EQ(ZRWriteYUVFrame(h_, f.data(), int(f.size())), 1) << "not started";
  EXPECT_EQ(ZRStopVideoCapture(h_), 1);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_TRUE(g_delivered.empty()) << "no packet without a codec";
  }
  EXPECT_EQ(ZRStartVideoCaptureEx(h_, 0, 4), 0) << "a later start with a working codec runs";
  EXPECT_EQ(ZRStopVideoCapture(h_), 0);
}

TEST_F(PipelineTest, ReadStreamDataPeeksAtThePacketBeingDelivered) {
  OpenAndStart(9108);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Set before the frame is written, so its packet is certain to be held in the callback and
    // stays the current one for the reads below.
    g_block = true;
  }
  DvrClockAdvance(40);
  const auto f = Picture(352, 288, 1);
  ASSERT_EQ(ZRWriteYUVFrame(h_, f.data(), int(f.size())), 0);
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_blocked_now; }));
  }
  // Read without the lock: the reader thread is parked in Collect, so nothing can add to the list.
  const std::vector<uint8_t> delivered = g_delivered[0].data;
  std::vector<uint8_t> buffer(200000);
  // length goes in as the buffer's capacity and comes back as the packet's size, or 0 on failure,
  // so it has to be set again before the next read.
  int length = 10;
  int type = -1;
  EXPECT_EQ(ZRReadStreamData(h_, buffer.data(), &length, &type), 1) << "too small";
  EXPECT_EQ(length, 0);
  length = int(buffer.size());
  ASSERT_EQ(ZRReadStreamData(h_, buffer.data(), &length, &type), 0);
  EXPECT_EQ(type, 0);
  ASSERT_EQ(size_t(length), delivered.size());
  EXPECT_EQ(std::memcmp(buffer.data(), delivered.data(), delivered.size()), 0);
  // It only peeks: the same packet again.
  length = int(buffer.size());
  EXPECT_EQ(ZRReadStreamData(h_, buffer.data(), &length, &type), 0);
  EXPECT_EQ(size_t(length), delivered.size());
  EXPECT_EQ(ZRReadStreamData(h_, nullptr, &length, &type), 1);
  EXPECT_EQ(ZRReadStreamData(h_, buffer.data(), nullptr, &type), 1);
}

TEST_F(PipelineTest, HostThatFallsBehindNeverGetsAFrameWithoutItsReference) {
  OpenAndStart(9109, 704, 576);
  ASSERT_TRUE(Frame(Picture(704, 576, 1)));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_block = true;
  }
  // The callback blocks on the next packet; the frames behind it fill the
  // ring until the encoder can write no more.
  std::vector<uint8_t> noisy(704 * 576 * 2);
  // A fixed seed gives the same noise every run. Noise compresses badly, so the packets are large
  // and fill the ring soon.
  uint32_t seed = 1;
  for (int n = 2; n <= 60; ++n) {
    for (auto& b : noisy) {
      seed = seed * 1103515245u + 12345u;
      b = uint8_t(seed >> 24) / 4 + 64;
    }
    DvrClockAdvance(40);
    // 2 means the input queue is full, so the write is tried again. The loop ends only because the
    // encoder goes on taking frames when the ring has no room, instead of waiting for the host.
    while (ZRWriteYUVFrame(h_, noisy.data(), int(noisy.size())) == 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Real time for the encoder to finish the frames still queued before the block is lifted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t before;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The packet held in the callback is already counted, so packets from this index on reach the
    // host after the block ends.
    before = g_delivered.size();
    g_block = false;
    g_cv.notify_all();
  }
  for (int n = 61; n <= 80; ++n) ASSERT_TRUE(Frame(Picture(704, 576, n)));
  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_GT(g_delivered.size(), before);
  // After the loss the first main frame the host sees is a key frame.
  bool seen_key = false;
  bool lost = false;
  for (size_t i = before; i < g_delivered.size(); ++i) {
    const Delivered& d = g_delivered[i];
    if (d.type == 0) seen_key = true;
    // Packets of 4 bytes are skipped frames with no picture data, so they need no reference and do
    // not count as an error.
    if (d.type == 0x01000000u && d.data.size() > 4 && !seen_key) lost = true;
  }
  EXPECT_TRUE(seen_key);
  EXPECT_FALSE(lost);
  // 1 + 59 + 20 = 80 frames were written; fewer main packets prove that the ring did overflow and
  // the checks above were put to use.
  EXPECT_LT(MainCountLocked(), 80u) << "the test meant frames to be lost";
}

TEST_F(PipelineTest, SubStreamThroughTheExports) {
  OpenAndStart(9110, 704, 576);
  EXPECT_EQ(ZRSetupSubChannelEx(h_, 1, 2, 12, 6, 160, 50), 0);
  for (int n = 1; n <= 8; ++n) ASSERT_TRUE(Frame(Picture(704, 576, n)));
  EXPECT_EQ(ZRSetupSubChannel(h_, 0), 0);
  // The lambda releases the lock before Frame takes it again. A moving frame's sub packet comes
  // before its main packet, so none is still on its way. Eight frames give 4 sub packets with
  // these settings.
  const size_t subs_before = [] {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t n = 0;
    for (const Delivered& d : g_delivered) n += (d.type == 0x10000000u || d.type == 0x11000000u);
    return n;
  }();
  EXPECT_EQ(subs_before, 4u);
  for (int n = 9; n <= 12; ++n) ASSERT_TRUE(Frame(Picture(704, 576, n)));
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t subs = 0;
  for (const Delivered& d : g_delivered) subs += (d.type == 0x10000000u || d.type == 0x11000000u);
  EXPECT_EQ(subs, subs_before) << "switched off";
}

// Takes g_mutex itself, so it must not be called with the lock held.
size_t SubPackets() {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t n = 0;
  for (const Delivered& d : g_delivered) n += (d.type == 0x10000000u || d.type == 0x11000000u);
  return n;
}

TEST_F(PipelineTest, SubStreamSetUpBeforeStartChangesNothing) {
  h_ = ZRChannelOpen(9113);
  ASSERT_NE(h_, nullptr);
  ASSERT_EQ(ZRRegisterStreamReadCallback(h_, &Collect), 0);
  // Both calls answer 0 on a channel that is not started, but the setting does not carry into the
  // start.
  EXPECT_EQ(ZRSetupSubChannelEx(h_, 1, 1, 25, 6, 160, 50), 0);
  EXPECT_EQ(ZRSetupSubChannel(h_, 1), 0);
  ASSERT_EQ(ZRStartVideoCaptureEx(h_, 0, 4), 0);
  for (int n = 1; n <= 4; ++n) ASSERT_TRUE(Frame(Picture(352, 288, n)));
  EXPECT_EQ(SubPackets(), 0u);
}

TEST_F(PipelineTest, SubStreamStaysOnAcrossARestart) {
  OpenAndStart(9114);
  ASSERT_EQ(ZRSetupSubChannelEx(h_, 1, 1, 25, 6, 160, 50), 0);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(Frame(Picture(352, 288, n)));
  EXPECT_EQ(SubPackets(), 3u);
  ASSERT_EQ(ZRStopVideoCapture(h_), 0);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Done after the stop, so no packet of the first run can land in the list for the second.
    g_delivered.clear();
  }
  ASSERT_EQ(ZRStartVideoCaptureEx(h_, 0, 4), 0);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(Frame(Picture(352, 288, n)));
  std::lock_guard<std::mutex> lock(g_mutex);
  std::vector<unsigned> subs;
  for (const Delivered& d : g_delivered) {
    if (d.type == 0x10000000u || d.type == 0x11000000u) subs.push_back(d.type);
  }
  // The second run has to open with a sub key frame, since the host cannot build on a reference
  // from before the stop.
  EXPECT_EQ(subs, (std::vector<unsigned>{0x10000000u, 0x11000000u, 0x11000000u}));
}

// Atomic because the test, the producer and the reader thread all use it.
std::atomic<ZRHANDLE> g_reentrant_handle{nullptr};
std::atomic<int> g_reentrant_calls{0};

// A host callback that calls back into the library, as the Recorder API's
// does through the network server's key-frame requests.
int __stdcall AskForKeyFrames(int, const void*, int, unsigned) {
  // Runs on the reader thread inside a delivery. A library that held a lock these calls need while
  // it ran the callback would deadlock here.
  ZRCaptureIFrame(g_reentrant_handle.load());
  ZRCaptureSubIFrame(g_reentrant_handle.load());
  g_reentrant_calls++;
  return 0;
}

TEST_F(PipelineTest, CloseWhileFramesArriveAndTheCallbackCallsIn) {
  h_ = ZRChannelOpen(9115);
  ASSERT_NE(h_, nullptr);
  // Set before the start, as the callback may run as soon as capture begins.
  g_reentrant_handle = h_;
  ASSERT_EQ(ZRRegisterStreamReadCallback(h_, &AskForKeyFrames), 0);
  ASSERT_EQ(ZRStartVideoCaptureEx(h_, 0, 4), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread producer([&] {
    const auto f = Picture(352, 288, 3);
    while (!stop) {
      DvrClockAdvance(40);
      // Counts only refusals; a full queue answers 2 and is left out.
      if (ZRWriteYUVFrame(g_reentrant_handle.load(), f.data(), int(f.size())) == 1) refused++;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < 500 && g_reentrant_calls.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(g_reentrant_calls.load(), 5);
  // Closes while the producer is still writing and the callback may be calling in, so the close
  // must neither hang nor leave the handle usable.
  EXPECT_EQ(ZRChannelClose(h_), 0);
  // Sampled after the close. The producer tries about every 2 ms, so the 50 ms pause leaves room
  // for further refusals.
  const int refused_at_close = refused.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  producer.join();
  EXPECT_GT(refused.load(), refused_at_close) << "frames for the closed handle are refused";
  EXPECT_EQ(ZRCaptureIFrame(h_), -1);
  h_ = nullptr;
}

TEST_F(PipelineTest, OverlayOnLargeAndSmallPictures) {
  dvr::OsdSettings osd;
  std::memset(&osd, 0, sizeof(osd));
  osd.dateShown = 1;
  osd.dateX = 80;
  osd.dateY = 10;
  osd.titleShown = 1;
  osd.titleX = 8;
  osd.titleY = 250;
  std::strcpy(osd.title, "Gate 3");
  // Each size gets its own id because OpenAndStart expects the registration to succeed, and a
  // callback stays registered on its channel.
  for (int size : {352, 704}) {
    const int w = size, hgt = size == 352 ? 288 : 576;
    OpenAndStart(size == 352 ? 9111 : 9112, w, hgt);
    EXPECT_EQ(ZRSetOsdLogoDisplayMode(h_, &osd), 0);
    EXPECT_EQ(ZRSetupSubChannelEx(h_, 1, 2, 12, 6, 160, 50), 0);
    for (int n = 1; n <= 6; ++n) ASSERT_TRUE(Frame(Picture(w, hgt, n)));
    // h_ holds one channel at a time, so each is closed before the next opens; clearing h_ keeps
    // TearDown from closing it again.
    ZRChannelClose(h_);
    h_ = nullptr;
  }
}

// Small pictures through the exports, random pictures at quantiser 1: each
// size ZRSetVidCapSize accepts starts, and every frame reaches the host as
// a main packet (the codec's worst frames fit the output buffer, and an
// empty block map below 8 pixels is never copied).
TEST_F(PipelineTest, SmallPicturesAtQuantiserOneReachTheHost) {
  // The fixed seed makes the random pictures the same on every run.
  std::mt19937 rng(16);
  const int sizes[][2] = {{2, 2}, {2, 8}, {6, 6}, {8, 8}, {16, 2}, {16, 16}, {30, 18}, {58, 52}, {176, 144}};
  int channel = 20;  // a channel of its own per size: a callback stays registered
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    ++channel;
    h_ = ZRChannelOpen(9100 + channel);
    ASSERT_NE(h_, nullptr);
    const int set = ZRSetVidCapSize(h_, w, h);
    // A size may be refused, but only with 1; the frames are then left out for that size.
    ASSERT_TRUE(set == 0 || set == 1);
    if (set == 0) {
      ASSERT_EQ(ZRSetDefaultQuant(h_, 1, 0, 0), 0);
      ASSERT_EQ(ZRRegisterStreamReadCallback(h_, &Collect), 0);
      ASSERT_EQ(ZRStartVideoCaptureEx(h_, 0, 4), 0);
      for (int n = 1; n <= 4; ++n) {
        std::vector<uint8_t> picture(size_t(w) * size_t(h) * 2);
        for (uint8_t& b : picture) b = uint8_t(rng());
        ASSERT_TRUE(Frame(picture)) << "frame " << n;
      }
      // Channels run from 21 to 29, so the 0 of an empty LastMain could not match.
      EXPECT_EQ(LastMain().channel, channel);
    }
    ASSERT_EQ(ZRChannelClose(h_), 0);
    h_ = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Cleared only after the close, so no late packet of this size is counted for the next one.
    g_delivered.clear();
  }
}

}  // namespace
}  // namespace encoril::test
