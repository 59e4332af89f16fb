// The single-producer single-consumer ring of unit slots.
#include "base/ring_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace castrel {
namespace {

// Producer protocol: peek the write slot, fill it, commit.
bool PutUnit(RingQueue& q, uint32_t id) {
  QueueSlot* s = q.PeekWrite();
  if (!s) return false;
  s->id = id;
  // Nothing is published before Commit, so leaving here does not queue a half-filled unit.
  if (!s->buffer->Reserve(4)) return false;
  s->buffer->Append(&id, 4);
  return q.Commit() != nullptr;
}

// The id travels twice, as payload bytes and in the slot's metadata, and both must agree.
// 0xFFFFFFFF reports an empty queue, so no test may queue it as an id.
uint32_t TakeId(RingQueue& q) {
  ByteBuffer out;
  QueueSlot meta;
  if (!q.TakeCopy(&out, &meta)) return 0xFFFFFFFF;
  uint32_t fromBytes;
  std::memcpy(&fromBytes, out.unit(), 4);
  EXPECT_EQ(fromBytes, meta.id);
  return meta.id;
}

TEST(RingQueue, ASizeOfNHoldsNMinusOne) {
  RingQueue q;
  ASSERT_TRUE(q.Create(200, 0));
  for (uint32_t i = 0; i < 199; ++i) ASSERT_TRUE(PutUnit(q, i)) << i;
  EXPECT_EQ(q.Count(), 199);
  EXPECT_TRUE(q.IsFull());
  EXPECT_EQ(q.PeekWrite(), nullptr);
  EXPECT_EQ(q.Commit(), nullptr);
  // Taking one unit frees exactly the place that unit 199 needs.
  EXPECT_EQ(TakeId(q), 0u);
  EXPECT_TRUE(PutUnit(q, 199));
}

TEST(RingQueue, SizesBelowTwoAreRefused) {
  RingQueue q;
  EXPECT_FALSE(q.Create(1, 0));
  EXPECT_FALSE(q.Create(0, 0));
  EXPECT_FALSE(q.Create(-5, 0));
  EXPECT_EQ(q.size(), 0);
  EXPECT_EQ(q.PeekWrite(), nullptr);
  EXPECT_EQ(q.Take(), nullptr);
  EXPECT_EQ(q.Count(), 0);
  ASSERT_TRUE(q.Create(2, 0));
  EXPECT_TRUE(PutUnit(q, 1));
  EXPECT_FALSE(PutUnit(q, 2));
}

TEST(RingQueue, TakeOnEmptyChangesNothing) {
  RingQueue q;
  ASSERT_TRUE(q.Create(4, 16));
  EXPECT_EQ(q.Take(), nullptr);
  EXPECT_EQ(q.PeekRead(), nullptr);
  EXPECT_EQ(q.Count(), 0);
  ASSERT_TRUE(PutUnit(q, 7));
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.PeekRead()->id, 7u);
  EXPECT_EQ(q.Take()->id, 7u);
  EXPECT_EQ(q.Take(), nullptr);
  // The second argument of Create shows up as the capacity of a slot that was never written. Index
  // 3 is the last valid one in a ring of 4.
  EXPECT_EQ(q.SlotAt(3)->buffer->capacity(), 16u);
  EXPECT_EQ(q.SlotAt(4), nullptr);
}

TEST(RingQueue, CountAfterTheWriteIndexWrapped) {
  RingQueue q;
  ASSERT_TRUE(q.Create(10, 0));
  for (uint32_t i = 0; i < 8; ++i) ASSERT_TRUE(PutUnit(q, i));
  for (int i = 0; i < 6; ++i) TakeId(q);  // read index 6
  for (uint32_t i = 8; i < 12; ++i) ASSERT_TRUE(PutUnit(q, i));  // write index wraps to 2
  // The write index 2 lies behind the read index 6, so the size is added: 10 + 2 - 6 = 6 units,
  // ids 6 to 11.
  EXPECT_EQ(q.Count(), 10 + 2 - 6);
  for (uint32_t want = 6; want < 12; ++want) EXPECT_EQ(TakeId(q), want);
  EXPECT_EQ(q.Count(), 0);
}

