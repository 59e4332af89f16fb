// The encoder side of the ring: a frame that does not fit is lost, so the
// stream's other frames wait for the next key frame.

#include "stream_output.h"

#include <gtest/gtest.h>

#include <cstring>

#include <vector>

#include "stream_packet.h"

namespace encoril::test {
namespace {

class StreamOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ring_.Attach(buffer_.data(), kStreamRingSize));
    out_.Bind(&ring_, 7);
  }
  // Leaves less than the 8192-byte reserve free.
  void Fill() {
    std::vector<uint8_t> big(100000);
    for (int size : {20000, 100}) {
      while (ring_.WritePacket(dvr::MakeStreamTag(dvr::kPacketMainOther, 7), big.data(), size)) {
      }
    }
  }
  std::vector<uint8_t> Types() {
    std::vector<uint8_t> types;
    uint8_t header[8];
    while (ring_.PeekCopy(0, header, 8)) {
      uint32_t len;
      std::memcpy(&len, header + 4, 4);
      types.push_back(header[3]);
      EXPECT_EQ(header[1], 7);
      ring_.Skip(8 + int(len));
    }
    return types;
  }
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kStreamRingSize);
  StreamRing ring_;
  StreamOutput out_;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(5000, 0x11);
};

TEST_F(StreamOutputTest, LostMainFrameHoldsBackOtherFramesUntilAKeyFrame) {
  ASSERT_TRUE(out_.WriteMain(true, frame_.data(), 5000));
  Fill();
  EXPECT_FALSE(out_.WriteMain(false, frame_.data(), 5000));
  EXPECT_TRUE(out_.main_needs_key());
  ring_.Reset();
  ASSERT_TRUE(Types().empty());
  // Room again, but the reference is gone: other frames and skips stay out.
  EXPECT_FALSE(out_.WriteMain(false, frame_.data(), 5000));
  EXPECT_FALSE(out_.WriteSkip());
  // The sub stream is a stream of its own.
  EXPECT_TRUE(out_.WriteSub(false, frame_.data(), 300));
  EXPECT_TRUE(out_.WriteMain(true, frame_.data(), 5000));
  EXPECT_FALSE(out_.main_needs_key());
  EXPECT_TRUE(out_.WriteMain(false, frame_.data(), 5000));
  EXPECT_TRUE(out_.WriteSkip());
  EXPECT_EQ(Types(), (std::vector<uint8_t>{0x11, 0x00, 0x01, 0x01}));
  EXPECT_EQ(out_.dropped(), 3);
}

TEST_F(StreamOutputTest, FramesOfTheReaderLimitAreNeverWritten) {
  std::vector<uint8_t> huge(102400, 0x22);
  EXPECT_FALSE(out_.WriteMain(true, huge.data(), 102400));
  EXPECT_TRUE(out_.main_needs_key());
  EXPECT_FALSE(out_.WriteSub(true, huge.data(), 102400));
  EXPECT_TRUE(out_.sub_needs_key());
  EXPECT_TRUE(out_.WriteMain(true, huge.data(), 102399));
  EXPECT_TRUE(out_.WriteSub(true, huge.data(), 1000));
  EXPECT_EQ(Types(), (std::vector<uint8_t>{0x00, 0x10}));
}

TEST_F(StreamOutputTest, SkipPacketsAndMotionReports) {
  ASSERT_TRUE(out_.WriteSkip());
  ASSERT_TRUE(out_.WriteSubSkip());
  std::vector<uint8_t> report(102, 3);
  ASSERT_TRUE(out_.WriteMotion(report.data(), 102));
  uint8_t bytes[24];
  ASSERT_TRUE(ring_.PeekCopy(0, bytes, 24));
  const uint8_t expected[24] = {0x00, 0x07, 0x00, 0x01, 4, 0, 0, 0, 0, 0, 0, 0,
                                0x00, 0x07, 0x00, 0x11, 4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, expected, 24), 0);
  EXPECT_EQ(Types(), (std::vector<uint8_t>{0x01, 0x11, 0x08}));
}

}  // namespace
}  // namespace encoril::test
