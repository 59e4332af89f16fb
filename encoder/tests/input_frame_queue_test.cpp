/*
 * Tests the queue of frame slots between the host's writes and the encoder, on one thread that
 * plays both sides. QueueFrame checks a frame against the picture size and copies it, with an
 * optional map behind it, into a free slot; it answers 0 for queued, 1 for refused and 2 for full.
 * ConsumerPeek shows the oldest queued slot without taking it, and ConsumerRelease then frees that
 * slot for a later write. The slots need their memory and their place in the queue before the
 * first frame.
 */
#include "input_frame_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace encoril::test {
namespace {

class InputQueueTest : public ::testing::Test {
 protected:
  static constexpr int kW = 64;
  static constexpr int kH = 32;
  void SetUp() override {
    queue_.BindSlots(kInputSlots);
    for (int i = 0; i < kInputSlots; ++i) {
      ASSERT_TRUE(slots_[i].Make(kW, kH));
      // The queue is handed pointers to the fixture's slots; slots_ is declared before queue_ and
      // so outlives it.
      queue_.SetSlot(i, &slots_[i]);
    }
  }
  FrameSlot slots_[kInputSlots];
  InputFrameQueue queue_;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(FrameBytes(kW, kH), 0x55);
};

TEST_F(InputQueueTest, FourFramesFitTheFifthIsDropped) {
  // No consumer takes anything: the queue holds all four slots.
  std::vector<int> results;
  for (int i = 0; i < 5; ++i) results.push_back(QueueFrame(queue_, kW, kH, frame_.data(), int(frame_.size()), nullptr, 0));
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 2}));
  // The consumer frees one: the next write gets it.
  ASSERT_NE(queue_.ConsumerPeek(), nullptr);
  // Peeking alone frees nothing. After this release three slots are in use, so one write fits and
  // the next answers 2.
  ASSERT_NE(queue_.ConsumerRelease(), nullptr);
  EXPECT_EQ(QueueFrame(queue_, kW, kH, frame_.data(), int(frame_.size()), nullptr, 0), 0);
  EXPECT_EQ(QueueFrame(queue_, kW, kH, frame_.data(), int(frame_.size()), nullptr, 0), 2);
}

TEST_F(InputQueueTest, ConsumerSeesFramesInOrderAndEmptyQueueGivesNone) {
  EXPECT_EQ(queue_.ConsumerPeek(), nullptr);
  EXPECT_EQ(queue_.ConsumerRelease(), nullptr);
  for (int i = 0; i < 3; ++i) {
    // Marks each frame by its first byte. The same buffer is overwritten for the next one, so
    // reading 0, 1, 2 back also proves that the queue copied the bytes.
    frame_[0] = uint8_t(i);
    ASSERT_EQ(QueueFrame(queue_, kW, kH, frame_.data(), int(frame_.size()), nullptr, 0), 0);
  }
  for (int i = 0; i < 3; ++i) {
    FrameSlot* slot = queue_.ConsumerPeek();
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->buffer[0], i);
    EXPECT_EQ(slot->length, int(frame_.size()));
    queue_.ConsumerRelease();
  }
  EXPECT_EQ(queue_.ConsumerPeek(), nullptr);
}

TEST_F(InputQueueTest, MapTravelsBehindTheFrame) {
  std::vector<uint8_t> map(CallerMapBytes(kW, kH), 0x77);
  ASSERT_EQ(QueueFrame(queue_, kW, kH, frame_.data(), int(frame_.size()), map.data(), int(map.size())), 0);
  FrameSlot* slot = queue_.ConsumerPeek();
  ASSERT_NE(slot, nullptr);
  // The slot's length covers frame and map together, so the map begins at the frame's own size.
  EXPECT_EQ(size_t(slot->length), frame_.size() + map.size());
  EXPECT_EQ(slot->buffer[frame_.size()], 0x77);
  EXPECT_EQ(slot->buffer[frame_.size() + map.size() - 1], 0x77);
}

TEST_F(InputQueueTest, BadFramesAreRefusedAndNotCommitted) {
  std::vector<uint8_t> big(FrameBytes(kW, kH) + 8, 1);
  std::vector<uint8_t> map(CallerMapBytes(kW, kH));
  struct Case {
    const char* what;
    const void* data;
    int length;
    const void* map;
    int map_length;
  } cases[] = {
      {"null frame", nullptr, int(frame_.size()), nullptr, 0},
      {"oversize frame", big.data(), int(big.size()), nullptr, 0},
      {"zero length", frame_.data(), 0, nullptr, 0},
      {"negative length", frame_.data(), -5, nullptr, 0},
      {"short map", frame_.data(), int(frame_.size()), map.data(), int(map.size()) - 2},
      {"negative map", frame_.data(), int(frame_.size()), map.data(), -int(map.size())},
  };
  for (const Case& c : cases) {
    // A refused write must not use up a slot, or the consumer would be shown a frame that was
    // never filled in.
    EXPECT_EQ(QueueFrame(queue_, kW, kH, c.data, c.length, c.map, c.map_length), 1) << c.what;
    EXPECT_EQ(queue_.ConsumerPeek(), nullptr) << c.what;
  }
  // A slot made for a smaller picture never takes a larger frame.
  EXPECT_EQ(QueueFrame(queue_, kW * 2, kH, big.data(), int(frame_.size()) + 16, nullptr, 0), 1);
  EXPECT_EQ(queue_.ConsumerPeek(), nullptr);
}

}  // namespace
}  // namespace encoril::test
