// Codec 0 through Velkenc: the records Encoril fills, and real frames
// decoded again with FFmpeg.
#include "backends/velkenc_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "backends/velkenc_records.h"
#include "mpeg4_check.h"
#include "camera_scene.h"
#include "testkit.h"

namespace encoril::test {
namespace {

using dvr::testkit::DecodedPicture;
using dvr::testkit::LumaPsnr;
using dvr::testkit::Mpeg4Decoder;
using dvr::testkit::Scene;

// Defaults give mode 1 at quantiser 5 with a key frame each second, so a test names just the
// values it cares about. The mode decides which of these count: mode 1 writes the quantiser into
// the zone, mode 0 ignores it there, and mode 2 leaves the zone as it was.
CodecSettings Settings(int w, int h, int mode = 1, int quantiser = 5, int kbps = 384,
                       int key_interval = 25, int fps = 25) {
  CodecSettings s;
  s.width = w;
  s.height = h;
  s.frame_rate = fps;
  s.bitrate_mode = mode;
  s.quantiser = quantiser;
  s.bitrate_kbps = kbps;
  s.key_interval = key_interval;
  return s;
}

// Checks the records alone, before any encoder is created from them, so a wrong word shows up by
// field and not as a bad picture.
TEST(VelkencRecords, CreationWords) {
  struct Case {
    int mode, quantiser, kbps, key_interval, fps;
    int zone_mode, zone_increment;
    int plugin_bitrate, max_key_interval;
  };
  // Mode 1 gives zone mode 1 with an increment of 100 times the quantiser (31 becomes 3100); mode
  // 0 gives zone mode 2 with a fixed 100. The plugin's bit rate is kbit/s times 1024: 160 becomes
  // 163840. In the last row 0x1000180 masked to 24 bits is 0x180, which is 384, so it lands on the
  // same 393216 as the first row.
  const Case cases[] = {
      {1, 5, 384, 25, 25, 1, 500, 393216, 25},
      {0, 5, 384, 0, 25, 2, 100, 393216, 100},  // key interval 0: 4 * frame rate
      {1, 31, 160, 50, 12, 1, 3100, 163840, 50},
      {0, 5, 0x1000180, 0, 30, 2, 100, 393216, 120},  // only the low 24 bits of kbit/s count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " kbps " << c.kbps);
    // The zone belongs to the caller and the creation record only points at it, so it has to
    // outlive the record.
    zrh264_enc_zone_t zone = {};
    VelkencCreateRecords r;
    FillCreateRecords(Settings(704, 576, c.mode, c.quantiser, c.kbps, c.key_interval, c.fps), &zone,
                      &r);
    EXPECT_EQ(r.init.version, 0x060708);
    EXPECT_EQ(r.init.cpu_flags, 0u);
    EXPECT_EQ(r.init.debug, 0);
    const zrh264_enc_create_t& k = r.create;
    EXPECT_EQ(k.version, 0x060708);
    EXPECT_EQ(k.profile, 0xF4);
    EXPECT_EQ(k.width, 704);
    EXPECT_EQ(k.height, 576);
    EXPECT_EQ(k.num_zones, 1);
    EXPECT_EQ(k.zones, &zone);
    EXPECT_EQ(zone.frame, 0);
    EXPECT_EQ(zone.mode, c.zone_mode);
    EXPECT_EQ(zone.increment, c.zone_increment);
    EXPECT_EQ(zone.base, 100);
    // An assertion that stops the test, because the lines below index the first plugin.
    ASSERT_EQ(k.num_plugins, 1);
    EXPECT_EQ(k.plugins[0].func, &ZRH264_plugin_single);
    // The parameter is an untyped pointer; this cast is right only for the plugin function checked
    // just above.
    const auto* single = static_cast<const zrh264_plugin_single_t*>(k.plugins[0].param);
    EXPECT_EQ(single->version, 0x060708);
    EXPECT_EQ(single->bitrate, c.plugin_bitrate);
    EXPECT_EQ(single->reaction_delay_factor, 16);
    EXPECT_EQ(single->averaging_period, 5);
    EXPECT_EQ(single->buffer, 100);
    EXPECT_EQ(k.num_threads, 0);
    EXPECT_EQ(k.max_bframes, 0);
    EXPECT_EQ(k.global, 0);
    // Increment over base is the length of one frame in seconds: 1/12 at 12 frames a second.
    EXPECT_EQ(k.fincr, 1);
    EXPECT_EQ(k.fbase, c.fps);
    EXPECT_EQ(k.max_key_interval, c.max_key_interval);
    EXPECT_EQ(k.frame_drop_ratio, 0);
    EXPECT_EQ(k.bquant_ratio, 150);
    EXPECT_EQ(k.bquant_offset, 100);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(k.min_quant[i], 0);
      EXPECT_EQ(k.max_quant[i], 0);
    }
  }
}

// One zone goes through three fills to show that mode 2 touches nothing. The first fill leaves it
// zeroed, the second writes 7 * 100 = 700, and the third must keep that 700 although it brings
// quantiser 12.
TEST(VelkencRecords, KeepModeLeavesTheZone) {
  zrh264_enc_zone_t zone = {};
  VelkencCreateRecords r;
  FillCreateRecords(Settings(352, 288, 2), &zone, &r);
  EXPECT_EQ(zone.mode, 0);  // nothing written before
  EXPECT_EQ(zone.base, 0);
  FillCreateRecords(Settings(352, 288, 1, 7), &zone, &r);
  FillCreateRecords(Settings(352, 288, 2, 12), &zone, &r);
  EXPECT_EQ(zone.mode, 1);
  EXPECT_EQ(zone.increment, 700);
}

// The picture has two bytes a pixel, hence the stride of 704 for a width of 352. The map has one
// 16-bit entry for each 8 x 8 block: 352 * 288 / 64 = 1584 entries, or 3168 bytes.
TEST(VelkencRecords, FrameWords) {
  std::vector<uint8_t> picture(352 * 288 * 2), out(CodecOutputRoom(352, 288));
  std::vector<uint16_t> map(352 * 288 / 64);
  zrh264_enc_frame_t f;
  zrh264_enc_stats_t st;
  FillFrameRecord(352, picture.data(), map.data(), map.size() * 2, out.data(), int(out.size()), true, 3, &f,
                  &st);
  EXPECT_EQ(f.version, 0x060708);
  EXPECT_EQ(st.version, 0x060708);
  EXPECT_EQ(f.vol_flags, 0);
  EXPECT_EQ(f.quant_intra_matrix, nullptr);
  // These two words are row 3 of the preset table, for the preset passed in.
  EXPECT_EQ(f.vop_flags, 0x4002);
  EXPECT_EQ(f.motion, 0x53);
  EXPECT_EQ(f.input.csp, 8);
  EXPECT_EQ(f.input.plane[0], picture.data());
  EXPECT_EQ(f.input.stride[0], 704);
  EXPECT_EQ(f.input.plane[2], map.data());
  // The map travels in the third plane pointer, but its length goes in the second stride, as bytes
  // plus one: 3168 + 1 = 3169.
  EXPECT_EQ(f.input.stride[1], int(map.size() * 2 + 1));
  EXPECT_EQ(f.type, 1);
  // No quantiser is set per frame. The encoder tests below still get the configured one back, so
  // it comes from the zone.
  EXPECT_EQ(f.quant, 0);
  EXPECT_EQ(f.bitstream, out.data());
  EXPECT_EQ(f.length, int(out.size()));

  // The same records are filled again, so values of the key frame must be overwritten: the type
  // falls from 1 to 0. A null picture changes the colour space word, and preset 12 is held to row
  // 9.
  FillFrameRecord(352, nullptr, nullptr, 0, out.data(), int(out.size()), false, 12, &f, &st);
  EXPECT_EQ(f.input.csp, 0x4000);
  EXPECT_EQ(f.type, 0);
  EXPECT_EQ(f.vop_flags, 0x8E);
}

TEST(PresetFlags, TableAndClamping) {
  const PresetFlags expected[10] = {{0x0, 0x0},     {0x8802, 0x11}, {0xC002, 0x11}, {0x4002, 0x53},
                                    {0x4006, 0x53}, {0x6, 0x53},    {0x6, 0x853},   {0x6, 0x3053},
                                    {0x6, 0x3853},  {0x8E, 0x3853}};
  for (int p = 0; p < 10; ++p) {
    EXPECT_EQ(PresetFlagsFor(p).vop_flags, expected[p].vop_flags) << p;
    EXPECT_EQ(PresetFlagsFor(p).motion_flags, expected[p].motion_flags) << p;
  }
  EXPECT_EQ(PresetFlagsFor(12).vop_flags, 0x8Eu);
  EXPECT_EQ(PresetFlagsFor(12).motion_flags, 0x3853u);
  EXPECT_EQ(PresetFlagsFor(-1).vop_flags, 0u);
  EXPECT_EQ(PresetFlagsFor(-1).motion_flags, 0u);
}

class VelkencEncoderTest : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(VelkencEncoderTest, KeyFrameDecodesAtTheEncodedSize) {
  const auto [w, h] = GetParam();
  Scene scene(w, h);
  VelkencEncoder encoder;
  ASSERT_TRUE(encoder.Recreate(Settings(w, h)));
  std::vector<uint8_t> out(CodecOutputRoom(w, h));
  EncodedFrame result;
  const std::vector<uint8_t> picture = scene.Frame(0);
  // A key frame is passed without a map: null and length 0.
  const int length =
      encoder.Encode(picture.data(), nullptr, 0, out.data(), out.size(), true, 4, &result);
  ASSERT_GT(length, 4);
  EXPECT_EQ(result.length, length);
  EXPECT_TRUE(result.key_frame);
  EXPECT_EQ(result.frame_type, 1);
  EXPECT_EQ(result.quantiser, 5);
  // This is the MPEG-4 start code of a visual object sequence. The key frame carries its own
  // headers, so a fresh decoder can begin with it.
  const uint8_t start[] = {0x00, 0x00, 0x01, 0xB0};
  EXPECT_EQ(std::memcmp(out.data(), start, 4), 0);

