// Capture on the simulated cards with the library's own parts driven by hand
// on the test thread: one source-thread pass and one callback drain after
// every field, one assist visit every ten fields (200 ms), and the platform
// clock moved with the fields. So frames, re-arms, stalls and black frames
// happen at exactly the fields they are due.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel.h"
#include "params.h"
#include "platform/cardsim.h"
#include "platform/clock.h"
#include "registry.h"
#include "saa713x_device.h"
#include "sdk.h"
#include "sim_stage.h"
#include "sources.h"
#include "status_block.h"
#include "sub_device.h"
#include "video_para_ids.h"
#include "worker_threads.h"

namespace corvak::test {
namespace {

// One delivered frame. The field order matters, because OnVideo fills the struct with a positional
// initializer.
struct Frame {
  int channel, width, height, stream;
  // In units of 100 ns: 400000 is 40 ms.
  uint64_t time;
  const uint8_t* data;
  bool stamped;
  DvrCardSimStamp stamp;
  bool black;
};

// Everything here runs on the test thread, callbacks included, so the frame list needs no lock and
// its exact length after a given field can be checked.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCardSet();
    DvrClockUseFake(TRUE);
    DvrClockSetTicks(50000);
    TheRegistry().video_callback.Set({&Capture::OnVideo, this});
  }
  void TearDown() override {
    UninitSdk();
    TheRegistry().video_callback.Set({});
    // The registry outlives the fixture, and one test switches to type 3; without this, the next
    // test would build its buffers that way.
    TheRegistry().SetBufferType(2);
    DvrClockUseFake(FALSE);
    DvrCardSimReset();
  }

  static int __stdcall OnVideo(int channel, void* data, int width, int height, int stream, void* user, DWORD low,
                               DWORD high) {
    auto* self = static_cast<Capture*>(user);
    // The time arrives as two 32-bit halves. The high one is widened before the shift, since a
    // 32-bit value cannot be shifted by 32.
    Frame f{channel, width, height, stream, uint64_t(high) << 32 | low, static_cast<uint8_t*>(data), false, {}, true};
    f.stamped = DvrCardSimReadStamp(data, DVR_SIM_PIXELS_YUYV, &f.stamp) != FALSE;
    const uint8_t* p = f.data;
    for (int i = 0; i < width * 2; i += 4) f.black &= p[i] == 0 && p[i + 1] == 128 && p[i + 2] == 0 && p[i + 3] == 128;
    self->frames.push_back(f);
    return 0;
  }

  // chips SAA7134s on one board; the sources and channels are built.
  void Build(int chips = 1, bool field2 = false) {
    int board = DvrCardSimAddBoard(1);
    for (int i = 0; i < chips; ++i) DvrCardSimAddChip(board, 0x7134, 2, i, 0);
    ASSERT_EQ(InitSdk(), 1);
    Registry& r = TheRegistry();
    // Must come before CreateSources, where the flag decides that a Field2VideoSource is built.
    if (field2) r.video_sub_devices[0]->info.field2 = 1;
    for (Saa713xDevice* d : r.devices) ASSERT_EQ(d->CreateSources(), 1);
    ASSERT_EQ(MakeSubstituteFrame(&substitute), 1);
  }

  void Poll() {
    // The drain comes last, so a frame finished in this pass reaches the callback in the same
    // field.
    PollSources(TheRegistry().video_sources);
    PollSources(TheRegistry().audio_sources);
    DeliverQueuedFrames();
  }
  void Assist() {
    // The visit may queue black frames; draining right after delivers them now instead of at the
    // next poll.
    for (SourceBase* s : TheRegistry().video_sources) AssistVisit(s, timeGetTime(), substitute);
    DeliverQueuedFrames();
  }
  // One field of time for the cards, the clock and the library.
  void Field(int count = 1) {
    // The order is card, clock, library: the pass sees the field just finished at its own time.
    // The counter runs on across calls, so after Field(6), a second Field(6) has its assist visit
    // at the fourth field.
    for (int i = 0; i < count; ++i) {
      DvrCardSimStep(20);
      if (clock_moves) DvrClockAdvance(20);
      Poll();
      if (++fields % 10 == 0) Assist();
    }
  }
  // Assist visits until the first channel's signal is seen (two readings).
  void SignalUp() {
    // One visit more than the two readings needed. The clock stands still meanwhile, and no field
    // is counted.
    for (int i = 0; i < 3; ++i) Assist();
    ASSERT_EQ(Video(0)->GetBlock()[kSignal], 1);
  }
  // i is the position in the registry, not the channel's id, so it stays valid after SetId.
  CaptureChannel* Channel(int i) { return TheRegistry().channels[size_t(i)]; }
  VideoParams* Video(int i) { return Channel(i)->Video(); }
  // streams is a bit mask: 1 is the main stream, 3 both. The edited copy of the block is applied
  // before the video state is set, and the closing Poll lets the source pass act on it, so the DMA
  // runs on return.
  void StartCapture(int i, int32_t streams = 1) {
    VideoBlock b = Video(i)->GetBlock();
    b[kStreamControl] = streams;
    Video(i)->Apply(b.data(), 0x400, 0);
    ASSERT_EQ(Channel(i)->SetStateBits(kStateVideo, true), 1);
    Poll();
  }
  RegisterWindow& Window(int chip) { return TheRegistry().devices[size_t(chip)]->Window(0); }
  bool DmaOn(int chip) { return Window(chip).ReadDword(0x2A8) & 1; }
  int Set(int channel, int id, int value) { return SetVideoPara(Channel(channel), id, value); }

