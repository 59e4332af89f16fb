// The growable byte buffer of a queue slot.
#include "base/byte_buffer.h"

#include <gtest/gtest.h>

namespace castrel {
namespace {

TEST(ByteBuffer, AllocateZeroesAndAppendRespectsCapacity) {
  ByteBuffer b;
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.Append("x", 1), -1);  // no storage yet
  ASSERT_TRUE(b.Allocate(8));
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(b.data()[i], 0);
  EXPECT_EQ(b.Append("abcde", 5), 5);
  EXPECT_EQ(b.Append("wxyz", 4), -1);  // 3 left: nothing written
  EXPECT_EQ(b.length(), 5u);
  EXPECT_EQ(b.Append("xyz", 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.unit()), b.unitLength()), "abcdexyz");
}

TEST(ByteBuffer, GrowResetsPositionsAndResetFrees) {
  ByteBuffer b;
  ASSERT_TRUE(b.Grow(4));  // an empty buffer is allocated
  EXPECT_EQ(b.capacity(), 4u);
  b.Append("abcd", 4);
  ASSERT_TRUE(b.Grow(100));
  EXPECT_EQ(b.capacity(), 100u);
  EXPECT_EQ(b.length(), 0u);
  ASSERT_TRUE(b.Reserve(50));  // big enough already: no new storage
  EXPECT_EQ(b.capacity(), 100u);
  b.Append("12", 2);
  b.Rewind();
  EXPECT_EQ(b.length(), 0u);
  b.Reset();
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.data(), nullptr);
}

}  // namespace
}  // namespace castrel