  Mpeg4Decoder decoder;
  ASSERT_TRUE(decoder.ok());
  std::vector<DecodedPicture> pictures;
  ASSERT_TRUE(decoder.Decode(out.data(), size_t(length), &pictures));
  // The decoder may hold a picture back, so the count is checked only after the flush.
  decoder.Flush(&pictures);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].width, w);
  EXPECT_EQ(pictures[0].height, h);
  EXPECT_GT(LumaPsnr(picture.data(), pictures[0]), 30.0);
}

// 346 x 250 is not a multiple of 16 either way. Macroblocks cover 352 x 256, so this case shows
// that the true size, not the padded one, reaches the decoder.
INSTANTIATE_TEST_SUITE_P(Sizes, VelkencEncoderTest,
                         testing::Values(std::make_pair(352, 288), std::make_pair(704, 576),
                                         std::make_pair(346, 250)));

// 25 frames at each preset the governor hands out, in both bit-rate modes:
// every frame decodes, frame for frame, above 30 dB.
class VelkencSequenceTest : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(VelkencSequenceTest, TwentyFiveFramesDecodeAbove30dB) {
  const auto [preset, mode] = GetParam();
  const int w = 352, h = 288;
  Scene scene(w, h, dvr::testkit::SceneKind::kSurveillance, 7);
  VelkencEncoder encoder;
  ASSERT_TRUE(encoder.Recreate(Settings(w, h, mode, 5, 1024, 25)));
  std::vector<uint8_t> out(CodecOutputRoom(w, h));
  Mpeg4Decoder decoder;
  ASSERT_TRUE(decoder.ok());
  // Every source is kept: the previous one is needed for the map, and all of them for the
  // comparison after the loop.
  std::vector<std::vector<uint8_t>> sources;
  std::vector<DecodedPicture> pictures;
  int keys = 0;
  for (int i = 0; i < 25; ++i) {
    sources.push_back(scene.Frame(i));
    EncodedFrame result;
    const bool key = i == 0;
    // The hint the thread passes: the change against the previous picture.
    std::vector<uint16_t> map;
    // Frame 0 has no predecessor, and its index minus one would be out of range. The map then
    // stays empty and a null pointer is passed.
    if (!key)
      map = dvr::testkit::BlockDifferences(sources[size_t(i)].data(), sources[size_t(i) - 1].data(), w,
                                        h);
    const int length = encoder.Encode(sources.back().data(), key ? nullptr : map.data(),
                                      map.size() * 2, out.data(), out.size(), key, preset, &result);
    ASSERT_GT(length, 0) << "frame " << i;
    keys += result.key_frame ? 1 : 0;
    // The governor adds up costs taken from such words. A zero would look like no load at all and
    // let it settle on preset 5.
    EXPECT_GT(result.cost_word(), 0u);
    EXPECT_LE(result.cost_word() % 100000, 99999u);
    // With no B-frames nothing is reordered, so each packet must yield its picture at once. That
    // also keeps picture i paired with source i below.
    const size_t before = pictures.size();
    ASSERT_TRUE(decoder.Decode(out.data(), size_t(length), &pictures));
    EXPECT_EQ(pictures.size(), before + 1) << "frame " << i << " decoded late";
  }
  decoder.Flush(&pictures);
  ASSERT_EQ(pictures.size(), 25u);
  EXPECT_EQ(keys, 1);  // the next key frame is due at frame 25
  for (int i = 0; i < 25; ++i) {
    EXPECT_GT(LumaPsnr(sources[size_t(i)].data(), pictures[size_t(i)]), 30.0) << "frame " << i;
  }
}

