// The encoder thread with the real codecs, frame by frame on the fake clock:
// key schedule, pacing and the late counter, static scenes and skip
// packets, key frames on request, motion reports and the sub stream.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "encoder_harness.h"
#include "mpeg4_check.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/vcm.h"

namespace encoril::test {
namespace {

// Returns the 1-based numbers of the frames that came out as key frames, which is type 0x00. Only
// the last packet of each feed is looked at: for an encoded frame a sub stream packet precedes the
// main one, so the main packet stands at the back.
std::vector<uint32_t> KeyFrameNumbers(EncoderHarness& h, int frames, uint32_t gap_ms, int width = 352,
                                      int height = 288) {
  std::vector<uint32_t> keys;
  for (int n = 1; n <= frames; ++n) {
    const auto packets = h.Feed(MovingFrame(width, height, n), gap_ms);
    EXPECT_FALSE(packets.empty()) << "frame " << n << " frames " << h.encoder().stats().frames << " enc " << h.encoder().stats().encoded << " fail " << h.encoder().stats().encode_failures << " running " << h.encoder().running();
    // The expectation above does not stop the loop. Without this break, back() would be called on
    // an empty vector.
    if (packets.empty()) break;
    if (packets.back().type == 0x00) keys.push_back(uint32_t(n));
  }
  return keys;
}

// A channel fed `frames` moving frames `gap_ms` apart: where its key frames
// fell and what the load governor made of the pace.
struct KeyRun {
  std::vector<uint32_t> keys;
  // Stays -1 if the channel never starts, so a test that expects a count of 0 cannot pass on a run
  // that did not happen.
  int late_counter = -1;
  bool overloaded = false;
};

// Runs one fresh channel through the whole schedule. The governor is read once, after the last
// frame, and copied into the result because the harness and its encoder are gone when this
// returns.
KeyRun RunKeySchedule(int key_interval, int frame_rate, int frames, uint32_t gap_ms) {
  HarnessOptions o;
  o.settings.key_interval = key_interval;
  o.settings.frame_rate = frame_rate;
  EncoderHarness h(o);
  KeyRun run;
  // ADD_FAILURE with a return takes the place of ASSERT_TRUE, which googletest allows only in
  // functions that return void.
  if (!h.Start()) {
    ADD_FAILURE() << "the channel did not start";
    return run;
  }
  run.keys = KeyFrameNumbers(h, frames, gap_ms);
  run.late_counter = h.encoder().governor().late_counter();
  run.overloaded = h.encoder().governor().overloaded();
  return run;
}

// A gap of 40 ms is exactly 1000 / 25, so no frame is late and the configured interval alone
// decides: 1, 1 + 25 and 1 + 50. The run of 55 frames is just long enough to show the third key.
TEST(EncoderThread, KeyFramesFollowTheKeyInterval) {
  const KeyRun run = RunKeySchedule(25, 25, 55, 40);
  EXPECT_EQ(run.keys, (std::vector<uint32_t>{1, 26, 51}));
  EXPECT_EQ(run.late_counter, 0);
  EXPECT_FALSE(run.overloaded);
}

TEST(EncoderThread, OverloadedChannelKeysEveryTwentyFrames) {
  // Every frame 200 ms after the last: late from the second frame on, so the
  // late counter reaches 5 at frame 6 and the channel is overloaded.
  const KeyRun run = RunKeySchedule(25, 25, 45, 200);
  // The interval set is 25, yet the keys lie 20 apart. The switch at frame 6 still gives 21
  // because the distance is counted from the key at frame 1.
  EXPECT_EQ(run.keys, (std::vector<uint32_t>{1, 21, 41}));
  // 5 is also the reading after all 45 frames: the counter does not go on growing with each
  // further late frame.
  EXPECT_EQ(run.late_counter, 5);
  EXPECT_TRUE(run.overloaded);
}

// Interval 0 at 10 frames a second gives 4 * 10 = 40, so the second key falls on frame 41. The gap
// of 100 ms matches the rate, which keeps the channel out of the overloaded schedule with its keys
// every 20 frames.
TEST(EncoderThread, KeyIntervalZeroMeansFourTimesTheFrameRate) {
  EXPECT_EQ(RunKeySchedule(0, 10, 45, 100).keys, (std::vector<uint32_t>{1, 41}));
}

// At 5 frames a second a frame is due every 200 ms, so a gap of 500 ms is more than two frame
// times. At 25 frames a second such lateness would count; here the counter has to stay 0 after
// each frame.
TEST(EncoderThread, SlowFrameRateNeitherSleepsNorCountsLateFrames) {
  HarnessOptions o;
  o.settings.frame_rate = 5;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  const DWORD before = timeGetTime();
  for (int n = 1; n <= 8; ++n) {
    ASSERT_FALSE(h.Feed(MovingFrame(352, 288, n), 500).empty());
    EXPECT_EQ(h.encoder().governor().late_counter(), 0);
  }
  // Only the harness moved the clock: the pacing never slept.
  EXPECT_EQ(timeGetTime() - before, 8u * 500u);
}

// The pacer's sleep is replaced by a step of the fake clock, so the time it waits can be read from
// timeGetTime(). With 40 ms a frame and 10 ms of allowance each early frame waits 30 ms, and
// frames 2 to 6 add up to 150 ms.
TEST(EncoderThread, EarlyFramesArePacedToTheFrameRate) {
  HarnessOptions o;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  ASSERT_FALSE(h.Feed(MovingFrame(352, 288, 1), 40).empty());
  const DWORD before = timeGetTime();
  // Frames queued back to back: each waits until 10 ms before its time.
  for (int n = 2; n <= 6; ++n) ASSERT_FALSE(h.Feed(MovingFrame(352, 288, n), 0).empty());
  EXPECT_EQ(timeGetTime() - before, 5u * 30u);
}

// The skip pattern of a long still scene.
std::vector<bool> SkipPattern(int total_channels, int frames, bool sub_on, int channel = 0,
                              std::vector<std::vector<Packet>>* all = nullptr) {
  HarnessOptions o;
  o.channel = channel;
  o.total_channels = total_channels;
  // Longer than any run made here, so no scheduled key frame falls into the pattern.
  o.settings.key_interval = 250;
  EncoderHarness h(o);
  EXPECT_TRUE(h.Start());
  if (sub_on) h.encoder().SetUpSubStream(SubStreamRequest{2, 12, 6, 160, 250});
  std::vector<bool> skips;
  const auto still = StillFrame(352, 288);
  for (int n = 1; n <= frames; ++n) {
    auto packets = h.Feed(still);
    EXPECT_FALSE(packets.empty());
    if (packets.empty()) break;
    bool skip = false;
    // The main packet need not be the last one: a skipped frame's sub twin follows it, and a twin
    // that came late can lead the next frame's packets. So the main packet is searched for, not
    // taken from the back.
    for (const Packet& p : packets) {
      if (p.main()) skip = p.skip();
    }
    skips.push_back(skip);
    if (all) all->push_back(packets);
  }
  return skips;
}

// From the third frame on skipped and encoded frames alternate: indexes 2, 4, 6 (frames 3, 5, 7)
// are skipped, and indexes 3, 5, 7 are encoded.
TEST(EncoderThread, StillSceneWithFourChannelsSkipsEverySecondFrame) {
  const auto skips = SkipPattern(4, 30, false);
  ASSERT_EQ(skips.size(), 30u);
  EXPECT_FALSE(skips[0]);
  EXPECT_FALSE(skips[1]) << "the first static frame after a changed one is encoded";
  for (size_t i = 2; i < skips.size(); ++i) EXPECT_EQ(skips[i], i % 2 == 0) << "frame " << i + 1;
}

TEST(EncoderThread, StillSceneWithSixteenChannelsSkipsElevenOfTwelve) {
  // Two leading frames and then three full rounds of twelve.
  const auto skips = SkipPattern(16, 2 + 36, false);
  ASSERT_EQ(skips.size(), 38u);
  for (size_t i = 2; i < skips.size(); ++i) {
    // Index 2 gives 1 % 12, a skip, and so on up to index 12; index 13 gives 12 % 12 = 0 and is
    // encoded. The encoded frames are therefore 14, 26 and 38, each after eleven skips.
    EXPECT_EQ(skips[i], (i - 1) % 12 != 0) << "frame " << i + 1;
  }
}

// A skip packet is the 8 byte header and four zero bytes of payload. Read as a little-endian word,
// the first four bytes 00 03 00 01 are 0x01000300: type 0x01 in the top byte and channel 3 in the
// second lowest. The next four hold the length, 4. The twin differs only in its type, 0x11.
TEST(EncoderThread, SkipPacketBytesAndTheirSubTwin) {
  std::vector<std::vector<Packet>> frames;
  // Eight frames with four channels skip frames 3, 5 and 7. Frame 8 is encoded, so even the last
  // skip is followed by another feed that can pick up a late twin.
  SkipPattern(4, 8, true, 3, &frames);
  const uint8_t main_skip[12] = {0x00, 0x03, 0x00, 0x01, 0x04, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t sub_skip[12] = {0x00, 0x03, 0x00, 0x11, 0x04, 0, 0, 0, 0, 0, 0, 0};
  // Flatten: a twin may arrive with the next frame's packets.
  std::vector<Packet> all;
  for (auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  int skips = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!all[i].skip()) continue;
    ++skips;
    ASSERT_EQ(all[i].bytes.size(), 12u);
    EXPECT_EQ(std::memcmp(all[i].bytes.data(), main_skip, 12), 0);
    // The twin has to be the very next packet in the stream, with nothing between the two, even if
    // they were collected by different feeds.
    ASSERT_LT(i + 1, all.size());
    ASSERT_EQ(all[i + 1].bytes.size(), 12u);
    EXPECT_EQ(std::memcmp(all[i + 1].bytes.data(), sub_skip, 12), 0);
  }
  EXPECT_GE(skips, 2);
}

// With 16 channels, frames 3 to 13 of a still scene would be skipped. Frame 6 shows that the run
// has begun, and the request lands on frame 7, which would otherwise be a skip too.
TEST(EncoderThread, KeyFrameRequestDuringStillSceneIsEncoded) {
  HarnessOptions o;
  o.total_channels = 16;
  o.settings.key_interval = 250;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  const auto still = StillFrame(352, 288);
  for (int n = 1; n <= 5; ++n) ASSERT_FALSE(h.Feed(still).empty());
  ASSERT_TRUE(h.Feed(still).back().skip());
  h.encoder().RequestKeyFrame();
  const auto packets = h.Feed(still);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 0x00);
  // A skip packet has a payload of only 4 bytes, so this length shows that a real picture was
  // written.
  EXPECT_GT(packets.back().length(), 100u);
  EXPECT_TRUE(h.Feed(still).back().skip()) << "the still scene goes on skipping";
}

// The caller's map has two bytes per entry with the low byte first, so setting each odd byte to
// 0x08 makes every entry 0x0800. The picture never changes in this test; whatever differs in the
// result comes from the map.
TEST(EncoderThread, CallersBlockMapIsUsedInsteadOfTheFilter) {
  HarnessOptions o;
  o.total_channels = 4;
  o.settings.key_interval = 250;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  const auto still = StillFrame(352, 288);
  std::vector<uint8_t> quiet(CallerMapBytes(352, 288), 0);
  std::vector<uint8_t> busy(CallerMapBytes(352, 288), 0);
  for (size_t i = 0; i < busy.size(); i += 2) busy[i + 1] = 0x08;  // 2048 per block
  // With the caller's quiet map even the first frame counts as static, so
  // the second is already skipped.
  std::vector<bool> skips;
  for (int n = 1; n <= 4; ++n) {
    const auto packets = h.FeedWithMap(still, quiet);
    ASSERT_FALSE(packets.empty());
    skips.push_back(packets.back().skip());
  }
  EXPECT_EQ(skips, (std::vector<bool>{false, true, false, true}));
  // The same still picture with a map that says everything moved is encoded.
  EXPECT_FALSE(h.FeedWithMap(still, busy).back().skip());
  // This second busy frame is the telling one. By the quiet pattern frame 5 would be encoded
  // anyway, while frame 6 would be skipped.
  EXPECT_FALSE(h.FeedWithMap(still, busy).back().skip());
}

// Five blocks in a row that flip between dark and bright every frame.
std::vector<uint8_t> FlickerFrame(int index) {
  auto f = StillFrame(352, 288);
  if (index % 2 == 1) {
    for (int y = 96; y < 104; ++y) {
      for (int x = 160; x < 200; ++x) f[(size_t(y) * 352 + x) * 2] = 250;
    }
  }
  return f;
}

// Checks both the spacing of the reports and their bytes. The region covers the whole picture, so
// the five flickering blocks are the whole count to expect.
TEST(EncoderThread, MotionReportsWithTheFrameGap) {
  HarnessOptions o;
  o.settings.key_interval = 250;
  EncoderHarness h(o);
  RECT whole = {0, 0, 352, 288};
  ASSERT_TRUE(h.encoder().motion().SetRegions(&whole, 1, 352, 288));
  h.encoder().motion().Enable(true);
  ASSERT_TRUE(h.Start());
  std::vector<int> report_frames;
  std::vector<uint8_t> first;
  for (int n = 1; n <= 40; ++n) {
    const auto packets = h.Feed(FlickerFrame(n));
    ASSERT_FALSE(packets.empty());
    for (const Packet& p : packets) {
      if (p.type != 0x08) continue;
      ASSERT_EQ(p.length(), 102u);
      // Reports of the first two frames count for the spacing but are not kept for the comparison
      // of bytes.
      if (n > 2 && first.empty()) first.assign(p.payload(), p.payload() + 102);
      report_frames.push_back(n);
    }
  }
  ASSERT_GE(report_frames.size(), 3u);
  for (size_t i = 1; i < report_frames.size(); ++i) {
    // Integer division: 25 / 3 is 8, plus 1 makes a report every ninth frame.
    EXPECT_EQ(report_frames[i] - report_frames[i - 1], 25 / 3 + 1);
  }
  ASSERT_FALSE(first.empty());
  std::vector<uint8_t> expected(102, 0);
  // Byte 0 is the number of regions, and the changed blocks of the regions follow from byte 2 on,
  // one byte for each region. The rest of the 102 bytes stays zero.
  expected[0] = 1;
  expected[1] = 1;
  expected[2] = 5;
  EXPECT_EQ(first, expected);
}

// Twenty frames are more than two report gaps of nine, so a report would have shown up if enabling
// alone were enough.
TEST(EncoderThread, MotionEnabledWithoutRegionsWritesNoReport) {
  HarnessOptions o;
  EncoderHarness h(o);
  h.encoder().motion().Enable(true);
  ASSERT_TRUE(h.Start());
  for (int n = 1; n <= 20; ++n) {
    for (const Packet& p : h.Feed(FlickerFrame(n))) EXPECT_NE(p.type, 0x08);
  }
}

// The rectangle starts 16 pixels outside the picture on the left and at the top. SetRegions has to
// accept it, and the part inside the picture must still count blocks.
TEST(EncoderThread, RegionPartlyOutsideThePictureMarksBlocks) {
  HarnessOptions o;
  EncoderHarness h(o);
  RECT corner = {-16, -16, 40, 40};
  ASSERT_TRUE(h.encoder().motion().SetRegions(&corner, 1, 352, 288));
  ASSERT_TRUE(h.encoder().motion().SetPrecision(0, true));
  h.encoder().motion().Enable(true);
  ASSERT_TRUE(h.Start());
  int reports = 0;
  for (int n = 1; n <= 20; ++n) {
    auto f = StillFrame(352, 288);
    // The square at the origin lies inside both the picture and the region. It is bright on odd
    // frames and back to the still picture on even ones, so it changes with every frame.
    if (n % 2) {
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) f[(size_t(y) * 352 + x) * 2] = 250;
      }
    }
    for (const Packet& p : h.Feed(f)) {
      if (p.type == 0x08) {
        ++reports;
        EXPECT_EQ(p.payload()[0], 1);
        EXPECT_EQ(p.payload()[1], 1);
        EXPECT_GE(p.payload()[2], 1);
      }
    }
  }
  EXPECT_GE(reports, 1);
}