  FrameBuffer substitute;
  std::vector<Frame> frames;
  int fields = 0;
  bool clock_moves = true;
};

TEST_F(Capture, FullRatePalGivesTwentyFiveFramesASecondInAlternatingBuffers) {
  Build();
  SignalUp();
  StartCapture(0);
  ASSERT_TRUE(DmaOn(0));
  Field(50);
  // Exactly 25, with no tolerance: 50 fields are stepped by hand and each pair gives a frame.
  ASSERT_EQ(frames.size(), 25u);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const Frame& f = frames[i];
    EXPECT_EQ(f.channel, 0);
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
    EXPECT_EQ(f.stream, 0);
    ASSERT_TRUE(f.stamped);
    EXPECT_EQ(f.stamp.input, 0u);
    if (i == 0) continue;
    EXPECT_EQ(f.stamp.sequence, frames[i - 1].stamp.sequence + 1);
    EXPECT_NE(f.data, frames[i - 1].data) << "the two buffers take turns";
    EXPECT_EQ(f.time - frames[i - 1].time, 400000u) << "40 ms apart";
  }
  if (frames.size() > 2) {
    // With neighbours differing, equal addresses for frames 0 and 2 show that just two buffers
    // alternate.
    EXPECT_EQ(frames[0].data, frames[2].data);
  }
}

TEST_F(Capture, ANegativeChannelIdStillSelectsFramesOfTheCycle) {
  Build();
  // A remainder of a negative number is negative in C++ (-7 % 25 is -7), so an id below zero is
  // the case in which a choice by position in the cycle could miss every frame.
  Channel(0)->SetId(-7);
  ASSERT_EQ(Set(0, 0x2002, 5), 1);
  SignalUp();
  StartCapture(0);
  Field(100);
  // Five of every 25 frames, spread: ten in two seconds, give or take the
  // first, which is taken as programmed.
  EXPECT_GE(frames.size(), 10u);
  EXPECT_LE(frames.size(), 12u);
  for (const Frame& f : frames) EXPECT_EQ(f.channel, -7);
}

// Frame words the register program wrote into 0x41 at the interrupts.
std::vector<int> FrameWords(int chip) {
  std::vector<int> words;
  // Only the low byte of each write is kept, as the frame words compared by the caller are byte
  // values.
  for (const DvrCardSimRegWrite& w : WriteLog(chip))
    if (w.source == 2 && w.offset == 0x41) words.push_back(int(w.value & 0xFF));
  return words;
}

TEST_F(Capture, RateOneLetsTheChipSkipToOneFrameASecond) {
  Build();
  ASSERT_EQ(Set(0, 0x2002, 1), 1);
  SignalUp();
  StartCapture(0);
  // Cleared after the start, so the log holds just what the interrupts write from here on.
  DvrCardSimClearLogs(0);
  // 500 fields are ten seconds, enough for eight frames even with the irregular first ones.
  Field(500);
  std::vector<int> words = FrameWords(0);
  ASSERT_GE(words.size(), 5u);
  EXPECT_EQ(words[0], 1) << "as programmed from scratch";
  EXPECT_EQ(words[1], 185) << "the first re-arm finds the counter at 1";
  for (size_t i = 2; i < words.size(); ++i) EXPECT_EQ(words[i], 193) << i;
  // After the first two, one frame a second: the chip skipped the others.
  ASSERT_GE(frames.size(), 8u);
  // Starts at 3, so the first distance checked is from frame 2 to frame 3; 10000000 units of 100
  // ns are one second.
  for (size_t i = 3; i < frames.size(); ++i) EXPECT_EQ(frames[i].time - frames[i - 1].time, 10000000u) << i;
  DvrCardSimChipStats st{};
  DvrCardSimGetChipStats(0, &st);
  // Equality shows where the rate is made: if software thinned the frames, the chip would have
  // captured more than were delivered.
  EXPECT_EQ(st.captures[0], frames.size()) << "every capture delivered, none dropped by the software";
}

