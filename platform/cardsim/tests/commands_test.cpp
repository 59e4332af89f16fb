// The driver commands, packet field by packet field.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel.h"
#include "platform/low_memory.h"
#include "card_driver.h"

namespace dvr::cardsim::test {
namespace {

using namespace dvr::testkit::card_driver;

// Drives a simulated board with two chips through numbered command packets and checks both the
// replies and the simulator's own counters. The fixture enumerates the two functions, keeps their
// paths and opens the first as dev, so a test starts with one function already open and takes
// paths[1] when it needs a fresh one. A test usually fills a Packet by byte offset, hands it to
// Send and reads the answer from the same packet. The counters then show whether a resource was
// really taken or given back.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    DvrCardSimReset();
    DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
    board = DvrCardSimAddBoard(3);
    DvrCardSimAddChip(board, 0x7134, 3, 0, 0);
    DvrCardSimAddChip(board, 0x7130, 3, 1, 0);
    auto all = Enumerate();
    ASSERT_EQ(2u, all.size());
    paths = {all[0].path, all[1].path};
    ASSERT_TRUE(dev.Open(paths[0]));
  }
  // Some tests have already closed dev or reset the simulator when this runs, so both calls must
  // tolerate being repeated.
  void TearDown() override {
    dev.Close();
    DvrCardSimReset();
  }
  int board = 0;
  std::vector<std::string> paths;
  Device dev;
};

// SetUp has already opened this function through dev, so a second open through another handle has
// to fail and leave the count at 1.
TEST_F(Commands, OpenMapsWindowZeroOnly) {
  EXPECT_NE(0u, dev.windowId);
  EXPECT_GE(dev.windowLength, 0x400u);
  ASSERT_NE(nullptr, dev.regs);
  EXPECT_LT(uintptr_t(dev.regs), 0x100000000ull);
  Packet p(0);
  p.Put(8, 1);
  HANDLE other = OpenPath(paths[0]);
  EXPECT_FALSE(Send(other, p)) << "a function is opened once";
  DvrCloseDevice(other);
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(1, counts.openFunctions);

  // The reply holds five window records; only window 0 is there.
  HANDLE h = OpenPath(paths[1]);
  Packet open(0);
  open.Put(4, 0xFFFFFFFFu);
  open.Put(8, 1);
  ASSERT_TRUE(Send(h, open));
  EXPECT_NE(0u, open.Get(12));
  EXPECT_NE(0u, open.Get(16));
  EXPECT_GE(open.Get(20), 0x400u);
  // A window record is 12 bytes: id, base and length. Window 0 starts at byte 12, so the ids of
  // windows 1 to 4 lie at 24, 36, 48 and 60.
  for (uint32_t w = 1; w < 5; ++w) EXPECT_EQ(0u, open.Get(12 + 12 * w)) << "window " << w;
  Packet close(1);
  close.Put(4, 0xFFFFFFFFu);
  EXPECT_TRUE(Send(h, close));
  DvrCloseDevice(h);
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(1, counts.openFunctions);
}

TEST_F(Commands, EmptyWindowFaultGivesIdZero) {
  Device d2;
  DvrCardSimSetFault(1, DVR_SIM_FAULT_EMPTY_WINDOW, 0);
  ASSERT_TRUE(d2.Open(paths[1]));
  EXPECT_EQ(0u, d2.windowId);
  EXPECT_EQ(nullptr, d2.regs);
  d2.Close();
}