// With a divisor of 2 the sub stream takes frames 1, 3, 5 and so on. Its packets carry types 0x10
// for a key frame and 0x11 for the others, and they go through a real decoder to prove that the
// stream holds together at 352 by 288.
TEST(EncoderThread, SubStreamOnOddFramesDecodesAtHalfSize) {
  HarnessOptions o;
  o.width = 704;
  o.height = 576;
  o.settings.key_interval = 50;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  h.encoder().SetUpSubStream(SubStreamRequest{2, 12, 6, 160, 50});
  const SubStreamSettings s = h.encoder().sub_settings();
  EXPECT_EQ(s.divisor, 2);
  EXPECT_EQ(s.frame_rate, 12);
  // The request said 50; with a divisor of 2 the setting comes back as 25.
  EXPECT_EQ(s.key_interval, 25);
  dvr::testkit::Mpeg4Decoder decoder;
  ASSERT_TRUE(decoder.ok());
  std::vector<dvr::testkit::DecodedPicture> pictures;
  std::vector<int> sub_frames;
  std::vector<uint8_t> sub_types;
  for (int n = 1; n <= 12; ++n) {
    const auto packets = h.Feed(MovingFrame(704, 576, n));
    ASSERT_FALSE(packets.empty());
    for (const Packet& p : packets) {
      if (p.type != 0x10 && p.type != 0x11) continue;
      sub_frames.push_back(n);
      sub_types.push_back(p.type);
      EXPECT_TRUE(decoder.Decode(p.payload(), p.length(), &pictures));
    }
  }
  // A decoder can hold back its latest pictures until it is flushed, so the count is taken only
  // after this.
  decoder.Flush(&pictures);
  EXPECT_EQ(sub_frames, (std::vector<int>{1, 3, 5, 7, 9, 11}));
  EXPECT_EQ(sub_types.front(), 0x10);
  // Six sub frames are fewer than the interval of 25, so only the first one is a key frame.
  for (size_t i = 1; i < sub_types.size(); ++i) EXPECT_EQ(sub_types[i], 0x11);
  ASSERT_GE(pictures.size(), 5u);
  for (const auto& pic : pictures) {
    EXPECT_EQ(pic.width, 352);
    EXPECT_EQ(pic.height, 288);
  }
}

