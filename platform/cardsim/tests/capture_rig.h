// A video capture set up through packets and registers as the board
// library's capture source does it: status block, register program, stream
// event, two frame buffers locked by the driver with a page table each, and
// task A programmed for PAL.
#pragma once

#include <gtest/gtest.h>

#include "card_driver.h"
#include "platform/kernel.h"
#include "platform/low_memory.h"

namespace dvr::cardsim::test {

using namespace dvr::testkit::card_driver;

class CaptureRig : public ::testing::Test {
 protected:
  static constexpr uint32_t kBufferSize = 0xD8000;

  void SetUp() override {
    DvrCardSimReset();
    DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
    int board = DvrCardSimAddBoard(1);
    DvrCardSimAddChip(board, 0x7134, 2, 0, 0);
    auto all = Enumerate();
    ASSERT_EQ(1u, all.size());
    ASSERT_TRUE(dev.Open(all[0].path));
    block = dev.MapStreamBlock(0);
    ASSERT_NE(nullptr, block);
    uint32_t words[60];
    VideoProgramWords(dev, words);
    ASSERT_TRUE(InstallProgram(dev, words));
    event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(SetStreamEvent(dev, 0, event));
    for (int i = 0; i < 2; ++i) {
      memory[i] = static_cast<uint8_t*>(DvrAllocLow(kBufferSize));
      ASSERT_NE(nullptr, memory[i]);
      ASSERT_TRUE(dev.Lock(memory[i], kBufferSize, &buffers[i]));
      ASSERT_TRUE(dev.Alloc(4096, &tables[i]));
      FillPageTable(tables[i], buffers[i], kBufferSize);
    }
  }

  void TearDown() override {
    dev.Close();
    for (int i = 0; i < 2; ++i)
      if (memory[i]) DvrFreeLow(memory[i]);
    if (event) CloseHandle(event);
    DvrCardSimReset();
  }

  uint32_t TablePage(int i) const { return tables[i].entries[0] >> 12; }

  // Programs task A and arms the status words as a capture source does when
  // it programs from scratch, then switches DMA on.
  void Start(int width, int height, uint32_t pitch, uint32_t frameWord = 0) {
    ProgramTaskA(dev, tables[0], width, height, pitch, 1);
    BlockPut(block, 104, frameWord ? frameWord : (height > 288 ? 2 : 1));
    BlockPut(block, 112, TablePage(1));
    EnableTaskA(dev);
  }

  // What the capture source does on its 5-ms poll: take a finished buffer,
  // re-arm the next page table, clear the flag. Returns the finished buffer
  // index, -1 for none, -2 for an error interrupt.
  int Service() {
    if (Block32(block, 4) == 0) return -1;
    uint32_t bits = Block32(block, 8);
    int finished = -1;
    if (bits & 0x3FF0) {
      lastError = bits;
      finished = -2;
    } else if (bits & 0xF) {
      uint32_t page = Block32(block, 40) & 0xFFFFF;
      finished = page == TablePage(1) ? 1 : 0;
      EXPECT_EQ(page, TablePage(finished)) << "status names one of the page tables";
      BlockPut(block, 112, TablePage((finished + 2) % 2));
    }
    BlockPut(block, 4, 0);
    BlockPut(block, 8, 0);
    BlockPut(block, 16, 0);
    return finished;
  }

  // Steps field by field until a buffer finishes; -1 after `fields` fields.
  int NextFrame(int fields = 10) {
    for (int i = 0; i < fields; ++i) {
      DvrCardSimStep(20);
      int f = Service();
      if (f != -1) return f;
    }
    return -1;
  }

  DvrCardSimStamp Stamp(int buffer, uint32_t line, uint32_t pitch, int pixels = DVR_SIM_PIXELS_YUYV) {
    DvrCardSimStamp s{};
    EXPECT_TRUE(DvrCardSimReadStamp(memory[buffer] + line * pitch, pixels, &s)) << "buffer " << buffer;
    return s;
  }

  DvrCardSimChipStats Stats() {
    DvrCardSimChipStats st{};
    DvrCardSimGetChipStats(0, &st);
    return st;
  }

  Device dev;
  uint8_t* block = nullptr;
  HANDLE event = nullptr;
  uint8_t* memory[2] = {};
  Region buffers[2], tables[2];
  uint32_t lastError = 0;
};

}  // namespace dvr::cardsim::test