TEST_F(Capture, WidthsGiveTheirPrescalerAndIncrement) {
  struct Case {
    // The values fit a line of 704 pixels: the prescaler is 704 / width rounded down, and the
    // increment scales the rest, 1024 meaning one to one. For 320, 704 / 320 gives 2, leaving 352
    // pixels, and 352 * 1024 / 320 is 1126.
    int width, prescale, increment;
  } cases[] = {{704, 1, 1024}, {352, 2, 1024}, {320, 2, 1126}, {176, 4, 1024}};
  Build();
  SignalUp();
  StartCapture(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ASSERT_EQ(Set(0, 0x2003, c.width), 1);
    size_t before = frames.size();
    // Six fields are three frames, so a frame begun with the old width can finish before the last
    // one is checked.
    Field(6);
    ASSERT_GT(frames.size(), before);
    EXPECT_EQ(frames.back().width, c.width);
    EXPECT_EQ(Window(0).ReadByte(0x60), c.prescale);
    EXPECT_EQ(Window(0).ReadWord(0x6C), c.increment);
    EXPECT_EQ(Window(0).ReadWord(0x5C), c.width);
    EXPECT_EQ(Window(0).ReadWord(0x70), 1024) << "one field of 288 lines";
  }
}

TEST_F(Capture, StandardRowsAndPictureControls) {
  struct Row {
    int code;
    uint8_t timing, sync, chroma2, gate, luma, chroma1, gain;
  } rows[] = {
      {2, 4, 56 | 0x80, 6, 26, 64, 1, 42},
      {1, 1, 89 | 0x80, 14, 24, 64, 137, 42},
      // A code of no row: the PAL row set for automatic detection.
      {3, 4, 56 | 0x80, 6, 26, 64, 1, 42 | 0x80},
  };
  Build();
  SignalUp();
  StartCapture(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    ASSERT_EQ(Set(0, 0x2000, row.code), 1);
    Field(6);
    RegisterWindow& w = Window(0);
    EXPECT_EQ(w.ReadByte(0x000), row.timing);
    EXPECT_EQ(w.ReadByte(0x108), row.sync);
    EXPECT_EQ(w.ReadByte(0x110), row.chroma2);
    EXPECT_EQ(w.ReadByte(0x117), row.gate);
    // Masked because the low four bits of 0x109 belong to the aperture, which control 4 changes
    // further down.
    EXPECT_EQ(w.ReadByte(0x109) & 0xF0, row.luma);
    EXPECT_EQ(w.ReadByte(0x10E), row.chroma1);
    EXPECT_EQ(w.ReadByte(0x10F), row.gain);
  }
  // 128 is the middle of this control and gives 0 in the register; 255 gives 127, so the register
  // holds the value less 128.
  ASSERT_EQ(Set(0, 3, 128), 1);
  // The full value of 255 ends up as 15, the most that four bits hold.
  ASSERT_EQ(Set(0, 4, 255), 1);
  Field(6);
  EXPECT_EQ(Window(0).ReadByte(0x10D), 0);
  EXPECT_EQ(Window(0).ReadByte(0x109), 0x40 | 15) << "aperture in the low bits, luma kept";
  ASSERT_EQ(Set(0, 3, 255), 1);
  Field(6);
  EXPECT_EQ(Window(0).ReadByte(0x10D), 127);
}

