// The server's inner parts on their own: the command queue, the viewer
// counters, the time-out rule and the user list's reservations.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "server/command_queue.h"
#include "server/net_server.h"
#include "server/user_list.h"

namespace castrel {
namespace {

// With room for three, pushes 0 to 2 are taken and 3 and 4 are refused and counted as dropped.
// What is already queued is not pushed out by a newcomer, so 0, 1 and 2 come out in order.
TEST(ServerCommandQueueTest, IsBoundedAndKeepsArrivalOrder) {
  CommandQueue q(3);
  for (int i = 0; i < 5; ++i) {
    QueuedCommand c;
    c.message[0] = uint8_t(i);
    EXPECT_EQ(q.Push(std::move(c)), i < 3);
  }
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.dropped(), 2u);
  QueuedCommand out;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(q.WaitPop(&out, 10));
    EXPECT_EQ(out.message[0], i);
  }
  // An empty queue makes the wait end with false, so a caller must check the result before using
  // the message.
  EXPECT_FALSE(q.WaitPop(&out, 10));
}

// One sender's flood fills only its own share, and the others' messages are
// taken in turn with it: the one message of a second sender comes second.
TEST(ServerCommandQueueTest, EverySenderHasABoundedShareAndATurn) {
  // The total of 4096 is far above the 1000 pushes, so the share of 64 is what refuses the flood.
  CommandQueue q(4096, 64);
  // The senders made here differ in port alone, so a sender is told apart by address and port
  // together.
  auto from = [](uint16_t port, uint8_t tag) {
    QueuedCommand c;
    c.hasSource = true;
    c.source.sin_family = AF_INET;
    c.source.sin_port = htons(port);
    c.source.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c.message[0] = tag;
    return c;
  };
  int taken = 0;
  for (int i = 0; i < 1000; ++i) taken += q.Push(from(1000, 1)) ? 1 : 0;
  EXPECT_EQ(taken, 64);
  EXPECT_EQ(q.dropped(), 1000u - 64u);
  ASSERT_TRUE(q.Push(from(2000, 2)));
  ASSERT_TRUE(q.Push(from(2000, 3)));
  QueuedCommand out;
  // The turns give tags 1, 2, 1, 3: the flooder and the second sender alternate, and each keeps
  // its own order. Of 64 + 2 queued messages four are taken, which leaves 62.
  ASSERT_TRUE(q.Pop(&out));
  EXPECT_EQ(out.message[0], 1);
  ASSERT_TRUE(q.Pop(&out));
  EXPECT_EQ(out.message[0], 2);
  ASSERT_TRUE(q.Pop(&out));
  EXPECT_EQ(out.message[0], 1);
  ASSERT_TRUE(q.Pop(&out));
  EXPECT_EQ(out.message[0], 3);
  EXPECT_EQ(q.size(), 62u);
}

// The cap is not a hard maximum: 512 still steps to 513, and the next increment brings it back to
// 512. Code that reads such a counter must allow for 513. The decrement stops at 0.
TEST(ServerCountersTest, CeilingAndFloor) {
  std::atomic<int> c{511};
  IncrementCapped(&c);
  EXPECT_EQ(c, 512);
  IncrementCapped(&c);
  EXPECT_EQ(c, 513);
  IncrementCapped(&c);
  EXPECT_EQ(c, 512);
  c = 1;
  DecrementFloor(&c);
  DecrementFloor(&c);
  EXPECT_EQ(c, 0);
}

TEST(ServerClientTimeoutTest, OnlyElevenTo17999SecondsAreTaken) {
  // Each row is the input and the value taken. The pairs 10 and 11, and 17999 and 18000, sit on
  // both sides of the limits; a value outside them becomes 60.
  const int table[][2] = {{10, 60}, {11, 11}, {0, 60}, {-5, 60}, {17999, 17999}, {18000, 60}, {300, 300}};
  for (const auto& row : table) EXPECT_EQ(NetServer::ClientTimeoutFrom(row[0]), row[1]) << row[0];
}

