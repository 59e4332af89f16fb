// The AVI slots beneath the exports with an audio format, which files made
// through ZRCreateAVIFile never carry: the audio stream appears at the
// first audio write, samples count in blocks, and formats that cannot
// count samples are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avi_file_slots.h"
#include "media_probe.h"
#include "testkit.h"

namespace encoril::test {
namespace {

// A readable "WMV3" video stream: the Main-profile sequence header the
// codec would give.
AviVideoShape Shape() {
  AviVideoShape shape;
  shape.format_tail[0] = 0x40;
  shape.format_tail[1] = 0x04;
  return shape;
}

WAVEFORMATEX Pcm(int channels, int bits) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = WORD(channels);
  w.nSamplesPerSec = 8000;
  w.nBlockAlign = WORD(channels * bits / 8);
  w.nAvgBytesPerSec = 8000 * w.nBlockAlign;
  w.wBitsPerSample = WORD(bits);
  return w;
}

TEST(AviFileSlots, AudioStreamReadsBackAsWritten) {
  dvr::testkit::TempDir dir;
  const std::string path = dir.path() + "/audio.avi";
  AviFileSlots& slots = AviFileSlots::Instance();
  void* avi = slots.Create(Shape(), path.c_str(), Pcm(1, 8));
  ASSERT_NE(avi, nullptr);
  const uint8_t frame[64] = {1, 2, 3};
  std::string audio;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(slots.Write(avi, frame, sizeof frame, i == 0 ? 0 : 1), 0);
    std::vector<uint8_t> block(320);
    for (size_t k = 0; k < block.size(); ++k) block[k] = uint8_t(i * 11 + k);
    ASSERT_EQ(slots.Write(avi, block.data(), int(block.size()), i % 2 ? 5 : 6), 0);
    audio.append(block.begin(), block.end());
  }
  ASSERT_EQ(slots.Close(avi), 0);
  auto stream = dvr::testkit::ProbeStream(path, "a:0");
  EXPECT_EQ(stream["codec_name"], "pcm_u8");
  EXPECT_EQ(stream["sample_rate"], "8000");
  EXPECT_EQ(stream["channels"], "1");
  EXPECT_EQ(dvr::testkit::DecodedU8(path, "a:0"), audio);
  EXPECT_EQ(dvr::testkit::ProbeStream(path, "v:0")["nb_frames"], "10");
}

struct FormatCase {
  const char* what;
  WAVEFORMATEX wave;
  int length;
  int expected;
};

WAVEFORMATEX NoBlockAlign() {
  WAVEFORMATEX w = Pcm(1, 8);
  w.nBlockAlign = 0;
  return w;
}

WAVEFORMATEX NoBits() {
  WAVEFORMATEX w = Pcm(1, 8);
  w.wBitsPerSample = 0;
  return w;
}

TEST(AviFileSlots, SampleCountsAndRefusedFormats) {
  const FormatCase cases[] = {
      {"stereo 16-bit, whole blocks", Pcm(2, 16), 400, 0},
      {"stereo 16-bit, half a block", Pcm(2, 16), 402, int(AVIERR_BADPARAM)},
      {"mono 16-bit, odd bytes", Pcm(1, 16), 401, int(AVIERR_BADPARAM)},
      {"no channels", Pcm(0, 8), 320, int(AVIERR_BADFORMAT)},
      {"block align 0", NoBlockAlign(), 320, int(AVIERR_BADFORMAT)},
      {"bits 0, block align 1", NoBits(), 320, 0},
  };
  dvr::testkit::TempDir dir;
  AviFileSlots& slots = AviFileSlots::Instance();
  int n = 0;
  for (const FormatCase& c : cases) {
    const std::string path = dir.path() + "/f" + std::to_string(n++) + ".avi";
    void* avi = slots.Create(Shape(), path.c_str(), c.wave);
    ASSERT_NE(avi, nullptr) << c.what;
    std::vector<uint8_t> data(size_t(c.length), 0x80);
    EXPECT_EQ(slots.Write(avi, data.data(), c.length, 5), c.expected) << c.what;
    // A refused length is no failed write: a whole block still goes in.
    if (c.expected == int(AVIERR_BADPARAM)) {
      EXPECT_EQ(slots.Write(avi, data.data(), 4, 5), 0) << c.what;
    }
    ASSERT_EQ(slots.Close(avi), 0);
    if (c.expected == 0 && c.wave.nChannels == 2) {
      EXPECT_EQ(dvr::testkit::ProbeStream(path, "a:0")["channels"], "2") << c.what;
      EXPECT_EQ(dvr::testkit::DecodedU8(path, "a:0").size(), size_t(c.length / 2)) << c.what;
    }
  }
}

}  // namespace
}  // namespace encoril::test