TEST_F(Capture, AnErrorWithADoneBitLosesThatFrameOnly) {
  Build();
  SignalUp();
  StartCapture(0);
  Field(10);
  SourceBase* source = TheRegistry().video_sources[0];
  // The next interrupt carries done and an error bit together: 0x1001.
  int guard = 0;
  // Steps cards and clock without polling, so the interrupt's status stays unread for the test to
  // alter. fields is counted by hand to keep the assist visits on their cycle.
  while (source->Status().Get(kStatusEvent) == 0 && guard++ < 4) {
    DvrCardSimStep(20);
    DvrClockAdvance(20);
    ++fields;
  }
  ASSERT_NE(source->Status().Get(kStatusEvent), 0u);
  // The error bit is added to the bits already there, so done stays set and the pass has to choose
  // between the two.
  source->Status().Put(kStatusBits, source->Status().Get(kStatusBits) | 0x1000);
  size_t before = frames.size();
  Poll();
  EXPECT_EQ(frames.size(), before) << "no frame from an error interrupt";
  EXPECT_TRUE(DmaOn(0)) << "restarted in the same pass";
  Field(4);
  ASSERT_GT(frames.size(), before) << "capture back within two frames";
  // A step of 2 means that exactly one capture is missing, the one whose interrupt carried the
  // error.
  EXPECT_EQ(frames[before].stamp.sequence, frames[before - 1].stamp.sequence + 2) << "a gap of one";
  Field(4);
  for (size_t i = before + 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].stamp.sequence, frames[i - 1].stamp.sequence + 1);
}

TEST_F(Capture, LostSignalStopsDmaAndBlackFramesFollowAtFiveASecond) {
  Build();
  SignalUp();
  StartCapture(0);
  Field(20);
  ASSERT_FALSE(frames.empty());
  DvrCardSimSetSignal(0, 0, FALSE);
  Field(1);
  ASSERT_EQ(Window(0).ReadByte(0x11E), 0x40);
  int off_after = -1;
  // Counts the fields until the DMA stops: 70 fields of 20 ms are the 1.4 s allowed.
  for (int f = 1; f <= 200 && off_after < 0; ++f) {
    Field(1);
    if (!DmaOn(0)) off_after = f;
  }
  ASSERT_GT(off_after, 0);
  EXPECT_LE(off_after, 70) << "DMA off within 1.4 s";
  // Once the loss is reported the source waits for the signal, and the
  // channel gets black frames.
  frames.clear();
  Field(150);
  ASSERT_FALSE(frames.empty());
  size_t first_black = 0;
  while (first_black < frames.size() && !frames[first_black].black) ++first_black;
  ASSERT_LT(first_black, frames.size());
  frames.erase(frames.begin(), frames.begin() + long(first_black));
  frames.clear();
  // 250 fields are five seconds, so five a second makes 25 black frames, with five either way
  // allowed.
  Field(250);
  EXPECT_GE(frames.size(), 20u);
  EXPECT_LE(frames.size(), 30u);
  for (const Frame& f : frames) {
    EXPECT_TRUE(f.black);
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
  }
  EXPECT_FALSE(DmaOn(0));
  DvrCardSimSetSignal(0, 0, TRUE);
  int live_after = -1;
  for (int f = 1; f <= 100 && live_after < 0; ++f) {
    // Emptied before each field, so a stamped frame found below was delivered in field f itself.
    frames.clear();
    Field(1);
    for (const Frame& fr : frames)
      if (fr.stamped) live_after = f;
  }
  ASSERT_GT(live_after, 0);
  EXPECT_LE(live_after, 30) << "live frames within 0.6 s";
}

TEST_F(Capture, AStallIsARequestTheSourceThreadCarriesOut) {
  Build();
  SignalUp();
  StartCapture(0);
  Field(20);
  SourceBase* source = TheRegistry().video_sources[0];
  // Nothing captured for a second: the cards stand still, the clock moves.
  DvrClockAdvance(1000);
  // Cleared here so that the log read below holds only the writes of the restart.
  DvrCardSimClearLogs(0);
  Assist();
  // The visit leaves nothing but a request; the next pass over the sources takes it and resets it
  // to 0.
  EXPECT_EQ(source->RequestedState(), kRestartRequested);
  EXPECT_TRUE(DmaOn(0)) << "the assist thread stops nothing itself";
  PollSources(TheRegistry().video_sources);
  EXPECT_EQ(source->RequestedState(), 0);
  // Bit 0 of each write to 0x2A8, in order. A first value of 0 and a last of 1 prove a real stop
  // and start, which the register's final state alone would not show.
  std::vector<uint32_t> dma;
  for (const DvrCardSimRegWrite& w : WriteLog(0))
    if (w.offset == 0x2A8 && w.source == 0) dma.push_back(w.value & 1);
  ASSERT_GE(dma.size(), 2u);
  EXPECT_EQ(dma.front(), 0u) << "stopped";
  EXPECT_EQ(dma.back(), 1u) << "and started again";
  size_t before = frames.size();
  Field(4);
  EXPECT_GT(frames.size(), before);
}

