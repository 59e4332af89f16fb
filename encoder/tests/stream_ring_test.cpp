/*
 * Drives both ends of the packet ring from one thread. The fixture attaches a full-size ring to
 * its own buffer; the tests write packets, peek at them in place and skip them to give the room
 * back. Free and Waiting then show whether a write or a refusal moved the ring.
 */
#include "stream_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "stream_packet.h"

namespace encoril::test {
namespace {

class StreamRingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ring_.Attach(buffer_.data(), int(buffer_.size()))); }
  // Filled with 0xAB so that the zeroes seen after Attach can only come from Attach.
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kStreamRingSize, 0xAB);
  StreamRing ring_;
};

TEST_F(StreamRingTest, AttachZeroesAndRefusesSecondBuffer) {
  EXPECT_EQ(buffer_[0], 0);
  EXPECT_EQ(buffer_.back(), 0);
  std::vector<uint8_t> other(16);
  EXPECT_FALSE(ring_.Attach(other.data(), 16));
  StreamRing empty;
  EXPECT_FALSE(empty.Attach(nullptr, 16));
}

TEST_F(StreamRingTest, PacketIsHeaderThenPayloadAndWrapsWhole) {
  std::vector<uint8_t> payload(100000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
  // Three packets move the write position near the end; the third wraps.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(ring_.WritePacket(dvr::MakeStreamTag(dvr::kPacketMainOther, 5), payload.data(), int(payload.size())));
    uint8_t header[8];
    ASSERT_TRUE(ring_.PeekCopy(0, header, 8));
    uint32_t tag, length;
    std::memcpy(&tag, header, 4);
    std::memcpy(&length, header + 4, 4);
    EXPECT_EQ(tag, 0x01000500u);
    EXPECT_EQ(length, payload.size());
    std::vector<uint8_t> out(payload.size());
    ASSERT_TRUE(ring_.PeekCopy(8, out.data(), int(out.size())));
    EXPECT_EQ(out, payload);
    if (round == 2) {
      // Two earlier packets of 100008 bytes put this payload at offset 200024, with 62120 bytes
      // left to the end, so no single pointer can cover it, while PeekCopy joins the two pieces.
      EXPECT_EQ(ring_.Contiguous(8, int(out.size())), nullptr) << "the third packet wraps";
    }
    ring_.Skip(8 + int(payload.size()));
  }
  EXPECT_EQ(ring_.Waiting(), 0);
}

TEST_F(StreamRingTest, RefusesWhenFreeRoomIsShort) {
  std::vector<uint8_t> big(100000);
  ASSERT_TRUE(ring_.WritePacket(1, big.data(), int(big.size())));
  ASSERT_TRUE(ring_.WritePacket(1, big.data(), int(big.size())));
  const int free_before = ring_.Free();
  // 262144 - 200016 = 62128 free: a 60000-byte packet still fits, then the
  // 8192-byte reserve refuses even a small one.
  ASSERT_TRUE(ring_.WritePacket(1, big.data(), 60000));
  // The 60008 bytes leave 2120 free: the reserve is compared with the room before a write, not
  // after it.
  EXPECT_LT(ring_.Free(), kPacketMinFree);
  EXPECT_FALSE(ring_.WritePacket(1, big.data(), 4));
  EXPECT_EQ(ring_.Free(), free_before - 60008);
  // A refused packet leaves nothing behind.
  ring_.Reset();
  EXPECT_EQ(ring_.Waiting(), 0);
  EXPECT_FALSE(ring_.WritePacket(1, nullptr, 10));
  EXPECT_FALSE(ring_.WritePacket(1, big.data(), -1));
  EXPECT_EQ(ring_.Waiting(), 0);
}

TEST_F(StreamRingTest, MotionReserveIsOneByteMore) {
  std::vector<uint8_t> big(kStreamRingSize);
  // Leave exactly 8192 + 110 free, so after a 102-byte packet 8192 remain.
  const int fill = kStreamRingSize - (kPacketMinFree + 110) - 8;
  ASSERT_TRUE(ring_.WritePacket(1, big.data(), fill));
  EXPECT_EQ(ring_.Free(), kPacketMinFree + 110);
  ASSERT_TRUE(ring_.WritePacket(1, big.data(), 102, kMotionMinFree));
  EXPECT_EQ(ring_.Free(), kPacketMinFree);
  // Exactly 8192 bytes free is too little for the motion reserve but enough for the ordinary one,
  // so the same 102 bytes are refused here and accepted next.
  EXPECT_FALSE(ring_.WritePacket(1, big.data(), 102, kMotionMinFree));
  EXPECT_TRUE(ring_.WritePacket(1, big.data(), 102));
}

}  // namespace
}  // namespace encoril::test