TEST(EncoderThread, SubKeyFrameOnRequest) {
  HarnessOptions o;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  h.encoder().SetUpSubStream(SubStreamRequest{2, 12, 6, 160, 250});
  for (int n = 1; n <= 4; ++n) ASSERT_FALSE(h.Feed(MovingFrame(352, 288, n)).empty());
  // This request is used up by frame 5, which is why frame 6 needs one of its own.
  h.encoder().RequestSubKeyFrame();
  // Frame 5 is a sub frame by the divisor anyway; frame 6 would not be.
  ASSERT_FALSE(h.Feed(MovingFrame(352, 288, 5)).empty());
  h.encoder().RequestSubKeyFrame();
  const auto packets = h.Feed(MovingFrame(352, 288, 6));
  // One sub packet and one main packet. For an encoded frame the sub packet is written first,
  // hence index 0 below.
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ(packets[0].type, 0x10) << "a requested sub key frame is due at once";
}

// A stand-in compressor under "WMV3": every frame is 100 bytes, key frames
// when asked for.
struct FakeWmv {
  // The int only gives each open its own non-null handle, which Close deletes. The codec keeps no
  // state between calls.
  static void* Open(void*, DWORD, DWORD, UINT) { return new int(0); }
  static void Close(void* p) { delete static_cast<int*>(p); }
  static LRESULT GetState(void*, void* state, DWORD size) {
    // A null buffer asks for the size of the state; with a buffer the call fills it.
    if (state == nullptr) return 4096;
    std::memset(state, 0, size);
    return ICERR_OK;
  }
  static LRESULT SetState(void*, const void*, DWORD size) { return LRESULT(size); }
  static LRESULT Begin(void*, const BITMAPINFOHEADER*, BITMAPINFOHEADER*, DWORD) { return ICERR_OK; }
  static LRESULT Compress(void*, DWORD flags, BITMAPINFOHEADER* out, void* data, DWORD, const BITMAPINFOHEADER*,
                          const void*, DWORD* key_flags, LONG, DWORD) {
    std::memset(data, 0x5A, 100);
    // The output header's image size is how a Video for Windows codec tells its caller the length
    // of the compressed frame.
    out->biSizeImage = 100;
    *key_flags = (flags & ICCOMPRESS_KEYFRAME) ? AVIIF_KEYFRAME : 0;
    return ICERR_OK;
  }
  static LRESULT End(void*) { return ICERR_OK; }
};