// Pairs are preset, then mode: presets 1 to 5 run in mode 1, and only preset 4 runs in mode 0 as
// well.
INSTANTIATE_TEST_SUITE_P(PresetsAndModes, VelkencSequenceTest,
                         testing::Values(std::make_pair(1, 1), std::make_pair(2, 1),
                                         std::make_pair(3, 1), std::make_pair(4, 1),
                                         std::make_pair(5, 1), std::make_pair(4, 0)));

// The same stream as a raw .m4v file, read back by ffprobe.
TEST(VelkencEncoder, RawStreamFileReadsBackWithFfprobe) {
  const int w = 352, h = 288, frames = 25;
  Scene scene(w, h);
  VelkencEncoder encoder;
  ASSERT_TRUE(encoder.Recreate(Settings(w, h)));
  std::vector<uint8_t> out(CodecOutputRoom(w, h));
  std::string stream;
  for (int i = 0; i < frames; ++i) {
    EncodedFrame result;
    const std::vector<uint8_t> picture = scene.Frame(i);
    const int n =
        encoder.Encode(picture.data(), nullptr, 0, out.data(), out.size(), i == 0, 4, &result);
    ASSERT_GT(n, 0);
    // The length is given because the stream contains zero bytes, which would end a plain C
    // string.
    stream.append(reinterpret_cast<const char*>(out.data()), size_t(n));
  }
  dvr::testkit::TempDir dir;
  const std::string file = dir.path() + "/main.m4v";
  ASSERT_TRUE(dvr::testkit::WriteFile(file, stream));
  // A raw stream has no container to state its frame count, so -count_frames makes ffprobe decode
  // it all and nb_read_frames reports what it got.
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" + file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // popen starts a shell, so this passes even where ffprobe is not installed; that case shows up
  // as no output line.
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  const bool got = std::fgets(line, sizeof(line), pipe) != nullptr;
  // Closed before the assertion, which would otherwise return with the pipe still open.
  pclose(pipe);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(line), "mpeg4,352,288,25\n");
}