TEST_F(Commands, MaskedWriteChangesOnlyTheMaskedBits) {
  dev.W32(0x190, 0xA5A5A5A5u);
  Packet p(4);
  p.Put(4, 0xFFFFFFFFu);
  p.Put(8, dev.windowId);
  p.Put(12, 0x190);
  p.Put(16, 0x12345678u);
  p.Put(20, 0x0000FF0Fu);
  ASSERT_TRUE(Send(dev.handle, p));
  // Bits set in the mask come from the new value, the rest from the old one: 0xA5A500A0 |
  // 0x00005608 gives 0xA5A556A8.
  EXPECT_EQ((0xA5A5A5A5u & ~0x0000FF0Fu) | (0x12345678u & 0x0000FF0Fu), dev.R32(0x190));
  p.Put(8, dev.windowId + 1);
  EXPECT_FALSE(Send(dev.handle, p)) << "unknown window id";
  p.Put(8, dev.windowId);
  // Only two bytes of the window remain at this offset, so a four-byte register would run over its
  // end.
  p.Put(12, dev.windowLength - 2);
  EXPECT_FALSE(Send(dev.handle, p)) << "register beyond the window";
  DvrCardSimRegWrite log[8];
  DWORD n = DvrCardSimGetWriteLog(0, log, 8);
  // One entry comes from the direct W32 and one from command 4, told apart by source. The two
  // refused packets must not add any.
  ASSERT_EQ(2u, n);
  EXPECT_EQ(0u, log[0].source);
  EXPECT_EQ(1u, log[1].source);
  EXPECT_EQ(0x190u, log[1].offset);
}

TEST_F(Commands, ReadConfigGivesTheIdsAndAFailingFunctionTouchesNothing) {
  Packet p(262);
  p.Put(12, 0);
  p.Put(16, 4);
  ASSERT_TRUE(Send(dev.handle, p));
  EXPECT_EQ(0x71341131u, p.Get(20));

  DvrCardSimSetFault(0, DVR_SIM_FAULT_COMMAND, 262);
  Packet q(262);
  q.Put(12, 0);
  q.Put(16, 64);
  // The fill pattern makes a stray write visible: if the failing command copied even part of its
  // data, a byte would no longer be 0xEE.
  std::memset(q.data() + 20, 0xEE, 64);
  EXPECT_FALSE(Send(dev.handle, q));
  for (int i = 0; i < 64; ++i) ASSERT_EQ(0xEE, q.bytes[20 + i]) << i;
}

// Command 263 has the same layout as the read: offset at 12, length at 16, data from byte 20.
// Writing 16 equal bytes over a mix of fixed and writable fields succeeds as a whole, and the
// fixed bytes simply keep their values.
TEST_F(Commands, WriteConfigKeepsTheReadOnlyBytes) {
  Packet w(263);
  w.Put(12, 0);
  w.Put(16, 16);
  std::memset(w.data() + 20, 0x33, 16);
  ASSERT_TRUE(Send(dev.handle, w));
  BYTE cfg[16];
  DvrCardSimGetChipConfig(0, 0, cfg, 16);
  EXPECT_EQ(0x31, cfg[0]);  // vendor id kept
  EXPECT_EQ(0x33, cfg[4]);  // command register written
  EXPECT_EQ(0x33, cfg[12]);
  EXPECT_EQ(0x04, cfg[11]);  // class kept
}

// A range is accepted when it is not empty and ends within 256 bytes: 255 + 1 = 256 passes, 255 +
// 2 = 257 fails. The 1981-byte write would also end at packet byte 20 + 1981 = 2001.
TEST_F(Commands, BoundsOfTheConfigCommands) {
  struct Case {
    uint32_t command, offset, length;
    bool ok;
  } cases[] = {
      {262, 0, 256, true},  {262, 255, 1, true},   {262, 255, 2, false}, {262, 0, 0, false},
      {262, 256, 1, false}, {263, 0x40, 4, true},  {263, 0, 1981, false},
  };
  for (const Case& c : cases) {
    Packet p(c.command);
    p.Put(12, c.offset);
    p.Put(16, c.length);
    EXPECT_EQ(c.ok, Send(dev.handle, p) != FALSE) << c.command << " " << c.offset << " " << c.length;
  }
}

