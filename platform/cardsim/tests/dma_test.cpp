// DMA faults: page tables pointing nowhere, injected errors, and memory
// taken away while the chip is writing into it.

#include <thread>

#include "capture_rig.h"

using namespace simtest;

namespace {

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
