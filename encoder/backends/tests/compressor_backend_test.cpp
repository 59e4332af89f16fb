// The Windows Media Video 9 path: against the product's empty compressor
// registry (it must fail as without the codec), and against a fake "WMV3"
// compressor that records what Encoril writes into its state and asks of it.
#include "backends/compressor_backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/message_box.h"
#include "fake_compressor.h"
#include "platform/vcm.h"

namespace encoril::test {
namespace {

using encoril::test::FakeCompressor;
using encoril::test::kFakeCompressorOps;

const DWORD kWmv3 = DVR_FOURCC('W', 'M', 'V', '3');

// The hook is a plain function without access to the fixture, so it reaches the running test's
// list through this pointer. It is null between tests, and RecordBox() then ignores the text.
std::vector<std::string>* g_boxes = nullptr;
void RecordBox(const char* text, const char*, UINT, void*) {
  if (g_boxes) g_boxes->push_back(text);
}

CodecSettings Settings(int quantiser, int key_interval, int fps = 25) {
  CodecSettings s;
  s.width = 352;
  s.height = 288;
  s.frame_rate = fps;
  s.quantiser = quantiser;
  s.key_interval = key_interval;
  return s;
}

class CompressorTest : public testing::Test {
 protected:
  void SetUp() override {
    g_boxes = &boxes_;
    DvrMessageBoxQuiet(TRUE);
    DvrSetMessageBoxHook(RecordBox, nullptr);
  }
  // The registration was given the address of fake_, so it has to go before the fixture is
  // destroyed. Tests that registered nothing pass through here too.
  void TearDown() override {
    DvrVcmUnregisterCompressor(ICTYPE_VIDEO, kWmv3);
    DvrSetMessageBoxHook(nullptr, nullptr);
    g_boxes = nullptr;
  }
  // A failed ASSERT_TRUE leaves only this helper; the calling test carries on, with the failure
  // recorded.
  void RegisterFake() {
    ASSERT_TRUE(DvrVcmRegisterCompressor(ICTYPE_VIDEO, kWmv3, &kFakeCompressorOps, &fake_));
  }
  std::vector<std::string> boxes_;
  FakeCompressor fake_;
};

TEST_F(CompressorTest, WithoutTheCodecTheStartFailsWithTheMessage) {
  CompressorBackend backend;
  EXPECT_FALSE(backend.Start(Settings(5, 25)));
  EXPECT_FALSE(backend.is_open());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "Error Init compressor! 请重新运行同目录下的wmv9VCMsetup.exe,安装压缩引擎!");
  // Starts as true so that the last check proves Compress() clears the flag even when no
  // compressor is open.
  bool key = true;
  std::vector<uint8_t> picture(352 * 288 * 2), out(CodecOutputRoom(352, 288));
  EXPECT_EQ(backend.Compress(picture.data(), out.data(), out.size(), true, &key), -1);
  EXPECT_FALSE(key);
}

TEST_F(CompressorTest, StateEditsAtTheirOffsets) {
  struct Case {
    int quantiser, key_interval;
    uint8_t quality, distance_lo, distance_hi;
    const char* text;
  };
  // Key intervals of 50, 300 and 10 at 25 frames per second give 2, 12 and 0 seconds. The last two
  // are out of range and become 1, so the distances are 1666 (0x0682), 833 (0x0341) and 833.
  // Quantiser 12 lies outside the table and gets quality 40.
  const Case cases[] = {
      {5, 50, 79, 0x82, 0x06,
       "-v_interlace 0 -v_frameratedown 1:1 -v_mode 2 -v_quality 79 -v_keydist 1666 -v_profile SP "
       "-v_performance 0 "},
      {5, 300, 79, 0x41, 0x03,
       "-v_interlace 0 -v_frameratedown 1:1 -v_mode 2 -v_quality 79 -v_keydist 833 -v_profile SP "
       "-v_performance 0 "},
      {12, 10, 40, 0x41, 0x03,
       "-v_interlace 0 -v_frameratedown 1:1 -v_mode 2 -v_quality 40 -v_keydist 833 -v_profile SP "
       "-v_performance 0 "},
  };
  RegisterFake();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "q " << c.quantiser << " key " << c.key_interval);
    // A new backend for each case: its destructor closes the compressor at the end of the pass, so
    // the next Start() opens it again instead of reusing an open one.
    CompressorBackend backend;
    ASSERT_TRUE(backend.Start(Settings(c.quantiser, c.key_interval)));
    EXPECT_EQ(fake_.open_mode, UINT(ICMODE_FASTCOMPRESS));
    const std::vector<uint8_t>& s = fake_.state_given;
    ASSERT_EQ(s.size(), 4096u);
    EXPECT_EQ(s[1724], c.quality);
    EXPECT_EQ(s[1728], c.distance_lo);
    EXPECT_EQ(s[1729], c.distance_hi);
    EXPECT_EQ(s[1680], 0);
    EXPECT_EQ(s[1692], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&s[284]), c.text);
    EXPECT_EQ(std::memcmp(&s[2312], &s[1680], 64), 0);
    // The expected value follows the pattern 0xA0 + index % 7. Byte 283 lies just before the
    // option text and byte 2376 just after the 64 mirrored bytes from 2312, so a write one byte
    // too far on either side shows up.
    EXPECT_EQ(s[283], uint8_t(0xA0 + 283 % 7));  // untouched around the edits
    EXPECT_EQ(s[2376], uint8_t(0xA0 + 2376 % 7));
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(CompressorTest, QualityAndKeyDistanceTables) {
  const int quality[] = {90, 90, 90, 86, 83, 79, 68, 61, 54, 50, 40};
  for (int q = 0; q <= 10; ++q) EXPECT_EQ(CompressorQuality(q), quality[q]) << q;
  // Together with quantiser 10 in the loop, this covers the values just outside both ends of the
  // table.
  EXPECT_EQ(CompressorQuality(-1), 40);
  EXPECT_EQ(CompressorKeyDistance(50, 25), 1666);
  EXPECT_EQ(CompressorKeyDistance(300, 25), 833);
  EXPECT_EQ(CompressorKeyDistance(250, 25), 8333);  // s = 10 is kept
  EXPECT_EQ(CompressorKeyDistance(0, 25), 833);
  // A rate of 0 must not divide by zero; the factor of 0 then makes the distance 0.
  EXPECT_EQ(CompressorKeyDistance(25, 0), 0);
}