// With the compressor as main codec only main packets may appear, although a sub stream is set up.
// The interval of 10 gives keys at 1, 11 and 21, and neither the new quantiser at frame 8 nor the
// still scene from frame 13 on may shift them.
TEST(EncoderThread, CompressorMainCodecWritesNoSubStream) {
  // Static, so that the table outlives the registration that was given its address.
  static const DvrCompressorOps ops = {&FakeWmv::Open,  &FakeWmv::Close,    &FakeWmv::GetState, &FakeWmv::SetState,
                                       &FakeWmv::Begin, &FakeWmv::Compress, &FakeWmv::End};
  ASSERT_TRUE(DvrVcmRegisterCompressor(ICTYPE_VIDEO, DVR_FOURCC('W', 'M', 'V', '3'), &ops, nullptr));
  HarnessOptions o;
  o.codec = 1;
  o.total_channels = 4;
  o.settings.key_interval = 10;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  h.encoder().SetUpSubStream(SubStreamRequest{2, 12, 6, 160, 50});
  std::vector<uint32_t> keys;
  const auto still = StillFrame(352, 288);
  for (int n = 1; n <= 24; ++n) {
    if (n == 8) {
      // A new quantiser while running re-begins the compressor in place.
      MainStreamSettings s = o.settings;
      s.quantiser = 9;
      h.encoder().Reconfigure(s);
    }
    const auto packets = h.Feed(n <= 12 ? MovingFrame(352, 288, n) : still);
    ASSERT_FALSE(packets.empty());
    for (const Packet& p : packets) {
      EXPECT_TRUE(p.main()) << "packet type " << int(p.type);
      EXPECT_EQ(p.channel, 0);
    }
    if (packets.back().type == 0x00) keys.push_back(uint32_t(n));
  }
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 11, 21}));
  // The registration holds for the whole process. MissingCompressorFailsTheStart relies on no
  // compressor being registered.
  DvrVcmUnregisterCompressor(ICTYPE_VIDEO, DVR_FOURCC('W', 'M', 'V', '3'));
}