TEST_F(Capture, FieldTwoSourceDeliversBothStreams) {
  Build(1, true);
  // Checks that the flag set in Build really led to the two-stream source; with another class, the
  // rest would test the wrong thing.
  ASSERT_NE(dynamic_cast<Field2VideoSource*>(TheRegistry().video_sources[0]), nullptr);
  ASSERT_EQ(Set(0, 0x3002, 176), 1);
  ASSERT_EQ(Set(0, 0x3003, 144), 1);
  SignalUp();
  StartCapture(0, 3);
  Field(100);
  int main = 0, second = 0;
  for (const Frame& f : frames) {
    if (f.stream == 0) {
      ++main;
      EXPECT_EQ(f.width, 352);
      EXPECT_EQ(f.height, 288);
      // The stamp's task ties each stream to the chip task that captured it, so swapped streams
      // would fail even if their sizes were right.
      EXPECT_EQ(f.stamp.task, 0u);
    } else {
      ++second;
      EXPECT_EQ(f.width, 176);
      EXPECT_EQ(f.height, 144);
      EXPECT_EQ(f.stamp.task, 1u);
    }
  }
  // 100 fields are two seconds, or about 50 frames per stream; 45 leaves room for the start.
  EXPECT_GE(main, 45);
  EXPECT_GE(second, 45);
  // Field-2 off clears both tasks' transfer enables.
  TheRegistry().video_sources[0]->EnableDma(false);
  // 0x33 covers bits 0, 1, 4 and 5.
  EXPECT_EQ(Window(0).ReadDword(0x2A8) & 0x33u, 0u);
}

// The schedule's clock is process-wide: this is the one test that uses it.
TEST_F(Capture, FieldScheduledFramesAreDroppedOnlyWhileTheScheduleSettles) {
  Build();
  ASSERT_EQ(Set(0, 0x1003, 1), 1);
  SignalUp();
  StartCapture(0);
  Field(100);
  DvrCardSimChipStats st{};
  DvrCardSimGetChipStats(0, &st);
  // The chip has captured all 50 frames, so what is missing below was dropped by the library: 50
  // less 15 leaves 35, give or take two.
  ASSERT_EQ(st.captures[0], 50u);
  // Three schedules of 100, 200 and 300 ms drop what comes: 600 ms, 15 frames.
  EXPECT_GE(frames.size(), 33u);
  EXPECT_LE(frames.size(), 37u);
  // No gap between delivered frames means that the drops all lie before the first one; a later
  // drop would break the sequence.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].stamp.sequence, frames[i - 1].stamp.sequence + 1);
  int phase = dynamic_cast<VideoCaptureSource*>(TheRegistry().video_sources[0])->Phase();
  EXPECT_GE(phase, 0);
  EXPECT_LE(phase, 400);
}

TEST_F(Capture, BufferTypeThreeLendsThePairToTheFirstChannelAsking) {
  // Set before Build, because the buffers are made while the library is being built.
  TheRegistry().SetBufferType(3);
  Build(2);
  // The first channel to ask for 576 lines gets the pair. From then on, the request is refused to
  // the other channel and to the holder alike.
  EXPECT_EQ(Set(0, 0x2004, 576), 1);
  EXPECT_EQ(Set(1, 0x2004, 576), 0);
  EXPECT_EQ(LastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(Set(0, 0x2004, 576), 0) << "also the holder itself";
  ASSERT_EQ(Set(0, 0x2003, 704), 1);
  SignalUp();
  StartCapture(0);
  Field(8);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().height, 576);
  EXPECT_EQ(frames.back().width, 704);
  ASSERT_TRUE(frames.back().stamped);
  DvrCardSimStamp odd{};
  // 1408 is one row of 704 pixels at two bytes each, so this reads the second line, which must
  // come from the other field.
  EXPECT_TRUE(DvrCardSimReadStamp(frames.back().data + 1408, DVR_SIM_PIXELS_YUYV, &odd));
  EXPECT_EQ(odd.field, 1u) << "two fields, interlaced into the borrowed buffer";
  SourceBase* source = TheRegistry().video_sources[0];
  // 0xD8000 is 884736 bytes, enough for the 704 * 576 * 2 = 811008 bytes of this frame.
  EXPECT_EQ(source->Buffers()[0]->region.size, 0xD8000u);
}

}  // namespace
}  // namespace corvak::test
