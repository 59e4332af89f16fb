// Small pictures at the codec's worst: random pictures at quantiser 1, for a
// table of sizes from 2x2 to 176x144. Each size the exports accept must
// encode cleanly (under the sanitizer build: no write past the output
// buffer, no copy of an empty block map): every frame comes out as a main
// packet, coded or skipped (a picture of a few blocks, or none below 8
// pixels on a side, is soon judged static), the key frames are coded, and
// what was coded decodes at that size. A frame longer than
// the output buffer is dropped and counted, and never reaches the ring.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encoder_harness.h"
#include "mpeg4_check.h"

namespace encoril::test {
namespace {

struct PictureSize {
  int width;
  int height;
};

// Every even size up to one macroblock and a little past it, then sizes
// that leave partial macroblocks and the sizes of the first overflows,
// up to QCIF.
std::vector<PictureSize> SizeTable() {
  std::vector<PictureSize> sizes;
  for (int w = 2; w <= 18; w += 2) {
    for (int h = 2; h <= 18; h += 2) sizes.push_back({w, h});
  }
  for (const PictureSize s : {PictureSize{16, 2}, {2, 16}, {24, 8}, {32, 32}, {34, 30}, {46, 46},
                              {58, 52}, {64, 64}, {66, 50}, {80, 60}, {96, 96}, {120, 90},
                              {128, 96}, {160, 120}, {176, 2}, {2, 144}, {174, 142}, {176, 144}}) {
    sizes.push_back(s);
  }
  return sizes;
}

std::vector<uint8_t> RandomPicture(int width, int height, std::mt19937& rng) {
  std::vector<uint8_t> picture(size_t(width) * size_t(height) * 2);
  for (uint8_t& b : picture) b = uint8_t(rng());
  return picture;
}

constexpr int kFrames = 6;

TEST(SmallPictures, EverySizeEncodesCleanlyAtQuantiserOne) {
  std::mt19937 rng(14);
  for (const PictureSize s : SizeTable()) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    HarnessOptions o;
    o.width = s.width;
    o.height = s.height;
    o.settings.quantiser = 1;
    o.settings.key_interval = 3;  // key frames and predicted frames
    EncoderHarness h(o);
    ASSERT_TRUE(h.Start());
    dvr::testkit::Mpeg4Decoder decoder;
    ASSERT_TRUE(decoder.ok());
    std::vector<dvr::testkit::DecodedPicture> pictures;
    int main_packets = 0, coded = 0, keys = 0;
    for (int n = 1; n <= kFrames; ++n) {
      const auto packets = h.Feed(RandomPicture(s.width, s.height, rng));
      ASSERT_FALSE(packets.empty()) << "frame " << n;
      for (const Packet& p : packets) {
        if (!p.main()) continue;
        ++main_packets;
        if (p.skip()) continue;
        ++coded;
        if (p.type == 0x00) ++keys;
        EXPECT_TRUE(decoder.Decode(p.payload(), p.length(), &pictures)) << "frame " << n;
      }
    }
    decoder.Flush(&pictures);
    EXPECT_EQ(main_packets, kFrames);
    EXPECT_GE(keys, kFrames / 3);  // the scheduled ones; the codec may add scene cuts
    EXPECT_EQ(h.encoder().stats().encode_failures.load(), 0);
    EXPECT_EQ(h.encoder().stats().oversize_drops.load(), 0);
    ASSERT_GE(pictures.size(), size_t(coded - 1));
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures.back().width, s.width);
    EXPECT_EQ(pictures.back().height, s.height);
  }
}

TEST(SmallPictures, FrameLongerThanTheOutputBufferIsDroppedAndCounted) {
  std::mt19937 rng(15);
  HarnessOptions o;
  o.width = 16;
  o.height = 16;
  o.settings.quantiser = 1;
  EncoderHarness h(o);
  h.encoder().LimitOutputRoomForTesting(64);  // far below one busy macroblock
  ASSERT_TRUE(h.Start());
  for (int n = 1; n <= 4; ++n) {
    const auto packets = h.FeedAndSettle(RandomPicture(16, 16, rng));
    for (const Packet& p : packets) EXPECT_FALSE(p.main()) << "frame " << n;
  }
  EXPECT_EQ(h.encoder().stats().oversize_drops.load(), 4);
  EXPECT_EQ(h.encoder().stats().encoded.load(), 0);
  EXPECT_EQ(h.encoder().stats().encode_failures.load(), 0);
}

}  // namespace
}  // namespace encoril::test