// Command 264 serves two purposes here. The first packet finds the board by slot and chip id and
// gets its location back; the second uses that location to read the board's configuration bytes.
TEST_F(Commands, BoardLocationAndBoardConfig) {
  DvrCardSimSetBoardLocation(board, 2, 9, 0);
  BYTE bytes[2] = {4, 0x10};
  DvrCardSimSetBoardConfig(board, 12, bytes, 2);
  Packet q(264);
  q.Put(8, 3);  // the board's slot
  q.Put(12, 0xFFFFFFFFu);
  q.Put(20, 0x71341131u);
  q.Put(32, 4);
  ASSERT_TRUE(Send(dev.handle, q));
  // The reply overwrites the request fields: byte 20 went in as the chip id and comes back as the
  // device number.
  EXPECT_EQ(2u, q.Get(12));
  EXPECT_EQ(9u, q.Get(20));
  EXPECT_EQ(0u, q.Get(24));
  std::u16string text(reinterpret_cast<const char16_t*>(q.data() + 36));
  EXPECT_EQ(u"PCI bus 2, device 9, function 0", text);

  Packet r(264);
  r.Put(8, 3);
  // Copies the four words at 12, 16, 20 and 24 from the first reply, which together address the
  // board. The offset at 28 and length at 32 then select the bytes, and the data begins at 36.
  for (int i = 0; i < 4; ++i) r.Put(12 + 4 * i, q.Get(12 + 4 * i));
  r.Put(28, 12);
  r.Put(32, 2);
  ASSERT_TRUE(Send(dev.handle, r));
  EXPECT_EQ(4, r.bytes[36]);
  EXPECT_EQ(0x10, r.bytes[37]);

  // The write takes the same fields as the read, so a copy of the answered packet needs only a new
  // command number and new data.
  Packet w = r;
  w.Put(0, 265);
  w.bytes[36] = 8;
  w.bytes[37] = 0x20;
  ASSERT_TRUE(Send(dev.handle, w));
  DvrCardSimGetBoardConfig(board, 12, bytes, 2);
  EXPECT_EQ(8, bytes[0]);
  EXPECT_EQ(0x20, bytes[1]);

  // Each refused packet starts from the good one and changes one thing: the slot, the device
  // number, or the range. The last would end at packet byte 36 + 1965 = 2001.
  Packet wrongKey = r;
  wrongKey.Put(8, 4);
  EXPECT_FALSE(Send(dev.handle, wrongKey));
  Packet wrongPlace = r;
  wrongPlace.Put(20, 8);
  EXPECT_FALSE(Send(dev.handle, wrongPlace));
  Packet tooLong = r;
  tooLong.Put(28, 0);
  tooLong.Put(32, 1965);
  EXPECT_FALSE(Send(dev.handle, tooLong));
}

TEST_F(Commands, DriverMemoryIsContiguousOnTheBusAndLimitedTo247Pages) {
  Region r;
  EXPECT_FALSE(dev.Alloc(248 * 4096, &r));
  // One byte over 247 pages needs a 248th page, so the limit applies after rounding up to whole
  // pages.
  EXPECT_FALSE(dev.Alloc(247 * 4096 + 1, &r));
  EXPECT_FALSE(dev.Alloc(0, &r));
  ASSERT_TRUE(dev.Alloc(247 * 4096, &r));
  EXPECT_EQ(247u, r.pages);
  EXPECT_NE(0u, r.base);
  for (uint32_t i = 1; i < r.pages; ++i) ASSERT_EQ(r.entries[0] + i * 4096, r.entries[i]);
  EXPECT_NE(r.base, r.entries[0]) << "bus addresses are not memory addresses";
  std::memset(reinterpret_cast<void*>(uintptr_t(r.base)), 0x5A, r.size);  // writable
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(1, counts.dmaRegions);
  // A page count that does not match the region is refused, and the region must survive that,
  // since freeing it with the right record succeeds next.
  Region wrong = r;
  wrong.pages = 3;
  EXPECT_FALSE(dev.Free(wrong));
  EXPECT_TRUE(dev.Free(r));
  EXPECT_FALSE(dev.Free(r));
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(0, counts.dmaRegions);
}