TEST(EncoderThread, MissingCompressorFailsTheStart) {
  DvrMessageBoxQuiet(TRUE);
  HarnessOptions o;
  o.codec = 1;
  EncoderHarness h(o);
  // Counted after the harness is built, so the difference is what Start() alone adds: exactly one
  // box.
  const long boxes = DvrMessageBoxCount();
  EXPECT_FALSE(h.Start());
  EXPECT_FALSE(h.encoder().running());
  EXPECT_EQ(DvrMessageBoxCount(), boxes + 1);
}

// By the interval of 25 the next key would be due at frame 26. The new quantiser brings it forward
// to frame 4, and frame 5 is an ordinary frame again, so the change costs a single key frame.
TEST(EncoderThread, ReconfigureWhileRunningKeepsTheStream) {
  HarnessOptions o;
  o.settings.key_interval = 25;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  for (int n = 1; n <= 3; ++n) ASSERT_FALSE(h.Feed(MovingFrame(352, 288, n)).empty());
  MainStreamSettings s = o.settings;
  s.quantiser = 12;
  h.encoder().Reconfigure(s);
  // The re-made encoder starts with a key frame of its own.
  const auto packets = h.Feed(MovingFrame(352, 288, 4));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 0x00);
  EXPECT_EQ(h.Feed(MovingFrame(352, 288, 5)).back().type, 0x01);
}