TEST_F(CompressorTest, ShortStateIsRefused) {
  // One byte below the minimum is the closest size that must be refused. The uniform fill shows
  // that nothing was written before the refusal.
  std::vector<uint8_t> state(kCompressorStateMinSize - 1, 0xEE);
  EXPECT_FALSE(EditCompressorState(state.data(), state.size(), 5, 50, 25));
  EXPECT_EQ(state, std::vector<uint8_t>(kCompressorStateMinSize - 1, 0xEE));

  RegisterFake();
  // 2000 bytes would hold the option text and the binary fields but not the copy at 2312. Start()
  // must fail without handing a state back or beginning compression.
  fake_.state_size = 2000;
  CompressorBackend backend;
  EXPECT_FALSE(backend.Start(Settings(5, 50)));
  EXPECT_TRUE(fake_.state_given.empty());
  EXPECT_EQ(fake_.begins, 0);
}

TEST_F(CompressorTest, NoStateFailsTheStart) {
  RegisterFake();
  // A compressor that reports no state at all is a failure too, not a reason to go on with
  // unedited settings.
  fake_.state_size = 0;
  CompressorBackend backend;
  EXPECT_FALSE(backend.Start(Settings(5, 50)));
  EXPECT_EQ(fake_.begins, 0);
}

TEST_F(CompressorTest, BeginFailureShowsItsMessage) {
  RegisterFake();
  // The state is accepted here and only the begin step fails, so the single box must carry the
  // begin text and not the one for a failed open.
  fake_.refuse_begin = true;
  CompressorBackend backend;
  EXPECT_FALSE(backend.Start(Settings(5, 50)));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "ICCompress error begin");
}