TEST_F(Commands, LockedMemoryHasScatteredBusPagesAndIsLimitedTo1021Pages) {
  // One page more than the limit is really allocated, so the first refusal is due to the size and
  // not to missing memory.
  const uint32_t size = 1022 * 4096;
  void* memory = DvrAllocLow(size);
  ASSERT_NE(nullptr, memory);
  Region r;
  EXPECT_FALSE(dev.Lock(memory, size, &r));
  ASSERT_TRUE(dev.Lock(memory, 1021 * 4096, &r));
  EXPECT_EQ(1021u, r.pages);
  int adjacent = 0;
  // Counts neighbours whose bus addresses follow on directly. Zero means a page table built from
  // this region needs the entry of every page and cannot derive one from the previous.
  for (uint32_t i = 1; i < r.pages; ++i) adjacent += r.entries[i] == r.entries[i - 1] + 4096;
  EXPECT_EQ(0, adjacent);
  Region again;
  EXPECT_FALSE(dev.Lock(memory, 4096, &again)) << "already locked";
  EXPECT_TRUE(dev.Unlock(r));
  EXPECT_FALSE(dev.Unlock(r));
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(0, counts.lockedRegions);
  DvrFreeLow(memory);

  // Memory that is not there cannot be locked.
  void* gone = DvrAllocLow(8192);
  DvrFreeLow(gone);
  EXPECT_FALSE(dev.Lock(gone, 8192, &r));
}

TEST_F(Commands, StreamBlocksProgramsAndEvents) {
  uint8_t* video = dev.MapStreamBlock(0);
  ASSERT_NE(nullptr, video);
  EXPECT_LT(uintptr_t(video), 0x100000000ull);
  EXPECT_NE(nullptr, dev.MapStreamBlock(1)) << "SAA7134 has an audio part";
  uint32_t words[60];
  VideoProgramWords(dev, words);
  EXPECT_TRUE(InstallProgram(dev, words));
  uint32_t bad[60];
  std::memcpy(bad, words, sizeof bad);
  // Only one word is damaged at a time, and the good program is copied back in between, so each
  // refusal has a single cause. The program count below stays at 1.
  bad[2] = 0x1000;
  EXPECT_FALSE(InstallProgram(dev, bad)) << "window base must be window 0";
  std::memcpy(bad, words, sizeof bad);
  bad[13] = 0x5000;
  EXPECT_FALSE(InstallProgram(dev, bad)) << "register outside the window";
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(SetStreamEvent(dev, 0, event));
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(2, counts.streamBlocks);
  EXPECT_EQ(1, counts.irqPrograms);
  EXPECT_EQ(1, counts.streamEvents);

  Packet remove(7);
  remove.Put(8, 0);
  EXPECT_TRUE(Send(dev.handle, remove));
  EXPECT_FALSE(Send(dev.handle, remove));
  Packet release(3);
  release.Put(8, 1);
  EXPECT_TRUE(Send(dev.handle, release));
  EXPECT_FALSE(Send(dev.handle, release));
  // Command 3 was sent for block 1 alone, so the zero block count also covers block 0 going away
  // with the device. The event handle is closed only after its registration is gone.
  dev.Close();
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(0, counts.streamBlocks);
  EXPECT_EQ(0, counts.streamEvents);
  CloseHandle(event);

  Device saa7130;
  ASSERT_TRUE(saa7130.Open(paths[1]));
  EXPECT_EQ(nullptr, saa7130.MapStreamBlock(1)) << "SAA7130 has no audio part";
  saa7130.Close();
}

