// Frame buffers, page tables and the frame queues.

#include <gtest/gtest.h>

#include <vector>

#include "frame_buffer.h"
#include "frame_queue.h"
#include "platform/kernel.h"
#include "platform/low_memory.h"

namespace corvak::test {
namespace {

// Checks the frame queue, the frame buffer and the page table filler one at a time, on objects
// built inside each test. The queue hands out buffer pointers in push order and signals registered
// events on a push. A buffer takes one region of memory and later gives it back. The filler turns
// a region into 32-bit page addresses in a page of low memory.
TEST(FrameQueue, HoldsABufferOnceAndWakesOnEveryPush) {
  FrameQueue queue;
  HANDLE wake = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  queue.AddWakeEvent(wake);
  queue.AddWakeEvent(wake);
  EXPECT_EQ(queue.Pop(), nullptr) << "empty";
  FrameBuffer a, b;
  queue.Push(&a);
  EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_OBJECT_0);
  queue.Push(&a);
  EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_OBJECT_0) << "a repeated push still wakes";
  queue.Push(&b);
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(queue.Pop(), &a);
  EXPECT_EQ(queue.Pop(), &b);
  EXPECT_EQ(queue.Pop(), nullptr);
  queue.Push(&a);
  queue.Clear();
  EXPECT_EQ(queue.Pop(), nullptr);
  // The push before Clear left this auto-reset event signalled. Waiting here uses that signal up;
  // otherwise the last wait would succeed on it and say nothing about whether Clear dropped the
  // event.
  WaitForSingleObject(wake, 0);
  queue.Push(&b);
  EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_TIMEOUT) << "cleared events are not signalled";
  CloseHandle(wake);
}

TEST(FrameBuffer, AllocatesOnceAndFreesWhatItHas) {
  FrameBuffer never;
  never.Free();
  EXPECT_EQ(never.region.base, 0u);
  FrameBuffer b;
  ASSERT_EQ(b.Allocate(0x33000), 1);
  uint32_t base = b.region.base;
  EXPECT_NE(base, 0u);
  EXPECT_EQ(b.region.size, 0x33000u);
  EXPECT_EQ(b.Data()[0x32FFF], 0);
  EXPECT_EQ(b.Allocate(0x1000), 0);
  EXPECT_EQ(b.region.base, base);
  b.SetFlags(kBufferFilled | kBufferVideoQueued);
  b.ClearFlags(kBufferFilled);
  EXPECT_EQ(b.Flags(), kBufferVideoQueued);
  b.Free();
  EXPECT_EQ(b.region.base, 0u);
  EXPECT_EQ(b.self_allocated, 0u);
}

TEST(PageTable, ContiguousOrListedPagesAtMost1024) {
  void* table_memory = DvrAllocLow(kPageBytes);
  DmaRegion table;
  table.base = DvrLowAddress(table_memory);
  auto* entries = static_cast<uint32_t*>(table_memory);

  PageEntry one{0x80000000u, 4096};
  DmaRegion contiguous;
  contiguous.page_count = 1;
  contiguous.pages = &one;
  // A region with one page entry counts as contiguous, so the addresses run on past that entry's
  // own 4096 bytes. 12289 bytes round up to four entries, 0 to 3.
  FillPageTable(table, &contiguous, 3 * 4096 + 1);
  EXPECT_EQ(entries[0], 0x80000000u);
  EXPECT_EQ(entries[1], 0x80000000u + 4096);
  EXPECT_EQ(entries[3], 0x80000000u + 3 * 4096) << "a remainder is a page";
  EXPECT_EQ(entries[4], 0u);

  std::vector<PageEntry> pages(1100);
  // Addresses fall by 4096 from page to page, so a table filled by counting up from the first page
  // would fail at entry 1023.
  for (size_t i = 0; i < pages.size(); ++i) pages[i] = {uint32_t(0x90000000u - i * 4096), 4096};
  DmaRegion listed;
  listed.page_count = uint32_t(pages.size());
  listed.pages = pages.data();
  FillPageTable(table, &listed, 1100 * 4096);
  EXPECT_EQ(entries[0], 0x90000000u);
  EXPECT_EQ(entries[1023], 0x90000000u - 1023 * 4096) << "only the first 1024 pages";

  FillPageTable(table, nullptr, 4096);
  for (uint32_t i = 0; i < kPageTableEntries; ++i) ASSERT_EQ(entries[i], 0u);
  DvrFreeLow(table_memory);
}

}  // namespace
}  // namespace corvak::test
