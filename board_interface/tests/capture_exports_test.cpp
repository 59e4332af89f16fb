// Capture through the exports with the library's own threads, on the
// simulated cards in manual timing: the test moves the cards field by field
// and, after each field, lets the library's threads finish what it started.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Corvak.h"
#include "platform/cardsim.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "sim_stage.h"

namespace corvak::test {
namespace {

// One video callback as the test thread later sees it. The picture is examined inside the
// callback; data is kept just to compare addresses between frames.
struct Seen {
  int channel, width, height, stream;
  const void* data;
  DvrCardSimStamp stamp;
  // stamp holds a card's mark only when this is true.
  bool stamped;
  bool black;
};

// The callbacks run on library threads while the test body runs on its own, so the recorded lists
// are shared under lock, and the tests mostly read them through VideoCount and Video.
class CaptureExports : public ::testing::Test {
 protected:
  // The cards and the fake clock are in place before Build starts the library, and the callbacks
  // are registered before any thread can deliver.
  void SetUp() override {
    FreshCardSet();
    DvrClockUseFake(TRUE);
    DvrClockSetTicks(70000);
    ZrRegisterVideoStreamCallback(&CaptureExports::OnVideo, this);
    ZrRegisterAudioStreamCallback(&CaptureExports::OnAudio, this);
  }
  void TearDown() override {
    // This goes first: it ends the library's threads while the fixture, the callbacks' user
    // pointer, still exists and the cards are still there.
    ZrUninitSDK();
    ZrRegisterVideoStreamCallback(nullptr, nullptr);
    ZrRegisterAudioStreamCallback(nullptr, nullptr);
    DvrClockUseFake(FALSE);
    DvrCardSimReset();
  }

  static int __stdcall OnVideo(int channel, void* data, int width, int height, int stream, void* user, DWORD,
                               DWORD) {
    auto* self = static_cast<CaptureExports*>(user);
    Seen s{channel, width, height, stream, data, {}, false, true};
    s.stamped = DvrCardSimReadStamp(data, DVR_SIM_PIXELS_YUYV, &s.stamp) != FALSE;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Looks at the first row only, four bytes per pixel pair: width 352 gives 704 bytes, 176
    // steps. The flag starts true, and one deviating group clears it for good.
    for (int i = 0; i < width * 2; i += 4) s.black &= p[i] == 0 && p[i + 1] == 128 && p[i + 3] == 128;
    int n;
    {
      std::lock_guard<std::mutex> guard(self->lock);
      self->video.push_back(s);
      // The count is taken under the lock, so n is this call's own position in the list even if
      // another thread appends right after.
      n = int(self->video.size());
    }
    // The sleep is outside the lock, so the test thread can still read the list while a callback
    // is held up.
    if (self->slow_callback_ms) {
      self->in_slow_callback = true;
      Sleep(DWORD(self->slow_callback_ms));
      self->slow_callback_done = true;
    }
    // Thrown after the frame was recorded, so a failing call still counts as delivered. With
    // throw_every 3, calls 3, 6, 9 and so on throw.
    if (self->throw_every && n % self->throw_every == 0) throw std::runtime_error("host callback failed");
    return 0;
  }
  static int __stdcall OnAudio(int channel, void* data, int length, void* user, DWORD, DWORD) {
    auto* self = static_cast<CaptureExports*>(user);
    std::lock_guard<std::mutex> guard(self->lock);
    self->audio_lengths.push_back(length);
    self->audio_channels.push_back(channel);
    (void)data;
    return 0;
  }

  size_t VideoCount() {
    std::lock_guard<std::mutex> guard(lock);
    return video.size();
  }
  // Returns a copy, so a test can walk the frames while callbacks go on appending.
  std::vector<Seen> Video() {
    std::lock_guard<std::mutex> guard(lock);
    return video;
  }

  // Builds the channels and waits until every channel sees its signal.
  int Build() {
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns int.
    EXPECT_EQ(ZrInitSDK(), 1);
    int n = ZrGetChannelCount();
    for (int i = 0; i < n; ++i) {
      ZR_HANDLE c = ZrChannelOpen(i);
      EXPECT_TRUE(WaitUntil([&] {
        // Cleared on each try, so an answer left from an earlier try cannot pass for a signal.
        int signal = 0;
        return ZrGetVideoPara(c, 0x1000, &signal) == 1 && signal == 1;
      }));
    }
    return n;
  }
  // Starts video on a channel and waits until its DMA runs.
  void Start(int channel, ZR_HANDLE device) {
    ASSERT_EQ(ZrStartVideoCapture(ZrChannelOpen(channel)), 1);
    // Bit 0 of 0x2A8 shows that the DMA runs. Without this wait, the first fields could pass
    // before the capture is on, and the frame counts of the tests would vary.
    ASSERT_TRUE(WaitUntil([&] {
      DWORD v = 0;
      return ZrGetDeviceRegDWORD(device, 0x2A8, &v) == 1 && (v & 1);
    }));
    WaitIdle();
  }
  // Moves the cards and the clock one field at a time; after each field the
  // library's threads take what came before the next.
  void Fields(int count, int chips = 1) {
    // Moves cards and clock by the same 20 ms, then sums the captures of chips 0 to chips - 1 and
    // waits until as many callbacks have come. The test thus never runs ahead of the threads, and
    // rates do not depend on the machine's speed.
    for (int i = 0; i < count; ++i) {
      DvrCardSimStep(20);
      DvrClockAdvance(20);
      uint32_t captures = 0;
      for (int c = 0; c < chips; ++c) {
        DvrCardSimChipStats st{};
        DvrCardSimGetChipStats(c, &st);
        captures += st.captures[0] + st.captures[1];
      }
      // A timeout does not fail the test here. It shows up as missing frames in the checks that
      // follow.
      WaitUntil([&] { return VideoCount() + dropped >= captures; }, 5000);
      WaitIdle();
    }
  }