TEST(RingQueue, ClearIsDoneByTheConsumer) {
  RingQueue q;
  ASSERT_TRUE(q.Create(8, 0));
  for (uint32_t i = 1; i <= 5; ++i) ASSERT_TRUE(PutUnit(q, i));
  EXPECT_EQ(q.RequestClear(), 5);
  EXPECT_EQ(q.Count(), 0);
  // A key frame queued after the request survives it.
  ASSERT_TRUE(PutUnit(q, 100));
  EXPECT_EQ(q.Count(), 1);
  EXPECT_EQ(q.RequestClear(), 1);  // a second request counts only what is new
  ASSERT_TRUE(PutUnit(q, 101));
  // This take passes over units 1 to 5 and unit 100, dropped by the two requests, and lands on the
  // first unit queued after them.
  EXPECT_EQ(TakeId(q), 101u);
  EXPECT_EQ(TakeId(q), 0xFFFFFFFFu);

  for (uint32_t i = 1; i <= 3; ++i) ASSERT_TRUE(PutUnit(q, i));
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.PeekRead(), nullptr);
}

TEST(RingQueue, ASlotBeingCopiedIsNeverOverwritten) {
  RingQueue q;
  ASSERT_TRUE(q.Create(5, 0));
  for (uint32_t i = 1; i <= 3; ++i) ASSERT_TRUE(PutUnit(q, i));
  QueueSlot* held = q.PeekRead();  // the consumer copies unit 1
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(q.RequestClear(), 2);  // units 2 and 3; unit 1 is on its way out
  // The producer may not reach the held slot.
  ASSERT_TRUE(PutUnit(q, 50));
  // Units 1, 2, 3 and 50 fill four of the five slots and one must stay free. The cleared units 2
  // and 3 give no room yet, because the read position cannot pass the held slot.
  EXPECT_FALSE(PutUnit(q, 51));
  EXPECT_EQ(held->id, 1u);
  // Take ends the copy begun by PeekRead and returns the same slot.
  EXPECT_EQ(q.Take(), held);
  EXPECT_EQ(TakeId(q), 50u);
  EXPECT_EQ(q.Count(), 0);
}

TEST(RingQueue, AFullQueueThatIsClearedTakesTheNextUnitAtOnce) {
  RingQueue q;
  ASSERT_TRUE(q.Create(4, 0));
  for (uint32_t i = 1; i <= 3; ++i) ASSERT_TRUE(PutUnit(q, i));
  EXPECT_TRUE(q.IsFull());
  EXPECT_EQ(q.RequestClear(), 3);
  EXPECT_FALSE(q.IsFull());
  // No slot is held here, so all three places are usable again before the consumer has made a
  // single call.
  for (uint32_t i = 10; i <= 12; ++i) ASSERT_TRUE(PutUnit(q, i));
  EXPECT_TRUE(q.IsFull());
  EXPECT_EQ(q.Count(), 3);
  for (uint32_t want = 10; want <= 12; ++want) EXPECT_EQ(TakeId(q), want);
}

TEST(RingQueue, ProducerAndConsumerThreadsKeepOrder) {
  RingQueue q;
  ASSERT_TRUE(q.Create(16, 0));
  constexpr uint32_t kUnits = 20000;
  std::atomic<bool> failed{false};
  std::thread producer([&] {
    // The id moves on only after a successful put, so a full ring means another try with the same
    // unit.
    for (uint32_t i = 1; i <= kUnits;) {
      if (PutUnit(q, i)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  uint32_t want = 1;
  while (want <= kUnits) {
    uint32_t got = TakeId(q);
    if (got == 0xFFFFFFFF) {
      std::this_thread::yield();
      continue;
    }
    if (got != want) failed = true;
    // The count goes on even after a mismatch. Leaving the loop early could strand the producer at
    // a full ring, and join would then hang.
    ++want;
  }
  producer.join();
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace castrel