TEST(EncoderThread, BlockInOverlappingRegionsCountsForTheLaterOne) {
  HarnessOptions o;
  o.settings.key_interval = 250;
  EncoderHarness h(o);
  // Both regions hold the flickering blocks (x 160..199, y 96..103); the
  // second one is later in the list and takes them.
  RECT regions[2] = {{0, 0, 352, 288}, {152, 88, 208, 112}};
  ASSERT_TRUE(h.encoder().motion().SetRegions(regions, 2, 352, 288));
  h.encoder().motion().Enable(true);
  ASSERT_TRUE(h.Start());
  std::vector<uint8_t> report;
  // Stops at the first report after frame 2. Twenty frames leave room for it, with reports nine
  // frames apart.
  for (int n = 1; n <= 20 && report.empty(); ++n) {
    for (const Packet& p : h.Feed(FlickerFrame(n))) {
      if (p.type == 0x08 && n > 2) report.assign(p.payload(), p.payload() + p.length());
    }
  }
  ASSERT_EQ(report.size(), 102u);
  EXPECT_EQ(report[0], 2);
  EXPECT_EQ(report[1], 1);
  // Byte 2 belongs to the first region and byte 3 to the second. The five blocks appear once, not
  // in both counts.
  EXPECT_EQ(report[2], 0);
  EXPECT_EQ(report[3], 5);
}