TEST_F(CompressorTest, FormatsAndKeyFrames) {
  RegisterFake();
  fake_.extra_format_bytes = 200;  // room is left behind the header
  CompressorBackend backend;
  ASSERT_TRUE(backend.Start(Settings(5, 50)));
  EXPECT_EQ(fake_.begin_input.biSize, 40u);
  EXPECT_EQ(fake_.begin_input.biWidth, 352);
  EXPECT_EQ(fake_.begin_input.biHeight, 288);
  EXPECT_EQ(fake_.begin_input.biPlanes, 1);
  EXPECT_EQ(fake_.begin_input.biBitCount, 16);
  EXPECT_EQ(fake_.begin_input.biCompression, DVR_FOURCC('Y', 'U', 'Y', '2'));
  EXPECT_EQ(fake_.begin_input.biSizeImage, 352u * 288 * 2);
  EXPECT_EQ(fake_.begin_output.biCompression, kWmv3);
  EXPECT_EQ(fake_.begin_output.biSizeImage, 352u * 288 * 2);

  std::vector<uint8_t> picture(352 * 288 * 2, 0x33), out(CodecOutputRoom(352, 288));
  bool key = false;
  // The fake answers a key frame request with 32 bytes and a plain frame with 16, so the length
  // also shows which kind was made. Frame numbers count from 0 after Start().
  EXPECT_EQ(backend.Compress(picture.data(), out.data(), out.size(), true, &key), 32);
  EXPECT_TRUE(key);
  EXPECT_EQ(fake_.last_flags, ICCOMPRESS_KEYFRAME);
  EXPECT_EQ(fake_.last_frame_number, 0);
  EXPECT_EQ(backend.Compress(picture.data(), out.data(), out.size(), false, &key), 16);
  EXPECT_FALSE(key);
  EXPECT_EQ(fake_.last_flags, 0u);
  EXPECT_EQ(fake_.last_frame_number, 1);

  // Two separate ways to lose a packet: the compressor returns an error, or it reports success
  // with a length one byte above the 202752 bytes of the output format. Both must come back as -1.
  fake_.compress_result = ICERR_INTERNAL;
  EXPECT_EQ(backend.Compress(picture.data(), out.data(), out.size(), true, &key), -1);
  fake_.compress_result = ICERR_OK;
  fake_.claimed_length = 352 * 288 * 2 + 1;  // more than it was given room for
  EXPECT_EQ(backend.Compress(picture.data(), out.data(), out.size(), false, &key), -1);

  backend.End();
  backend.Close();
  // One end and one close are expected, matching the single Start().
  EXPECT_EQ(fake_.ends, 1);
  EXPECT_EQ(fake_.closes, 1);
  EXPECT_FALSE(backend.is_open());
}

TEST_F(CompressorTest, ReconfigureEndsAndBeginsAgain) {
  RegisterFake();
  CompressorBackend backend;
  ASSERT_TRUE(backend.Start(Settings(5, 50)));
  EXPECT_TRUE(backend.Reconfigure(Settings(3, 300)));
  // Start() began once, so one reconfiguration makes one end and a second begin. Quantiser 3 gives
  // quality 86; 300 / 25 is 12 seconds, which falls back to 1, and 833 has the low byte 0x41.
  EXPECT_EQ(fake_.ends, 1);
  EXPECT_EQ(fake_.begins, 2);
  EXPECT_EQ(fake_.state_given[1724], 86);
  EXPECT_EQ(fake_.state_given[1728], 0x41);

  fake_.refuse_state = true;  // the steps go on, the result is 0
  EXPECT_FALSE(backend.Reconfigure(Settings(4, 50)));
  // The third begin proves that a refused state does not stop the sequence, although the call
  // reports failure.
  EXPECT_EQ(fake_.begins, 3);
  fake_.refuse_state = false;
  fake_.refuse_begin = true;
  EXPECT_FALSE(backend.Reconfigure(Settings(4, 50)));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "ICCompress error begin");
  bool key = false;
  std::vector<uint8_t> picture(352 * 288 * 2), out(CodecOutputRoom(352, 288));
  // After the failed begin the compressor is still open but not started, so Compress() has to
  // refuse the frame.
  EXPECT_EQ(backend.Compress(picture.data(), out.data(), out.size(), true, &key), -1);
}

}  // namespace
}  // namespace encoril::test