TEST_F(Commands, MalformedCallsAndUnknownCommandsFail) {
  struct Case {
    uint32_t command;
    uint32_t size;
    DWORD code;
  } cases[] = {
      {6, DVR_CARD_PACKET, DVR_CARD_IOCTL},      {9, DVR_CARD_PACKET, DVR_CARD_IOCTL},
      {9999, DVR_CARD_PACKET, DVR_CARD_IOCTL},   {514, DVR_CARD_PACKET, DVR_CARD_IOCTL},
      {512, DVR_CARD_LARGE_PACKET, DVR_CARD_IOCTL}, {262, 1999, DVR_CARD_IOCTL},
      {262, DVR_CARD_PACKET, 0x222224},
  };
  DvrCardSimCounts before;
  DvrCardSimGetCounts(&before);
  for (const Case& c : cases) {
    Packet p(c.command, c.size);
    p.Put(12, 4096);
    p.Put(16, 4);
    // Starts at 1 so that the zero checked after the call proves that the failing call stored it.
    DWORD got = 1;
    EXPECT_FALSE(DeviceIoControl(dev.handle, c.code, p.data(), c.size, p.data(), c.size, &got, nullptr))
        << c.command << " " << c.size;
    EXPECT_EQ(0u, got);
  }
  DvrCardSimCounts after;
  DvrCardSimGetCounts(&after);
  // All seven calls count as failed, but only three as unknown: a known command with a wrong
  // packet size or control code is a different failure.
  EXPECT_EQ(before.unknownCommands + 3, after.unknownCommands);
  EXPECT_EQ(before.failedCommands + 7, after.failedCommands);
  Packet p(262);
  // These three pass a null input buffer, a null handle and a pointer that is no device handle.
  // They come after the second snapshot, so the totals above do not include them.
  EXPECT_FALSE(DeviceIoControl(dev.handle, DVR_CARD_IOCTL, nullptr, 2000, p.data(), 2000, nullptr, nullptr));
  EXPECT_FALSE(DeviceIoControl(nullptr, DVR_CARD_IOCTL, p.data(), 2000, p.data(), 2000, nullptr, nullptr));
  EXPECT_FALSE(DeviceIoControl(&p, DVR_CARD_IOCTL, p.data(), 2000, p.data(), 2000, nullptr, nullptr));
}

// Closing the handle gives back neither the allocated nor the locked region. Both stay counted so
// that a leak can be seen, until the reset clears them.
TEST_F(Commands, ClosingAHandleLeavesItsLeakedRegionsCounted) {
  Region r;
  ASSERT_TRUE(dev.Alloc(4096, &r));
  void* memory = DvrAllocLow(8192);
  Region locked;
  ASSERT_TRUE(dev.Lock(memory, 8192, &locked));
  dev.Close();
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(1, counts.dmaRegions);
  EXPECT_EQ(1, counts.lockedRegions);
  EXPECT_EQ(0, counts.deviceHandles);
  DvrFreeLow(memory);  // the simulator no longer reaches it
  DvrCardSimReset();
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(0, counts.dmaRegions);
}

// Packets with random fields for every command: each is answered, none
// crashes, and afterwards the driver is as usable as before.
TEST_F(Commands, RandomPacketsAreAnsweredSafely) {
  const uint32_t commands[] = {0, 1, 2, 3, 4, 5, 7, 8, 262, 263, 264, 265, 512, 513, 514, 515};
  // The fixed seed makes each run send the same packets, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (int round = 0; round < 60; ++round)
    for (uint32_t command : commands) {
      if (command == 1) continue;  // closing is tested elsewhere; keep the function open
      Packet p(command, command == 514 || command == 515 ? DVR_CARD_LARGE_PACKET : DVR_CARD_PACKET);
      for (uint32_t off = 4; off < 64; off += 4) {
        uint32_t r = next();
        // Mostly small numbers, sometimes anything.
        p.Put(off, (r & 3) ? (r >> 8) % 4096 : r);
      }
      if (command == 8) std::memset(p.data() + 12, 0, 8);  // no made-up event handle
      Send(dev.handle, p);
    }
  Packet cfg(262);
  cfg.Put(16, 4);
  EXPECT_TRUE(Send(dev.handle, cfg));
  EXPECT_EQ(0x71341131u, cfg.Get(20));
  dev.Close();
  // Random packets may have left regions behind that closing does not free, so the counts are
  // compared only after the reset.
  DvrCardSimReset();
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(0, counts.dmaRegions + counts.lockedRegions + counts.streamBlocks + counts.openFunctions);
}

// Four threads share one handle while their allocation sizes differ: at i = 1, thread 0 asks for 2
// pages and thread 3 for 5. Failures go into an atomic counter that is checked once, after all
// threads have joined.
TEST_F(Commands, ConcurrentCommandsOnOneHandle) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        Region r;
        if (!dev.Alloc(4096 * (1 + (i + t) % 5), &r) || !dev.Free(r)) ++failures;
        Packet p(262);
        p.Put(12, 0);
        p.Put(16, 4);
        if (!Send(dev.handle, p) || p.Get(20) != 0x71341131u) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(0, counts.dmaRegions);
}

}  // namespace
}  // namespace dvr::cardsim::test