TEST(EncoderThread, FailedReconfigurationWritesNoPacketUntilTheEncoderIsBack) {
  HarnessOptions o;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  ASSERT_FALSE(h.Feed(MovingFrame(352, 288, 1)).empty());
  // No encoder can be made for a frame rate of 0 (the exports never pass
  // one; here it stands for any failed re-creation).
  MainStreamSettings broken = o.settings;
  broken.frame_rate = 0;
  h.encoder().Reconfigure(broken);
  // FeedAndSettle is needed because no main packet will come: Feed would wait out its full ten
  // seconds for each of these frames.
  for (int n = 2; n <= 3; ++n) EXPECT_TRUE(h.FeedAndSettle(MovingFrame(352, 288, n)).empty()) << n;
  EXPECT_GE(h.encoder().stats().encode_failures.load(), 2);
  h.encoder().Reconfigure(o.settings);
  const auto packets = h.Feed(MovingFrame(352, 288, 4));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets.back().type, 0x00) << "the new encoder starts with a key frame";
}

// Only the height is halved, 576 to 288, while the width stays 352. With a divisor of 1 each frame
// gives a sub packet, so the last decoded picture belongs to the last frame fed and can be
// compared with it.
TEST(EncoderThread, TallNarrowPictureGivesASubStreamOfEveryOtherLine) {
  HarnessOptions o;
  o.width = 352;
  o.height = 576;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  h.encoder().SetUpSubStream(SubStreamRequest{1, 25, 6, 160, 50});
  dvr::testkit::Mpeg4Decoder decoder;
  ASSERT_TRUE(decoder.ok());
  std::vector<dvr::testkit::DecodedPicture> pictures;
  std::vector<uint8_t> last_frame;
  for (int n = 1; n <= 6; ++n) {
    last_frame = MovingFrame(352, 576, n);
    for (const Packet& p : h.Feed(last_frame)) {
      if (p.type == 0x10 || p.type == 0x11) {
        EXPECT_TRUE(decoder.Decode(p.payload(), p.length(), &pictures));
      }
    }
  }
  decoder.Flush(&pictures);
  ASSERT_GE(pictures.size(), 5u);
  EXPECT_EQ(pictures.back().width, 352);
  EXPECT_EQ(pictures.back().height, 288);
  // The sub picture holds the main picture's even lines.
  std::vector<uint8_t> half(size_t(352) * 288 * 2);
  MakeSubPicture(last_frame.data(), 352, 576, half.data());
  // The codec is lossy, so the pictures are compared by signal-to-noise ratio, not byte for byte.
  EXPECT_GT(dvr::testkit::LumaPsnr(half.data(), pictures.back()), 30.0);
}

