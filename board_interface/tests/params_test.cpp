// Video parameters by id, their change masks and refusals, the frame
// selection masks and the automatic level correction.

#include <gtest/gtest.h>

#include <vector>

#include "channel.h"
#include "params.h"
#include "registry.h"
#include "sources.h"
#include "video_para_ids.h"

namespace corvak::test {
namespace {

// Checks how a parameter id and value become words in a channel's video block, together with the
// dirty bits that tell the source what to reprogram. The fixture links a source, a VideoParams and
// a channel; tests write through SetVideoPara and look at the result through GetVideoPara or a
// copy of the block. Buffer type and default standard live in the shared registry, so a test that
// changes them affects later ones until TearDown restores them. The frame masks and the level
// correction are checked on hand-worked inputs.
TEST(FrameSelectMask, KeepsKOfNSpreadEvenly) {
  // For 3 of 8 frames the mask 0x25 sets bits 0, 2 and 5, leaving gaps of 2, 3 and 3 when the
  // pattern wraps. More than 30 frames, or keeping 26 of 25, gives all ones, so no frame is
  // dropped.
  struct Case {
    int n, k;
    uint32_t mask;
  } cases[] = {
      {25, 25, 0x1FFFFFF}, {25, 1, 0x1},        {8, 3, 0x25},         {8, 5, 0x5B},
      {30, 15, 0x15555555}, {29, 12, 0x05294A95}, {29, 17, 0x0AD5AD6B}, {1, 0, 0x1},
      {31, 1, 0xFFFFFFFF},  {25, 0, 0xFFFFFFFF},  {25, 26, 0xFFFFFFFF}, {0, 0, 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameSelectMask(c.n, c.k), c.mask) << c.n << "," << c.k;
}

// A channel with its video parameters and a source, no card behind them.
class Params : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* p = new VideoParams();
    // The source is set before the parameters are attached. The fixture keeps a plain pointer to
    // look at them and never deletes it; clean-up goes through ReleaseAll.
    p->SetSource(&source);
    channel.AttachParams(p);
    params = p;
  }
  void TearDown() override {
    channel.ReleaseAll();
    TheRegistry().SetBufferType(2);
    TheRegistry().default_standard = 2;
  }
  int Get(int id) {
    // An unlikely start value, so an output that was never written cannot pass for a real
    // parameter.
    int v = -12345;
    EXPECT_EQ(GetVideoPara(&channel, id, &v), 1) << std::hex << id;
    return v;
  }

  VideoCaptureSource source;
  CaptureChannel channel{0};
  VideoParams* params = nullptr;
};

TEST_F(Params, EachIdSetsItsWordAndMarksWhatTheSourceReprograms) {
  struct Case {
    int id, value;
    int word, stored;
    uint32_t dirty;
  } cases[] = {
      {0, 100, kBrightness, 100, 0x10000},   {1, 50, kContrast, 50, 0x20000},
      {2, 70, kSaturation, 70, 0x40000},     {3, 10, kHue, 10, 0x80000},
      {4, 9, kAperture, 9, 0x100000},        {0x2001, 2048, kBits, 12, 0x3},
      {0x2002, 12, kMask, int32_t(FrameSelectMask(25, 12)), 0x8},
      {0x2002, 50, kRate, 25, 0x8},          {0x2003, 320, kPitch, 480, 0x2},  // 12 bits a pixel by now
      {0x2004, 240, kHeight, 240, 0x2},      {0x2005, 1, kFieldSelect, 1, 0x20},
      {0x2008, 20, kHStart, 20, 0x200},      {0x2009, 30, kVStart, 30, 0x400},
      {0x3001, 5, kF2Mask, int32_t(FrameSelectMask(25, 5)), 0x8},
      {0x3002, 176, kF2Pitch, 264, 0x1},     {0x3003, 144, kF2Height, 144, 0x1},
      {0x2000, 1, kRate, 30, 0x4},
  };
  // The cases share one channel, so their order matters. Once 0x2001 has stored 12 bits a pixel, a
  // width of 320 becomes a pitch of 320 * 12 / 8 = 480 bytes, and 176 becomes 264. A rate of 50 is
  // cut to the 25 of the current standard, which is why the change of standard comes last.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << std::dec << c.value);
    params->ConsumeDirty(0xFFFFFFFFu);
    ASSERT_EQ(SetVideoPara(&channel, c.id, c.value), 1);
    EXPECT_EQ(LastError(), ZR_OK);
    VideoBlock b = params->GetBlock();
    EXPECT_EQ(b[c.word], c.stored);
    // Only the listed bits are required; a case may mark others as well.
    EXPECT_EQ(uint32_t(b[kDirty]) & c.dirty, c.dirty);
  }
  EXPECT_EQ(Get(0x2000), 1);
  EXPECT_EQ(Get(0x2002), 30) << "a new standard brings its full rate";
  EXPECT_EQ(params->GetBlock()[kMask], int32_t(FrameSelectMask(30, 30)));
  EXPECT_EQ(TheRegistry().default_standard, 1);
  // Reads return the caller's units, not the stored words: 2048 instead of 12 bits, and below 176
  // pixels instead of 264 bytes.
  EXPECT_EQ(Get(0x2001), 2048);
  EXPECT_EQ(Get(0x3000), 2048);
  EXPECT_EQ(Get(0x3002), 176);
  ASSERT_EQ(SetVideoPara(&channel, 0x1003, 1), 1);
  EXPECT_EQ(Get(0x1003), 1);
}

