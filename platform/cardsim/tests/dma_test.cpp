// DMA faults: page tables pointing nowhere, injected errors, and memory
// taken away while the chip is writing into it.

#include <thread>

#include "capture_rig.h"

namespace dvr::cardsim::test {
namespace {

using namespace dvr::testkit::card_driver;

using Dma = CaptureRig;

TEST_F(Dma, EntryNamingAnUnregisteredPageRaisesErrorBitsAndWritesNothing) {
  uint32_t* table = reinterpret_cast<uint32_t*>(uintptr_t(tables[0].base));
  table[20] = 0x12345000u;
  Start(352, 288, 704);
  EXPECT_EQ(-2, NextFrame());
  EXPECT_EQ(0x0020u, lastError & 0x3FF0);
  EXPECT_EQ(0u, lastError & 0xF) << "an error interrupt is not a finished frame";
  for (uint32_t i = 0; i < kBufferSize; ++i) ASSERT_EQ(0, memory[0][i]) << i;
  DvrCardSimChipStats st = Stats();
  EXPECT_EQ(1u, st.dmaErrors);
  EXPECT_EQ(0x0020u, st.lastErrorBits);
  // The other buffer's table is sound.
  EXPECT_EQ(1, NextFrame());
}

TEST_F(Dma, PageTableOutsideDriverMemoryRaisesItsOwnError) {
  Start(352, 288, 704);
  dev.W32(0x20C, 0x000ABu | 0x100000u | 0x1E00000u);
  EXPECT_EQ(-2, NextFrame());
  EXPECT_EQ(0x0010u, lastError & 0x3FF0);
}

TEST_F(Dma, InjectedErrorsComeFirst) {
  DvrCardSimSetFault(0, DVR_SIM_FAULT_DMA_ERROR, 2);
  Start(352, 288, 704);
  EXPECT_EQ(-2, NextFrame());
  EXPECT_EQ(0x0100u, lastError & 0x3FF0);
  EXPECT_EQ(-2, NextFrame());
  EXPECT_GE(NextFrame(), 0);
}

TEST_F(Dma, UnsetupScalerIsAnError) {
  Start(352, 288, 704);
  dev.W16(0x5C, 0);  // output width 0
  EXPECT_EQ(-2, NextFrame());
  EXPECT_EQ(0x0080u, lastError & 0x3FF0);
}

// Driver memory taken as the frame buffer itself and freed while task A
// still points at it: from the free on, that buffer's fields end in errors
// and nothing is written, not even into memory that now lies where the
// region was.
TEST_F(Dma, FreedDriverMemoryIsNeverWrittenAgain) {
  const uint32_t frame = 704 * 288;
  Region target;
  ASSERT_TRUE(dev.Alloc(frame, &target));
  FillPageTable(tables[0], target, frame);
  Start(352, 288, 704);
  ASSERT_EQ(0, NextFrame());
  DvrCardSimStamp s{};
  ASSERT_TRUE(DvrCardSimReadStamp(reinterpret_cast<void*>(uintptr_t(target.base)), DVR_SIM_PIXELS_YUYV, &s));
  ASSERT_EQ(1, NextFrame());

  ASSERT_TRUE(dev.Free(target));
  void* after = DvrAllocLow(target.size);
  ASSERT_NE(nullptr, after);
  std::memset(after, 0xCD, target.size);
  DvrCardSimChipStats before = Stats();
  int errors = 0;
  for (int i = 0; i < 8; ++i) {
    int f = NextFrame();
    errors += f == -2;
    EXPECT_NE(0, f) << "the freed buffer never finishes";
  }
  EXPECT_GT(errors, 0);
  EXPECT_EQ(0x0020u, lastError & 0x3FF0);
  EXPECT_GT(Stats().dmaErrors, before.dmaErrors);
  const uint8_t* bytes = static_cast<const uint8_t*>(after);
  for (uint32_t i = 0; i < target.size; ++i) ASSERT_EQ(0xCD, bytes[i]) << i;
  DvrFreeLow(after);
}

// Freeing and unlocking cut the DMA off before they return: afterwards the
// memory may go at once, while the simulator thread keeps capturing.
TEST_F(Dma, FreeingRegionsWhileTheThreadCapturesIsSafe) {
  DvrCardSimSetTiming(DVR_SIM_TIMING_THREAD);
  Start(352, 288, 704);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 1000));
  // Swap the second buffer's memory many times under the running chip.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(dev.Unlock(buffers[1]));
    DvrFreeLow(memory[1]);
    memory[1] = static_cast<uint8_t*>(DvrAllocLow(kBufferSize));
    ASSERT_TRUE(dev.Lock(memory[1], kBufferSize, &buffers[1]));
    FillPageTable(tables[1], buffers[1], kBufferSize);
    Service();
    Sleep(3);
  }
  DvrCardSimChipStats before = Stats();
  ASSERT_TRUE(dev.Unlock(buffers[0]));
  DvrFreeLow(memory[0]);
  memory[0] = nullptr;
  ASSERT_TRUE(dev.Free(tables[0]));
  ASSERT_TRUE(dev.Unlock(buffers[1]));
  DvrFreeLow(memory[1]);
  memory[1] = nullptr;
  Sleep(200);
  DvrCardSimChipStats after = Stats();
  EXPECT_EQ(before.captures[0] + 1 >= after.captures[0], true) << "at most the capture under way";
  EXPECT_GT(after.dmaErrors, before.dmaErrors);
  DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
}

}  // namespace
}  // namespace dvr::cardsim::test