TEST(VelkencEncoder, KeyIntervalAndForcedKeys) {
  const int w = 176, h = 144;
  Scene scene(w, h);
  VelkencEncoder encoder;
  ASSERT_TRUE(encoder.Recreate(Settings(w, h, 1, 5, 384, 10)));
  std::vector<uint8_t> out(CodecOutputRoom(w, h));
  std::vector<int> keys;
  for (int i = 0; i < 25; ++i) {
    EncodedFrame result;
    const std::vector<uint8_t> picture = scene.Frame(i);
    // Only frame 13 is requested as a key frame; frame 0 must become one unasked.
    ASSERT_GT(
        encoder.Encode(picture.data(), nullptr, 0, out.data(), out.size(), i == 13, 4, &result), 0);
    if (result.key_frame) keys.push_back(i);
  }
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0], 0);
  EXPECT_NE(std::find(keys.begin(), keys.end(), 13), keys.end());
  // Only the longest gap is fixed, not the exact frames: after the forced key at 13, the next may
  // come at 20 or at 23.
  for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 10);
}

TEST(VelkencEncoder, RefusesWithoutEncoderOrRoom) {
  VelkencEncoder encoder;
  std::vector<uint8_t> picture(352 * 288 * 2), out(CodecOutputRoom(352, 288));
  EncodedFrame result;
  EXPECT_LT(encoder.Encode(picture.data(), nullptr, 0, out.data(), out.size(), true, 4, &result),
            0);
  ASSERT_TRUE(encoder.Recreate(Settings(352, 288)));
  EXPECT_TRUE(encoder.valid());
  // A buffer shorter than the frame: refused, and nothing written to it.
  std::vector<uint8_t> tiny(16, 0xAB);
  // The fill of 0xAB makes a stray write visible in the comparison that follows.
  EXPECT_EQ(encoder.Encode(picture.data(), nullptr, 0, tiny.data(), tiny.size(), true, 4, &result),
            kEncodeOutputShort);
  EXPECT_EQ(tiny, std::vector<uint8_t>(16, 0xAB));
  // A map of the wrong length is refused by the encoder.
  std::vector<uint16_t> map(10);
  // The map has 10 entries where a 352 x 288 picture needs 1584.
  EXPECT_LT(encoder.Encode(picture.data(), map.data(), map.size() * 2, out.data(), out.size(),
                           false, 4, &result),
            0);
  // The two refusals before this must leave the encoder usable.
  EXPECT_GT(encoder.Encode(picture.data(), nullptr, 0, out.data(), out.size(), true, 4, &result),
            0);
  // "No picture" asks the encoder for what it still holds: nothing, without
  // B-frames, which is reported as the end of the stream.
  EXPECT_EQ(encoder.Encode(nullptr, nullptr, 0, out.data(), out.size(), false, 4, &result),
            ZRH264_ERR_END);
  encoder.Destroy();
  EXPECT_FALSE(encoder.valid());
  // Destroying twice must do no harm.
  encoder.Destroy();
  // A failed creation must leave the object without an encoder.
  EXPECT_FALSE(encoder.Recreate(Settings(0, 288)));
  EXPECT_FALSE(encoder.valid());
}