  std::mutex lock;
  std::vector<Seen> video;
  std::vector<int> audio_lengths, audio_channels;
  int throw_every = 0;
  int slow_callback_ms = 0;
  // Captures that need not reach a callback. A large value makes the wait in Fields pass at once.
  size_t dropped = 0;
  // Atomic because a library thread sets them while the test thread polls them without the lock.
  std::atomic<bool> in_slow_callback{false}, slow_callback_done{false};
};

TEST_F(CaptureExports, PalFramesReachTheVideoCallbackAtTwentyFiveASecond) {
  DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  ASSERT_EQ(Build(), 1);
  Start(0, ZrGetDeviceHandle(0));
  Fields(50);
  std::vector<Seen> seen = Video();
  // 50 fields of 20 ms are one second, or 25 frames of two fields; one frame either way is allowed
  // for the start and the end.
  EXPECT_GE(seen.size(), 24u);
  EXPECT_LE(seen.size(), 26u);
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].channel, 0);
    EXPECT_EQ(seen[i].width, 352);
    EXPECT_EQ(seen[i].height, 288);
    EXPECT_EQ(seen[i].stream, 0);
    ASSERT_TRUE(seen[i].stamped);
    if (i == 0) continue;
    EXPECT_EQ(seen[i].stamp.sequence, seen[i - 1].stamp.sequence + 1);
    EXPECT_NE(seen[i].data, seen[i - 1].data);
  }
}

TEST_F(CaptureExports, ACallbackThatThrowsDoesNotStopDelivery) {
  DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  ASSERT_EQ(Build(), 1);
  // Set before the capture starts, so the calls are counted from the first frame. A frame lost
  // after a throw would show as a gap in the sequence numbers.
  throw_every = 3;
  Start(0, ZrGetDeviceHandle(0));
  Fields(40);
  std::vector<Seen> seen = Video();
  ASSERT_GE(seen.size(), 19u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].stamp.sequence, seen[i - 1].stamp.sequence + 1);
}

TEST_F(CaptureExports, AfterStopAtMostOneMoreCallback) {
  DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  ASSERT_EQ(Build(), 1);
  Start(0, ZrGetDeviceHandle(0));
  Fields(10);
  // The cards keep producing on a second thread, so the stop call meets a capture in full progress
  // instead of cards at rest.
  std::thread cards([] {
    for (int i = 0; i < 20; ++i) DvrCardSimStep(20);
  });
  ASSERT_EQ(ZrStopVideoCapture(ZrChannelOpen(0)), 1);
  size_t at_stop = VideoCount();
  cards.join();
  dropped = 1000;  // the fields below await no frame
  Fields(20);
  // One frame may have been under way when the stop returned. A capture still running would have
  // added about ten in these 20 fields.
  EXPECT_LE(VideoCount(), at_stop + 1);
}

TEST_F(CaptureExports, UninitDuringALongCallbackWaitsForItAndUnlocksEveryRegion) {
  DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  ASSERT_EQ(Build(), 1);
  Start(0, ZrGetDeviceHandle(0));
  slow_callback_ms = 500;
  // Steps the cards directly, since Fields would wait for callbacks that are being held up. Four
  // fields hold at least one whole frame.
  for (int i = 0; i < 4; ++i) DvrCardSimStep(20);
  ASSERT_TRUE(WaitUntil([&] { return in_slow_callback.load(); }));
  ZrUninitSDK();
  // The flag is set after the 500 ms sleep, so it is true here only if the call above waited for
  // the callback to get past it.
  EXPECT_TRUE(slow_callback_done.load());
  DvrCardSimCounts c = Counts();
  EXPECT_EQ(c.dmaRegions, 0);
  EXPECT_EQ(c.lockedRegions, 0);
  EXPECT_EQ(c.streamBlocks, 0);
  EXPECT_EQ(c.streamEvents, 0);
  EXPECT_EQ(c.irqPrograms, 0);
  EXPECT_EQ(c.deviceHandles, 0);
  // And the library comes up again on the same cards.
  slow_callback_ms = 0;
  EXPECT_EQ(ZrInitSDK(), 1);
  EXPECT_EQ(ZrGetChannelCount(), 1);
}