// Zeroing the whole struct switches the other items off and leaves the position at 0, 0.
dvr::OsdSettings DateAtTopLeft() {
  dvr::OsdSettings osd;
  std::memset(&osd, 0, sizeof(osd));
  osd.dateShown = 1;
  return osd;
}

// Y 16 with the shared date drawn on it by an overlay of its own.
std::vector<uint8_t> DateAsDrawnNow(EncoderOverlay& probe) {
  std::vector<uint8_t> p(size_t(352) * 288 * 2);
  for (size_t i = 0; i < p.size(); i += 2) {
    p[i] = 16;
    p[i + 1] = 128;
  }
  probe.DrawMain(p.data(), 352, 288);
  return p;
}

// Channel 0 is open but idle: channel 3's thread moves the date on.
TEST(EncoderThread, AnyChannelThatSeesANewSecondRedrawsTheSharedDate) {
  SYSTEMTIME t = {};
  t.wYear = 2024;
  t.wMonth = 5;
  t.wDay = 1;
  t.wHour = 12;
  t.wMinute = 34;
  t.wSecond = 56;
  HarnessOptions idle_options;
  idle_options.total_channels = 4;
  EncoderHarness idle(idle_options);
  HarnessOptions o = idle_options;
  o.channel = 3;
  EncoderHarness h(o);
  // Set after the harnesses are built, since their constructors put the fake clock in place.
  DvrClockSetLocalTime(&t);
  const dvr::OsdSettings osd = DateAtTopLeft();
  ASSERT_EQ(idle.encoder().overlay().SetOsd(osd, 352, 288), 1);
  ASSERT_EQ(h.encoder().overlay().SetOsd(osd, 352, 288), 1);
  EncoderOverlay probe;
  ASSERT_EQ(probe.SetOsd(osd, 352, 288), 1);
  ASSERT_TRUE(idle.Start());
  ASSERT_TRUE(h.Start());
  const auto at56 = DateAsDrawnNow(probe);
  // Frames 500 ms apart: two of them fall in each of the next seconds, so
  // one of every pair is due to refresh.
  for (int n = 1; n <= 4; ++n) ASSERT_FALSE(h.Feed(MovingFrame(352, 288, n), 500).empty());
  EXPECT_NE(DateAsDrawnNow(probe), at56);
  // The probe belongs to no encoder, so the test has to release its objects itself.
  probe.FreeChannelObjects();
}

// The shared date belongs to all channels: the first to go leaves it.
TEST(EncoderThread, TheSharedDateLivesUntilTheLastChannelGoes) {
  HarnessOptions first_options;
  first_options.total_channels = 2;
  HarnessOptions second_options = first_options;
  second_options.channel = 1;
  auto first = std::make_unique<EncoderHarness>(first_options);
  auto second = std::make_unique<EncoderHarness>(second_options);
  const dvr::OsdSettings osd = DateAtTopLeft();
  ASSERT_EQ(first->encoder().overlay().SetOsd(osd, 352, 288), 1);
  ASSERT_EQ(second->encoder().overlay().SetOsd(osd, 352, 288), 1);
  ASSERT_TRUE(first->Start());
  ASSERT_TRUE(second->Start());
  ASSERT_TRUE(EncoderOverlay::SharedDateReady());
  first.reset();  // channel 0, the lowest index, goes first
  EXPECT_TRUE(EncoderOverlay::SharedDateReady());
  ASSERT_FALSE(second->Feed(MovingFrame(352, 288, 1)).empty());
  second.reset();
  EXPECT_FALSE(EncoderOverlay::SharedDateReady());
}

}  // namespace
}  // namespace encoril::test
