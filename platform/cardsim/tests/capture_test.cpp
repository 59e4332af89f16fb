// Video capture through the register program, page tables and stream
// status block, field by field.

#include <set>
#include <utility>

#include "capture_rig.h"
#include "platform/clock.h"

namespace dvr::cardsim::test {
namespace {

using namespace dvr::testkit::card_driver;

using Capture = CaptureRig;

// Fifty steps of 20 ms are one second of PAL. Start picks frame word 1 for 288 lines, so one field
// of each pair is captured: 25 frames, all from field 1.
TEST_F(Capture, FullRatePalGivesTwentyFiveFramesASecondWithConsecutiveStamps) {
  Start(352, 288, 704);
  int frames = 0;
  uint32_t lastSeq = 0;
  uint64_t lastTick = 0;
  // Task A is programmed with table 0 and the status word is armed with table 1, so buffer 0
  // finishes first.
  int expectBuffer = 0;
  for (int field = 0; field < 50; ++field) {
    DvrCardSimStep(20);
    int f = Service();
    if (f == -1) continue;
    ASSERT_GE(f, 0) << std::hex << lastError;
    EXPECT_EQ(expectBuffer, f) << "buffers alternate";
    expectBuffer ^= 1;
    DvrCardSimStamp s = Stamp(f, 0, 704);
    EXPECT_EQ(lastSeq + 1, s.sequence);
    EXPECT_EQ(1u, s.field);
    EXPECT_EQ(0u, s.input);
    EXPECT_EQ(0u, s.task);
    lastSeq = s.sequence;
    // The capture time is a 64-bit count with its low half in word 24 and its high half in word
    // 28. Word 32 holds its rate: 400000 ticks at 10000000 a second are 40 ms.
    uint64_t tick = uint64_t(Block32(block, 28)) << 32 | Block32(block, 24);
    EXPECT_EQ(10000000u, Block32(block, 32));
    if (lastTick) {
      EXPECT_EQ(400000u, tick - lastTick) << "one frame of 40 ms between captures";
    }
    lastTick = tick;
    ++frames;
  }
  EXPECT_EQ(25, frames);
  // The event is auto-reset and was not waited on during the loop, so 25 interrupts leave it
  // signalled once. The counters below give the exact number.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
  DvrCardSimChipStats st = Stats();
  EXPECT_EQ(25u, st.captures[0]);
  EXPECT_EQ(25u, st.interrupts[0]);
  EXPECT_EQ(0u, st.dmaErrors);
}

TEST_F(Capture, PictureIsYuyvWithMovementBetweenFrames) {
  DvrCardSimSetPicture(0, 0, DVR_SIM_SCENE_ROOM);
  Start(352, 288, 704);
  ASSERT_EQ(0, NextFrame());
  // A copy is needed because later captures overwrite the buffer.
  std::vector<uint8_t> first(memory[0], memory[0] + 704 * 288);
  std::set<int> lumas;
  for (uint32_t i = 704 * 10; i < 704 * 280; i += 2) lumas.insert(first[i]);
  EXPECT_GT(lumas.size(), 10u) << "a scene, not a flat picture";
  // A second later, the same buffer shows things in other places.
  for (int i = 0; i < 50; ++i) {
    DvrCardSimStep(20);
    Service();
  }
  // Starts at the second line: the stamp in the first differs between frames even when nothing
  // moves.
  size_t changed = 0;
  for (uint32_t i = 704; i < 704 * 288; ++i) changed += first[i] != memory[0][i];
  EXPECT_GT(changed, 1000u);
}

TEST_F(Capture, MaskedWritesOfTheProgramTakeEffectForTheNextCapture) {
  Start(352, 288, 704);
  ASSERT_EQ(0, NextFrame());
  // The interrupt has already put table 1 into the register for the next capture, while Service
  // has armed the status word with table 0 for the one after.
  EXPECT_EQ(TablePage(1), dev.R32(0x20C) & 0xFFFFF);
  EXPECT_EQ(1u, dev.R8(0x41));
  ASSERT_EQ(1, NextFrame());
  EXPECT_EQ(TablePage(0), dev.R32(0x20C) & 0xFFFFF);
  DvrCardSimRegWrite log[4096];
  DWORD n = DvrCardSimGetWriteLog(0, log, 4096);
  // Source 2 marks writes made by the interrupt's register program. Two frames with two writes
  // each give 4.
  int fromInterrupts = 0;
  for (DWORD i = 0; i < n; ++i) fromInterrupts += log[i].source == 2;
  EXPECT_EQ(4, fromInterrupts) << "two masked writes per interrupt";
}

TEST_F(Capture, SkipCountTwentyFourGivesOneCaptureASecond) {
  // The frame word keeps the skip count above its low three bits: 24 * 8 + 1 = 193 skips 24
  // frames, then takes field 1 of the next. 250 fields are 5 seconds, so 5 captures.
  Start(352, 288, 704, 24 * 8 + 1);
  std::vector<uint64_t> ticks;
  for (int field = 0; field < 250; ++field) {
    DvrCardSimStep(20);
    if (Service() >= 0) ticks.push_back(uint64_t(Block32(block, 28)) << 32 | Block32(block, 24));
  }
  ASSERT_EQ(5u, ticks.size());
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(10000000u, ticks[i] - ticks[i - 1]);
}

TEST_F(Capture, InterlacedFrameHoldsBothFieldsAndTheyDiffer) {
  DvrCardSimSetPicture(0, 0, DVR_SIM_SCENE_STREET);
  // With more than 288 lines Start uses frame word 2, which captures both fields. The pitch is 704
  // pixels of 2 bytes.
  Start(704, 576, 1408);
  ASSERT_EQ(0, NextFrame());
  DvrCardSimStamp even = Stamp(0, 0, 1408), odd = Stamp(0, 1, 1408);
  EXPECT_EQ(2u, even.field);
  EXPECT_EQ(1u, odd.field);
  // Field 1 comes first in time and lands on the second line, so its field count is one lower. The
  // equal sequence numbers show that both fields belong to one capture.
  EXPECT_EQ(odd.fieldCount + 1, even.fieldCount);
  EXPECT_EQ(odd.sequence, even.sequence);
  // Neighbouring lines come from different fields. The loop compares the luma of 200 line pairs,
  // 704 samples each, so 500 differences are a small share of 140800.
  size_t differ = 0;
  for (uint32_t line = 100; line < 500; line += 2)
    for (uint32_t x = 0; x < 1408; x += 2) differ += memory[0][line * 1408 + x] != memory[0][(line + 1) * 1408 + x];
  EXPECT_GT(differ, 500u);
}

TEST_F(Capture, LostSignalFreezesThePictureUntilItReturns) {
  Start(352, 288, 704);
  ASSERT_EQ(0, NextFrame());
  ASSERT_EQ(1, NextFrame());
  EXPECT_EQ(0x04, dev.R8(0x11E));
  DvrCardSimSetSignal(0, 0, FALSE);
  DvrCardSimStep(20);
  EXPECT_EQ(0x40, dev.R8(0x11E));
  // Takes a capture that may have finished before the loss, so that the loop below can expect -1
  // at each step.
  Service();
  std::vector<uint8_t> a(memory[0], memory[0] + 704 * 288), b(memory[1], memory[1] + 704 * 288);
  DvrCardSimChipStats before = Stats();
  for (int i = 0; i < 40; ++i) {
    DvrCardSimStep(20);
    EXPECT_EQ(-1, Service());
    EXPECT_EQ(0x40, dev.R8(0x11E));
  }
  EXPECT_EQ(0, std::memcmp(a.data(), memory[0], a.size()));
  EXPECT_EQ(0, std::memcmp(b.data(), memory[1], b.size()));
  EXPECT_EQ(before.interrupts[0], Stats().interrupts[0]);
  EXPECT_GT(Stats().noSignalFields, before.noSignalFields);
  DvrCardSimSetSignal(0, 0, TRUE);
  EXPECT_GE(NextFrame(), 0);
  EXPECT_EQ(0x04, dev.R8(0x11E));
}

// Every page of a transfer goes through the page table: two entries
// swapped swap exactly those two pages of a still picture.
TEST_F(Capture, PageTableIsFollowedPageByPage) {
  // The bars stand still, so two captures can be compared byte by byte, apart from the stamp in
  // the first line.
  DvrCardSimSetPicture(0, 0, DVR_SIM_SCENE_BARS);
  Start(352, 288, 704);
  ASSERT_EQ(0, NextFrame());
  // Buffer 1 has to finish as well, so that the next capture goes through table 0 again.
  ASSERT_EQ(1, NextFrame());
  const uint32_t frame = 704 * 288, page = 4096;
  std::vector<uint8_t> straight(memory[0], memory[0] + frame);
  ASSERT_NE(0, std::memcmp(&straight[5 * page], &straight[6 * page], page)) << "the two pages must differ";
  uint32_t* table = reinterpret_cast<uint32_t*>(uintptr_t(tables[0].base));
  std::swap(table[5], table[6]);
  // Cleared so that the bytes compared below can only come from the new capture.
  std::memset(memory[0], 0, frame);
  ASSERT_EQ(0, NextFrame());
  EXPECT_EQ(0, std::memcmp(memory[0] + 5 * page, &straight[6 * page], page));
  EXPECT_EQ(0, std::memcmp(memory[0] + 6 * page, &straight[5 * page], page));
  // Page 0 is left out because it holds the stamp, which changes with each capture. Pages 1 to 4
  // and everything from page 7 on must be as before.
  EXPECT_EQ(0, std::memcmp(memory[0] + page, &straight[page], 4 * page));
  EXPECT_EQ(0, std::memcmp(memory[0] + 7 * page, &straight[7 * page], frame - 7 * page));
}

// The input register picks the picture: each input has its own source, and
// the stamp names the input it came from.
TEST_F(Capture, InputRegisterSelectsThatInputsPicture) {
  DvrCardSimSetPicture(0, 0, DVR_SIM_SCENE_BARS);
  DvrCardSimSetPicture(0, 2, DVR_SIM_SCENE_STREET);
  Start(352, 288, 704);
  ASSERT_EQ(0, NextFrame());
  EXPECT_EQ(0u, Stamp(0, 0, 704).input);
  std::vector<uint8_t> bars(memory[0] + 704 * 10, memory[0] + 704 * 280);
  // Takes effect with the next capture, which goes to buffer 1, so the bars saved above are
  // compared with the other buffer.
  dev.W8(0x102, 2);
  ASSERT_EQ(1, NextFrame());
  EXPECT_EQ(2u, Stamp(1, 0, 704).input);
  size_t differ = 0;
  for (size_t i = 0; i < bars.size(); ++i) differ += bars[i] != memory[1][704 * 10 + i];
  EXPECT_GT(differ, bars.size() / 4) << "another input, another picture";
  dev.W8(0x102, 0);
  ASSERT_EQ(0, NextFrame());
  EXPECT_EQ(0u, Stamp(0, 0, 704).input);
}

// Mode 0 appears twice: the byte swap alone turns UYVY into YUYV. The stamp is read back in each
// layout, which checks the order of the bytes.
TEST_F(Capture, OutputFormats) {
  struct Case {
    uint8_t mode;
    bool byteSwap;
    int pixels;
  } cases[] = {
      {0, false, DVR_SIM_PIXELS_UYVY},
      {0, true, DVR_SIM_PIXELS_YUYV},
      {3, false, DVR_SIM_PIXELS_Y41P},
      {6, false, DVR_SIM_PIXELS_GREY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    dev.W32(0x2A8, 0);  // DMA off while the format changes
    DvrCardSimStep(20);
    Service();
    // The check for an untouched byte after the picture relies on zeroed buffers, as the case
    // before may have written longer lines there.
    std::memset(memory[0], 0, kBufferSize);
    std::memset(memory[1], 0, kBufferSize);
    // The pitch is 352 pixels times the bytes per pixel: 1.5 for Y41P (528), 1 for grey (352) and
    // 2 for the 4:2:2 modes (704).
    uint32_t pitch = c.mode == 3 ? 528 : c.mode == 6 ? 352 : 704;
    Start(352, 288, pitch);
    // Start has already switched DMA on, but with manual timing no field runs before the next
    // step, so mode and control can still be changed here.
    dev.W8(0x300, c.mode);
    // The two constants differ only in bit 24, which is the byte swap; the low 20 bits are the
    // page of table 0.
    uint32_t control = (tables[0].entries[0] >> 12) | 0x100000u | (c.byteSwap ? 0x1E00000u : 0xE00000u);
    dev.W32(0x20C, control);
    int f = NextFrame();
    ASSERT_GE(f, 0);
    Stamp(f, 0, pitch, c.pixels);
    // The line is exactly as long as the format says: the byte after the
    // last line is untouched.
    EXPECT_EQ(0, memory[f][pitch * 288]);
    EXPECT_NE(0, memory[f][pitch * 288 - 1] | memory[f][pitch * 288 - 2] | memory[f][pitch * 288 - 3]);
  }
}

TEST_F(Capture, NtscRunsAt5994FieldsASecond) {
  Start(352, 240, 704);
  dev.W8(0x000, 1);
  // Two seconds at 59.94 fields a second are 119.88 fields; the bounds leave room for where the
  // first field falls.
  DvrCardSimStep(1000);
  DvrCardSimStep(1000);
  DvrCardSimChipStats st = Stats();
  EXPECT_GE(st.fields, 119u);
  EXPECT_LE(st.fields, 121u);
}

TEST_F(Capture, AudioFillsThePingPongBlocks) {
  uint8_t* audioBlock = dev.MapStreamBlock(1);
  ASSERT_NE(nullptr, audioBlock);
  uint32_t words[60];
  for (uint32_t& w : words) w = 0xFFFFFFFFu;
  words[0] = 1;
  words[1] = 0;
  words[2] = words[11] = uint32_t(uintptr_t(dev.regs));
  words[3] = 8;
  words[4] = 0;
  words[7] = words[9] = 716;
  words[12] = 720;
  words[57] = words[58] = words[59] = 0;
  // The audio stream has its own status block and its own register program, installed beside the
  // video one from SetUp.
  ASSERT_TRUE(InstallProgram(dev, words));
  Region blocks[2];
  ASSERT_TRUE(dev.Alloc(8192, &blocks[0]));
  ASSERT_TRUE(dev.Alloc(8192, &blocks[1]));
  dev.W32(0x260, blocks[0].entries[0]);
  dev.W32(0x264, blocks[1].entries[0]);
  // The block length is below the 8192 bytes allocated, so the byte at 8080 can show that the
  // transfer stops in time.
  dev.W32(0x268, 8080);
  dev.W32(0x26C, 0xA00000);
  // Bits are added to what the register holds, so that settings already there stay on.
  dev.W32(0x2C4, dev.R32(0x2C4) | 0x3000000);
  dev.W32(0x2A8, dev.R32(0x2A8) | 0x40);
  std::vector<int> order;
  for (int i = 0; i < 20; ++i) {
    DvrCardSimStep(20);
    if (Block32(audioBlock, 4)) {
      // Bit 28 of the status word tells which of the two blocks was filled; they must take turns,
      // starting with block 0.
      order.push_back((Block32(audioBlock, 40) >> 28) & 1);
      BlockPut(audioBlock, 4, 0);
    }
  }
  // 8080 bytes of 32-kHz 16-bit stereo: one block about every 63 ms.
  ASSERT_GE(order.size(), 5u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(int(i % 2), order[i]);
  int nonzero = 0;
  for (uint32_t i = 0; i < 8080; ++i) nonzero += reinterpret_cast<uint8_t*>(uintptr_t(blocks[1].base))[i] != 0;
  EXPECT_GT(nonzero, 4000);
  EXPECT_EQ(0u, reinterpret_cast<uint8_t*>(uintptr_t(blocks[1].base))[8080]);
}

TEST_F(Capture, TaskBTakesTheOtherFieldAndTheDmaStatusTellsThemApart) {
  // The field-2 source's register program: DMA status and both channels'
  // page-table registers read; DMA control, both frame words and both page
  // tables written.
  uint32_t w[60];
  // Starts from the usual program and replaces only the entries that differ.
  VideoProgramWords(dev, w);
  w[12] = 688;
  w[13] = 524;
  w[14] = 540;
  w[27] = 680;
  w[29] = 129;
  w[31] = 540;
  w[42] = 3;
  w[44] = 255;
  w[46] = 0xFFFFF;
  ASSERT_TRUE(InstallProgram(dev, w));
  ProgramTaskA(dev, tables[0], 352, 288, 704, 1);
  // Task B: the other field, 176 x 144, into buffer 1.
  dev.W16(0x94, 10);
  dev.W16(0x96, 713);
  dev.W16(0x98, 24);
  dev.W16(0x9A, 311);
  dev.W16(0x9C, 176);
  dev.W16(0x9E, 144);
  dev.W8(0x80, 0x0D);
  dev.W8(0x81, 1);
  dev.W8(0x302, 0);
  dev.W32(0x210, 0);
  dev.W32(0x214, 0);
  // The pitch is 176 pixels of 2 bytes.
  dev.W32(0x218, 352);
  dev.W32(0x21C, TablePage(1) | 0x100000u | 0x1E00000u);
  BlockPut(block, 100, 3);
  // Both tasks get a frame word and a page table word of their own. The tables are not re-armed,
  // so task A stays on buffer 0 and task B on buffer 1.
  BlockPut(block, 104, 1);
  BlockPut(block, 108, 1);
  BlockPut(block, 112, TablePage(0));
  BlockPut(block, 116, TablePage(1));
  dev.W32(0x2C4, 0xF);
  dev.W32(0x2A8, 3);
  int main = 0, second = 0;
  for (int i = 0; i < 50; ++i) {
    DvrCardSimStep(20);
    // The loop reads the status words itself, because with this program word 40 holds the DMA
    // status and not the page that Service expects. Bit 0 set means task B; the pages are in words
    // 44 and 48.
    if (!Block32(block, 4)) continue;
    if (Block32(block, 40) & 1) {
      ++second;
      EXPECT_EQ(TablePage(1), Block32(block, 48) & 0xFFFFF);
      DvrCardSimStamp st = Stamp(1, 0, 352);
      EXPECT_EQ(2u, st.field);
      EXPECT_EQ(1u, st.task);
    } else {
      ++main;
      EXPECT_EQ(TablePage(0), Block32(block, 44) & 0xFFFFF);
      EXPECT_EQ(1u, Stamp(0, 0, 704).field);
    }
    BlockPut(block, 4, 0);
  }
  // Each task takes one field of each pair, so 50 fields split evenly.
  EXPECT_EQ(25, main);
  EXPECT_EQ(25, second);
  EXPECT_EQ(3u, dev.R32(0x2A8) & 3) << "the masked write kept both tasks on";
}

TEST_F(Capture, PlanarLumaAndChromaGoThroughTheirOwnChannels) {
  Start(352, 288, 352);
  dev.W8(0x300, 0x0A);  // 4:2:0 planar
  uint32_t control = TablePage(0) | 0x100000u | 0xE00000u;
  dev.W32(0x20C, control);
  // Luma takes 101376 bytes and each chroma plane 25344, so the planes start at 0, 101376 and
  // 126720 and end at 152064. All three channels use the same page table and differ in their
  // offsets.
  const uint32_t luma = 352 * 288, chroma = luma / 4;
  dev.W32(0x240, luma);
  dev.W32(0x244, luma);
  dev.W32(0x248, 176);
  dev.W32(0x24C, control);
  dev.W32(0x250, luma + chroma);
  dev.W32(0x254, luma + chroma);
  dev.W32(0x258, 176);
  dev.W32(0x25C, control);
  // Adds the two chroma channels (bits 4 and 5) to the luma transfer that Start switched on.
  dev.W32(0x2A8, dev.R32(0x2A8) | 0x31);
  ASSERT_EQ(0, NextFrame());
  // The luma plane has one byte per pixel, so its stamp reads as grey.
  Stamp(0, 0, 352, DVR_SIM_PIXELS_GREY);
  int chromaBytes = 0;
  for (uint32_t i = luma; i < luma + 2 * chroma; ++i) chromaBytes += memory[0][i] != 0;
  EXPECT_EQ(int(2 * chroma), chromaBytes);
  EXPECT_EQ(0, memory[0][luma + 2 * chroma]);
}

// Captures go on at one per two fields, 5 in 10, but no interrupt means no program run, so the
// flag in the status block stays 0.
TEST_F(Capture, WithoutInterruptEnableTheChipCapturesSilently) {
  Start(352, 288, 704);
  dev.W32(0x2C4, 0);
  for (int i = 0; i < 10; ++i) DvrCardSimStep(20);
  EXPECT_EQ(0u, Block32(block, 4));
  DvrCardSimChipStats st = Stats();
  EXPECT_EQ(5u, st.captures[0]);
  EXPECT_EQ(0u, st.interrupts[0]);
}

// Interrupts that find the flag still set are counted, and still deliver:
// the status words always describe the latest one.
TEST_F(Capture, UnservedInterruptsAreCountedAsOverruns) {
  // Ten fields give 5 interrupts. The first finds the flag clear and the other 4 find it set.
  Start(352, 288, 704);
  for (int i = 0; i < 10; ++i) DvrCardSimStep(20);
  DvrCardSimChipStats st = Stats();
  EXPECT_EQ(5u, st.interrupts[0]);
  EXPECT_EQ(4u, st.overruns);
  EXPECT_EQ(1u, Block32(block, 4));
  EXPECT_EQ(5u, Block32(block, 16)) << "interrupt count word";
  // Service clears the flag, so the sixth interrupt, two fields later, adds no overrun.
  ASSERT_GE(Service(), 0);
  DvrCardSimStep(20);
  DvrCardSimStep(20);
  EXPECT_EQ(4u, Stats().overruns);
}

TEST_F(Capture, WithoutTransferEnableNothingIsWritten) {
  Start(352, 288, 704);
  // Switched off before the first step, so no field has been transferred yet.
  dev.W32(0x2A8, 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(-1, NextFrame(1));
  for (int b = 0; b < 2; ++b)
    for (uint32_t i = 0; i < kBufferSize; ++i) ASSERT_EQ(0, memory[b][i]) << b << " " << i;
  EXPECT_EQ(0u, Stats().captures[0]);
  // The same setup captures once transfers are on, which shows that only the enable bits held it
  // back.
  EnableTaskA(dev);
  EXPECT_GE(NextFrame(), 0);
}

TEST_F(Capture, SampledHistoryRecordsRegisterChanges) {
  // The first field gives the history a value to compare with, so the write shows up as a change
  // in the sample of field 2.
  DvrCardSimStep(20);
  dev.W32(0x190, 0x11223344u);
  DvrCardSimStep(20);
  DvrCardSimRegSample samples[64];
  DWORD n = DvrCardSimGetSampleLog(0, samples, 64);
  bool found = false;
  for (DWORD i = 0; i < n; ++i)
    found |= samples[i].offset == 0x190 && samples[i].newValue == 0x11223344u && samples[i].field == 2;
  EXPECT_TRUE(found);
  DvrCardSimClearLogs(0);
  EXPECT_EQ(0u, DvrCardSimGetSampleLog(0, nullptr, 0));
}

TEST(CapturePhase, FieldPhaseDelaysTheChipsFieldClock) {
  DvrCardSimReset();
  DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
  int board = DvrCardSimAddBoard(1);
  DvrCardSimAddChip(board, 0x7134, 2, 0, 0);
  DvrCardSimAddChip(board, 0x7134, 2, 1, 0);
  DvrCardSimSetFieldPhase(1, 7000);
  // A phase of 40001 microseconds is refused, and the checks below show that the earlier 7000
  // still holds.
  EXPECT_FALSE(DvrCardSimSetFieldPhase(1, 40001));
  auto all = Enumerate();
  Device a, b;
  ASSERT_TRUE(a.Open(all[0].path));
  ASSERT_TRUE(b.Open(all[1].path));
  DvrCardSimChipStats sa, sb;
  DvrCardSimStep(20);
  DvrCardSimGetChipStats(0, &sa);
  DvrCardSimGetChipStats(1, &sb);
  EXPECT_EQ(1u, sa.fields);
  EXPECT_EQ(0u, sb.fields);
  // The second chip's first field ends at 20 + 7 = 27 ms.
  DvrCardSimStep(7);
  DvrCardSimGetChipStats(1, &sb);
  EXPECT_EQ(1u, sb.fields);
  a.Close();
  b.Close();
  DvrCardSimReset();
}

// The one test on the real clock: the simulator thread delivers 25 +/- 1
// interrupts a second.
TEST(CaptureRealTime, TwentyFiveInterruptsASecond) {
  DvrCardSimReset();
  DvrCardSimSetTiming(DVR_SIM_TIMING_THREAD);
  DvrClockUseFake(FALSE);
  int board = DvrCardSimAddBoard(1);
  DvrCardSimAddChip(board, 0x7134, 2, 0, 0);
  auto all = Enumerate();
  Device dev;
  ASSERT_TRUE(dev.Open(all[0].path));
  uint8_t* block = dev.MapStreamBlock(0);
  uint32_t words[60];
  VideoProgramWords(dev, words);
  ASSERT_TRUE(InstallProgram(dev, words));
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(SetStreamEvent(dev, 0, event));
  uint8_t* memory = static_cast<uint8_t*>(DvrAllocLow(0x33000));
  // 0x33000 is 208896 bytes, the 202752 of a 704 x 288 picture rounded up to whole pages, with one
  // page to spare.
  Region buffer, table;
  ASSERT_TRUE(dev.Lock(memory, 0x33000, &buffer));
  ASSERT_TRUE(dev.Alloc(4096, &table));
  FillPageTable(table, buffer, 0x33000);
  ProgramTaskA(dev, table, 352, 288, 704, 1);
  BlockPut(block, 104, 1);
  // There is one buffer only, so the armed table is the one already in use and captures keep
  // overwriting it.
  BlockPut(block, 112, table.entries[0] >> 12);
  EnableTaskA(dev);

  // Skip the start-up, then count over a measured stretch of wall time.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 1000));
  // The flag and the report bits are in place before the event is set.
  EXPECT_NE(0u, Block32(block, 4));
  EXPECT_NE(0u, Block32(block, 8) & 0xF);
  DvrCardSimChipStats a, b;
  DvrCardSimGetChipStats(0, &a);
  ULONGLONG start = GetTickCount64();
  Sleep(2000);
  DvrCardSimGetChipStats(0, &b);
  ULONGLONG elapsed = GetTickCount64() - start;
  // Sleep may last longer than asked, so the count is divided by the time measured. The flag is
  // not cleared meanwhile, which does not stop interrupts from being counted.
  double perSecond = (b.interrupts[0] - a.interrupts[0]) * 1000.0 / double(elapsed);
  EXPECT_NEAR(25.0, perSecond, 1.0);
  // Closed first, because the driver has the memory locked and the chip may still be writing to
  // it.
  dev.Close();
  DvrFreeLow(memory);
  CloseHandle(event);
  DvrCardSimReset();
}

// The simulator thread follows the platform clock, also a fake one.
TEST(CaptureFakeClock, ThreadRunsFieldsAsTheFakeClockMoves) {
  DvrCardSimReset();
  DvrClockUseFake(TRUE);
  // The fake clock gets its value before the simulator thread is started, so the thread sees no
  // jump.
  DvrClockSetTicks(100000);
  DvrCardSimSetTiming(DVR_SIM_TIMING_THREAD);
  DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  Device dev;
  ASSERT_TRUE(dev.Open(Enumerate()[0].path));
  // Real time in which a thread on the real clock would have run two fields.
  Sleep(50);
  DvrCardSimChipStats st;
  DvrCardSimGetChipStats(0, &st);
  EXPECT_EQ(0u, st.fields) << "the fake clock stood still";
  DvrClockAdvance(200);
  // The thread catches up on its own, so the test polls for up to about a second. 200 ms are 10
  // fields, and as the clock then stands still there can be no eleventh.
  for (int i = 0; i < 200 && st.fields < 10; ++i) {
    Sleep(5);
    DvrCardSimGetChipStats(0, &st);
  }
  EXPECT_EQ(10u, st.fields);
  dev.Close();
  DvrCardSimReset();
  // Puts the real clock back for tests that run later in the same process.
  DvrClockUseFake(FALSE);
}

}  // namespace
}  // namespace dvr::cardsim::test