TEST_F(CaptureExports, EightChannelsOnTwoBoardsEachDeliverFullRate) {
  for (int b = 0; b < 2; ++b) {
    int board = DvrCardSimAddBoard(b + 1);
    for (int c = 0; c < 4; ++c) DvrCardSimAddChip(board, 0x7134, 2 + b, c, 0);
  }
  ASSERT_EQ(Build(), 8);
  // Channel i is paired with device i, as each chip gives one channel.
  for (int i = 0; i < 8; ++i) Start(i, ZrGetDeviceHandle(i));
  video.clear();
  // The second argument must cover all eight chips; with the default of 1, the wait would follow
  // chip 0 alone.
  Fields(100, 8);
  std::vector<Seen> seen = Video();
  for (int channel = 0; channel < 8; ++channel) {
    SCOPED_TRACE(channel);
    std::vector<uint32_t> sequences;
    // Callbacks of different channels interleave, so continuity can be judged only within one
    // channel's own numbers.
    for (const Seen& s : seen)
      if (s.channel == channel) sequences.push_back(s.stamp.sequence);
    EXPECT_GE(sequences.size(), 49u);
    EXPECT_LE(sequences.size(), 51u);
    for (size_t i = 1; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], sequences[i - 1] + 1) << "no gap";
  }
}

TEST_F(CaptureExports, WithoutSignalTheAssistThreadSendsBlackFramesUntilItReturns) {
  DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  ASSERT_EQ(Build(), 1);
  ZR_HANDLE device = ZrGetDeviceHandle(0);
  Start(0, device);
  Fields(10);
  DvrCardSimSetSignal(0, 0, FALSE);
  DvrCardSimStep(20);
  ASSERT_TRUE(WaitUntil([&] {
    DWORD v = 1;
    return ZrGetDeviceRegDWORD(device, 0x2A8, &v) == 1 && !(v & 1);
  })) << "DMA off once the loss is reported";
  auto blacks = [&] {
    size_t n = 0;
    // A black frame counts only without a stamp, which tells the library's substitute from a
    // picture taken by a card.
    for (const Seen& s : Video()) n += s.black && !s.stamped;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return blacks() >= 3; }));
  for (const Seen& s : Video()) {
    if (!s.black) continue;
    EXPECT_EQ(s.width, 352);
    EXPECT_EQ(s.height, 288);
    EXPECT_EQ(s.channel, 0);
  }
  DvrCardSimSetSignal(0, 0, TRUE);
  // Frames from this index on came after the signal's return, so earlier live frames cannot
  // satisfy the loop.
  size_t before = VideoCount();
  bool live = false;
  // At most 2000 rounds with 5 ms of real sleep each, so about ten seconds before the test gives
  // up.
  for (int i = 0; i < 2000 && !live; ++i) {
    DvrCardSimStep(20);
    usleep(5000);  // the signal check runs on the assist thread's own cycle
    std::vector<Seen> seen = Video();
    for (size_t k = before; k < seen.size(); ++k) live |= seen[k].stamped;
  }
  EXPECT_TRUE(live) << "live frames again";
}

TEST_F(CaptureExports, AudioBlocksReachTheAudioCallback) {
  DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  ASSERT_EQ(Build(), 1);
  ZR_HANDLE channel = ZrChannelOpen(0);
  ASSERT_EQ(ZrStartAudioCapture(channel), 1);
  ASSERT_TRUE(WaitUntil([&] {
    DWORD v = 0;
    return ZrGetDeviceRegDWORD(ZrGetDeviceHandle(0), 0x2A8, &v) == 1 && (v & 0x40);
  }));
  // 8080 bytes at 128000 bytes a second: one block every 63 ms, so at most
  // one a field. The audio queue wakes nobody: the callback thread's period
  // takes each block before the next field.
  auto audio_seen = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return audio_lengths.size();
  };
  for (int i = 0; i < 40; ++i) {
    DvrCardSimStep(20);
    DvrCardSimChipStats st{};
    DvrCardSimGetChipStats(0, &st);
    ASSERT_TRUE(WaitUntil([&] { return audio_seen() >= st.audioBlocks; }, 5000)) << st.audioBlocks;
  }
  // 40 fields are 800 ms; at about 63 ms a block, that makes 12 whole blocks, so 10 leaves room
  // for a late start.
  ASSERT_GE(audio_seen(), 10u);
  // Taken only after the last audio_seen call, which locks the same non-recursive mutex itself.
  std::lock_guard<std::mutex> guard(lock);
  for (size_t i = 0; i < audio_lengths.size(); ++i) {
    EXPECT_EQ(audio_lengths[i], 8080);
    EXPECT_EQ(audio_channels[i], 0);
  }
  // Longer blocks than those allocated are refused now.
  EXPECT_EQ(ZrSetAudioPara(nullptr, 0x1000, 8193), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrSetAudioPara(nullptr, 0x1000, 8000), 1);
  // Puts back the length the checks above expect, so a later test in this process does not start
  // with 8000.
  ZrSetAudioPara(nullptr, 0x1000, 8080);
}

}  // namespace
}  // namespace corvak::test