// The bit rate reaches the encoder without a range check (kbit/s are masked
// to 24 bits and the product wraps as a 32-bit word).
TEST(VelkencEncoder, OddBitRatesStillEncode) {
  const int w = 176, h = 144;
  Scene scene(w, h, dvr::testkit::SceneKind::kBusy);
  std::vector<uint8_t> out(CodecOutputRoom(w, h));
  for (int mode : {0, 1}) {
    // Both -1 and 0x7FFFFFFF mask to 0xFFFFFF. Times 1024 that wraps to 0xFFFFFC00, which is -1024
    // when read as signed, so the encoder sees zero, tiny and negative-looking rates.
    for (int kbps : {0, -1, 1, 0xFFFFFF, 0x7FFFFFFF}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " kbps " << kbps);
      VelkencEncoder encoder;
      ASSERT_TRUE(encoder.Recreate(Settings(w, h, mode, 5, kbps)));
      // One key frame and five more, so that rate control has earlier frames to react to.
      for (int i = 0; i < 6; ++i) {
        EncodedFrame result;
        const std::vector<uint8_t> picture = scene.Frame(i);
        EXPECT_GT(
            encoder.Encode(picture.data(), nullptr, 0, out.data(), out.size(), i == 0, 4, &result),
            0);
      }
    }
  }
}

// Mode 2 on a new encoder has no earlier quantiser to keep, and creation and encoding must still
// work.
TEST(VelkencEncoder, KeepModeWithoutAnEarlierZoneStillEncodes) {
  VelkencEncoder encoder;
  ASSERT_TRUE(encoder.Recreate(Settings(352, 288, 2)));
  Scene scene(352, 288);
  std::vector<uint8_t> out(CodecOutputRoom(352, 288));
  EncodedFrame result;
  const std::vector<uint8_t> picture = scene.Frame(0);
  EXPECT_GT(encoder.Encode(picture.data(), nullptr, 0, out.data(), out.size(), true, 4, &result),
            0);
}

// The order matters: the first encoder is recreated after the second was set up. A zone shared
// between them would give 20 for the first, and a zone rewritten in mode 2 would give 9.
TEST(VelkencEncoder, ZonesBelongToEachEncoder) {
  VelkencEncoder first, second;
  ASSERT_TRUE(first.Recreate(Settings(352, 288, 1, 4)));
  ASSERT_TRUE(second.Recreate(Settings(352, 288, 1, 20)));
  ASSERT_TRUE(first.Recreate(Settings(352, 288, 2, 9)));  // keeps its own quantiser 4 zone
  Scene scene(352, 288);
  std::vector<uint8_t> out(CodecOutputRoom(352, 288));
  EncodedFrame a, b;
  const std::vector<uint8_t> picture = scene.Frame(0);
  ASSERT_GT(first.Encode(picture.data(), nullptr, 0, out.data(), out.size(), true, 4, &a), 0);
  ASSERT_GT(second.Encode(picture.data(), nullptr, 0, out.data(), out.size(), true, 4, &b), 0);
  EXPECT_EQ(a.quantiser, 4);
  EXPECT_EQ(b.quantiser, 20);
}

}  // namespace
}  // namespace encoril::test