TEST_F(Params, RefusedValuesLeaveTheBlockAsItWas) {
  struct Case {
    int id, value;
  } cases[] = {
      {0x1000, 1},  {0x1002, 1},  {0x2006, 1},  {0x2007, 1},    {0x2001, 32},  {0x2001, 256},
      {0x2001, 64}, {0x3000, 7},  {0x2003, 0},  {0x2003, -352}, {0x2004, 0},   {0x2004, -1},
      {0x2003, 2000}, {0x2004, 5000}, {0x3002, 1000}, {0x3003, -4}, {0x12345, 1},
  };
  VideoBlock before = params->GetBlock();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << std::dec << c.value);
    EXPECT_EQ(SetVideoPara(&channel, c.id, c.value), 0);
    EXPECT_EQ(LastError(), ZR_ERR_ARGUMENT);
  }
  // The comparison covers the whole block, dirty word included, so a refusal may not even mark a
  // change.
  EXPECT_EQ(params->GetBlock(), before);
  EXPECT_EQ(SetVideoPara(nullptr, 0x2003, 352), 0);
  EXPECT_EQ(LastError(), ZR_ERR_ARGUMENT);
  int v = 0;
  EXPECT_EQ(GetVideoPara(&channel, 0x4444, &v), 0);
  EXPECT_EQ(LastError(), ZR_ERR_ARGUMENT);
}

TEST_F(Params, FullWidthNeedsABufferTypeWithRoomForIt) {
  TheRegistry().SetBufferType(0);
  EXPECT_EQ(SetVideoPara(&channel, 0x2003, 704), 0);
  EXPECT_EQ(LastError(), ZR_ERR_ARGUMENT);
  TheRegistry().SetBufferType(2);
  EXPECT_EQ(SetVideoPara(&channel, 0x2003, 704), 1);
  // At two bytes a pixel, 704 pixels make 1408 bytes a line.
  EXPECT_EQ(params->GetBlock()[kPitch], 1408);
  // 576 lines of 1408 bytes fit the 0xD8000-byte buffer of type 2.
  EXPECT_EQ(SetVideoPara(&channel, 0x2004, 576), 1);
  TheRegistry().SetBufferType(1);
  EXPECT_EQ(SetVideoPara(&channel, 0x2004, 480), 0) << "two fields only with buffer type 2 or 3";
}

TEST_F(Params, AutoLevelMovesBrightnessFirstThenContrast) {
  // 64 pixels by 2 lines at two bytes each, with brightness in the even bytes and neutral colour
  // in the odd ones.
  std::vector<uint8_t> white(64 * 2 * 2);
  for (size_t i = 0; i < white.size(); i += 2) {
    white[i] = 235;
    white[i + 1] = 128;
  }
  params->AutoLevel(white.data(), 64, 2);
  EXPECT_EQ(params->GetBlock()[kBrightness], 123);
  VideoBlock b = params->GetBlock();
  // Starting from a brightness of 40, the same white picture no longer moves brightness, and the
  // correction goes to contrast.
  b[kBrightness] = 40;
  params->Apply(b.data(), 0x20, 0);
  params->AutoLevel(white.data(), 64, 2);
  EXPECT_EQ(params->GetBlock()[kBrightness], 40);
  EXPECT_EQ(params->GetBlock()[kContrast], 33);
  std::vector<uint8_t> grey(white.size(), 100);
  params->AutoLevel(grey.data(), 64, 2);
  EXPECT_EQ(params->GetBlock()[kContrast], 33) << "a middle mean changes nothing";
}

TEST_F(Params, ConsumingDirtyBitsKeepsThoseSetMeanwhile) {
  params->ConsumeDirty(0xFFFFFFFFu);
  ASSERT_EQ(SetVideoPara(&channel, 0x2003, 320), 1);
  uint32_t seen = uint32_t(params->GetBlock()[kDirty]);  // the source's copy
  ASSERT_EQ(SetVideoPara(&channel, 0, 77), 1);           // the host, meanwhile
  // Only the bits in the source's copy are cleared. Clearing the whole word would lose the
  // brightness change 0x10000 made after the copy, and it would never be programmed.
  params->ConsumeDirty(seen);
  EXPECT_EQ(uint32_t(params->GetBlock()[kDirty]), 0x10000u);
}

}  // namespace
}  // namespace corvak::test