TEST(ServerObjectTest, TtlSurvivesASecondStartAndIsBackTo32AfterStop) {
  NetServer server;
  EXPECT_EQ(server.ttl(), 32);
  EXPECT_TRUE(server.SetTtl(64));
  bool started = false;
  for (int attempt = 0; attempt < 40 && !started; ++attempt) {
    // The process id picks the first port, so test processes running side by side seldom collide.
    // The step of 7919 moves a retry far from a busy port, and the results lie between 21000 and
    // 60980.
    server.SetNetPort(uint16_t(21000 + ((getpid() + attempt * 7919) % 2000) * 20), 6050);
    started = server.Start(2, 10);
  }
  ASSERT_TRUE(started);
  // Start was given 10, which is below the lowest accepted value, so the default of 60 applies.
  EXPECT_EQ(server.clientTimeout(), 60);
  EXPECT_EQ(server.ttl(), 64);
  // A second Start without a Stop takes the new channel count and time-out but leaves the TTL
  // alone.
  ASSERT_TRUE(server.Start(3, 11));
  EXPECT_EQ(server.ttl(), 64);
  EXPECT_EQ(server.channelCount(), 3);
  EXPECT_EQ(server.clientTimeout(), 11);
  server.Stop();
  EXPECT_EQ(server.ttl(), 32);
  // After Stop the TTL can't be set, although it could be before the first Start.
  EXPECT_FALSE(server.SetTtl(64));
  EXPECT_FALSE(server.started());
}

TEST(ServerUserListTest, ReservationBelongsToItsMaker) {
  UserList list(0);
  list.SetUp("234.0.0.1", 5052, 60);
  const uint32_t addr = 0x7F000001;
  const int i = list.Reserve(1, nullptr, addr, 7);
  ASSERT_EQ(i, 0);
  // Index, client id, connect type and address must all match. The lines below change one at a
  // time, and an index outside the list gives false.
  EXPECT_TRUE(list.IsReservedBy(i, 7, 1, addr));
  EXPECT_FALSE(list.IsReservedBy(i, 8, 1, addr));
  EXPECT_FALSE(list.IsReservedBy(i, 7, 0, addr));
  EXPECT_FALSE(list.IsReservedBy(i, 7, 1, addr + 1));
  EXPECT_FALSE(list.IsReservedBy(64, 7, 1, addr));
  EXPECT_FALSE(list.IsReservedBy(-1, 7, 1, addr));
  // An add from another client leaves the reservation as it was.
  AddRequest r;
  r.index = i;
  r.clientId = 8;
  r.sourceAddress = addr;
  EXPECT_EQ(list.Add(r, nullptr), -1);
  EXPECT_EQ(list.StateOf(i), kSlotReserved);
  // The buffer count can't change while a slot is reserved; it is accepted once Delete has freed
  // the slot.
  EXPECT_FALSE(list.SetBufferCount(10));
  EXPECT_TRUE(list.Delete(i).removed);
  EXPECT_TRUE(list.SetBufferCount(10));
  EXPECT_EQ(list.bufferCount(), 10);
  // Deleting a free slot is harmless and reports that nothing was removed.
  EXPECT_FALSE(list.Delete(i).removed);
}

TEST(ServerUserListTest, HeaderWriteIgnoresTheMaskedBytesAndMarksTheAudioFlags) {
  UserList list(0);
  list.SetUp("234.0.0.1", 5052, 60);
  dvr::SystemHeader h = dvr::BuildSystemHeader(704, 576, 25, 4, true);
  std::vector<PendingSend> pending;
  list.Write(reinterpret_cast<const uint8_t*>(&h), sizeof(h), MP4_SERVER_HEADER, &pending);
  dvr::SystemHeader stored = list.header();
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&stored);
  EXPECT_EQ(b[37] & 1, 1);
  EXPECT_EQ(b[36] & 1, 1);  // audio announced
  // Only the audio field changes between the writes, so the flag in byte 36 must follow the latest
  // header and not stay set from the first.
  h.audio5 = 0;
  list.Write(reinterpret_cast<const uint8_t*>(&h), sizeof(h), MP4_SERVER_HEADER, &pending);
  stored = list.header();
  EXPECT_EQ(b[36] & 1, 0);
  EXPECT_EQ(stored.width, 704);
}

}  // namespace
}  // namespace castrel
