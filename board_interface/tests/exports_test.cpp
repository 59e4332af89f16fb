// The board library through its exports, against the simulated card set.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Corvak.h"
#include "platform/cardsim.h"
#include "sim_stage.h"

namespace corvak::test {
namespace {

// Starts each test on a fresh simulated card set. Afterwards the library is closed before the
// simulator is reset, because until then it may hold handles into it. Tests that have already
// closed the library are no problem, since a repeated ZrUninitSDK succeeds.
class Exports : public ::testing::Test {
 protected:
  void SetUp() override { FreshCardSet(); }
  void TearDown() override {
    ZrUninitSDK();
    DvrCardSimReset();
  }

  // An SAA7130 card in slot 1 and a two-SAA7134 card in slot 3.
  void TwoBoards() {
    int b1 = DvrCardSimAddBoard(1);
    int b3 = DvrCardSimAddBoard(3);
    // Added out of order: the library sorts by slot, bus, device, function.
    chip_b = DvrCardSimAddChip(b3, 0x7134, 4, 2, 0);
    chip_a = DvrCardSimAddChip(b3, 0x7134, 4, 1, 0);
    chip_7130 = DvrCardSimAddChip(b1, 0x7130, 2, 5, 0);
  }

  // One SAA7134 and one SAA7130 on a board each.
  void PairOfChips() {
    chip_7134 = DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
    chip_7130 = DvrCardSimAddChip(DvrCardSimAddBoard(2), 0x7130, 3, 0, 0);
  }

  static BoardInfo Board(int i) {
    BoardInfo info;
    // The 0xCC fill makes a field that the library does not write show up as garbage instead of a
    // lucky zero. The check is an EXPECT because ASSERT can only be used in functions returning
    // void.
    std::memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(ZrGetBoardDetail(ZrGetBoardHandle(i), &info), 1);
    return info;
  }
  static DeviceInfo Device(int i) {
    DeviceInfo info;
    std::memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(ZrGetDeviceDetail(ZrGetDeviceHandle(i), &info), 1);
    return info;
  }
  static SubDeviceInfo SubDevice(int i) {
    SubDeviceInfo info;
    std::memset(&info, 0xCC, sizeof info);
    EXPECT_EQ(ZrGetSubDeviceDetail(ZrGetSubDeviceHandle(i), &info), 1);
    return info;
  }

  int chip_a = -1, chip_b = -1, chip_7130 = -1, chip_7134 = -1;
};

TEST_F(Exports, ChannelCountBeforeInitIsZeroWithNothingToWorkOn) {
  EXPECT_EQ(ZrGetChannelCount(), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_NOTHING);
}

TEST_F(Exports, InitWithoutCardsSucceedsAndFindsNothing) {
  // The fault is switched on after a chip has been added, so the zero counts come from the failed
  // enumeration and not from an empty card set. ZrInitSDK still reports success; it is the counts
  // of zero that set ZR_ERR_NOTHING.
  DvrCardSimSetFault(-1, DVR_SIM_FAULT_NO_DEVICE_SET, 0);
  DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  DvrCardSimSetFault(-1, DVR_SIM_FAULT_NO_DEVICE_SET, 1);
  EXPECT_EQ(ZrInitSDK(), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(ZrGetBoardCount(), 0);
  EXPECT_EQ(ZrGetDeviceCount(), 0);
  EXPECT_EQ(ZrGetSubDeviceCount(), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_NOTHING);
  EXPECT_EQ(ZrGetChannelCount(), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_NOTHING);
}

TEST_F(Exports, ASevenThirtyFourAndASevenThirtyGiveTwoChannelsAndASecondCallBuildsNothing) {
  PairOfChips();
  ASSERT_EQ(ZrInitSDK(), 1);
  // The threads are counted after ZrInitSDK, so the four new ones are the work of the first
  // ZrGetChannelCount. That call builds the channels with their threads; the repeated one just
  // returns the number.
  int threads_before = ThreadCount();
  EXPECT_EQ(ZrGetChannelCount(), 2);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  int threads_built = ThreadCount();
  // One video-source, one audio-source, one callback and one assist thread.
  EXPECT_EQ(threads_built - threads_before, 4);
  EXPECT_EQ(ZrGetChannelCount(), 2);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(ThreadCount(), threads_built);
}

// Slot 1 sorts before slot 3, so the SAA7130 becomes device 0 although it was added last. Within
// slot 3, device number 1 comes before 2. A board's firstDevice is where its run of devices
// starts: 0 for the first board, and 0 + 1 = 1 for the second.
TEST_F(Exports, BoardsAndDevicesFollowSlotBusDeviceAndFunctionOrder) {
  TwoBoards();
  ASSERT_EQ(ZrInitSDK(), 1);
  ASSERT_EQ(ZrGetBoardCount(), 2);
  BoardInfo b0 = Board(0), b1 = Board(1);
  EXPECT_EQ(b0.index, 0);
  EXPECT_EQ(b0.key, 1);
  EXPECT_EQ(b0.chipCount, 1);
  EXPECT_EQ(b0.firstDevice, 0);
  EXPECT_EQ(b1.index, 1);
  EXPECT_EQ(b1.key, 3);
  EXPECT_EQ(b1.chipCount, 2);
  EXPECT_EQ(b1.firstDevice, 1);
  EXPECT_NE(b0.location, nullptr);
  EXPECT_EQ(b0.reserved[0], 0);
  EXPECT_EQ(b0.reserved[1], 0);

  ASSERT_EQ(ZrGetDeviceCount(), 3);
  DeviceInfo d0 = Device(0), d1 = Device(1), d2 = Device(2);
  EXPECT_EQ(d0.index, 0);
  EXPECT_EQ(d0.board, 0);
  EXPECT_EQ(uint32_t(d0.id), 0x71301131u);
  EXPECT_EQ(d0.bus, 2);
  EXPECT_EQ(d0.device, 5);
  EXPECT_EQ(d1.index, 1);
  EXPECT_EQ(d1.board, 1);
  EXPECT_EQ(uint32_t(d1.id), 0x71341131u);
  EXPECT_EQ(d1.bus, 4);
  EXPECT_EQ(d1.device, 1);
  EXPECT_EQ(d2.index, 2);
  EXPECT_EQ(d2.device, 2);
  EXPECT_EQ(d2.function, 0);
  for (const DeviceInfo& d : {d0, d1, d2}) {
    EXPECT_NE(d.window0, 0u);
    EXPECT_EQ(d.subDeviceCount, 1);
    // The OR is zero only if the three reserved words are each zero.
    EXPECT_EQ(d.reserved[0] | d.reserved[1] | d.reserved[2], 0);
  }
  EXPECT_EQ(d0.firstSubDevice, 0);
  EXPECT_EQ(d1.firstSubDevice, 1);
  EXPECT_EQ(d2.firstSubDevice, 2);

  ASSERT_EQ(ZrGetSubDeviceCount(), 3);
  SubDeviceInfo s0 = SubDevice(0), s1 = SubDevice(1);
  EXPECT_EQ(s0.device, 0);
  EXPECT_EQ(s0.board, 0);
  EXPECT_EQ(s0.saa7134, 0);
  // At the start one of the four inputs is enabled: input 0, shown as bit 0 of the mask.
  EXPECT_EQ(s0.enabledInputs, 1);
  EXPECT_EQ(s0.field2, 0);
  EXPECT_EQ(s0.inputMask, 1);
  EXPECT_EQ(s0.inputCount, 4);
  EXPECT_EQ(s1.device, 1);
  EXPECT_EQ(s1.board, 1);
  EXPECT_EQ(s1.saa7134, 1);
}

TEST_F(Exports, AFunctionWithoutSlotNumberTakesItsBusAsSlot) {
  // A slot of -1 stands for a function that reports no slot number, so bus 6 becomes the board's
  // key.
  DvrCardSimAddChip(DvrCardSimAddBoard(-1), 0x7134, 6, 0, 0);
  ASSERT_EQ(ZrInitSDK(), 1);
  ASSERT_EQ(ZrGetBoardCount(), 1);
  EXPECT_EQ(Board(0).key, 6);
  // The board's location still answers with that key.
  EXPECT_NE(Board(0).location, nullptr);
}

TEST_F(Exports, BoardConfigurationBytesAreRaisedToTheirMinimum) {
  int good = DvrCardSimAddBoard(1);
  int poor = DvrCardSimAddBoard(2);
  DvrCardSimAddChip(good, 0x7134, 2, 0, 0);
  DvrCardSimAddChip(poor, 0x7134, 3, 0, 0);
  // Each byte has its own minimum, 8 at offset 12 and 0x20 at offset 13. 16 and 0x40 lie above and
  // stay; 4 and 0x10 are raised. The results are read from the simulator, so they show what
  // ZrInitSDK really wrote to the board.
  const BYTE fine[2] = {16, 0x40}, low[2] = {4, 0x10};
  DvrCardSimSetBoardConfig(good, 12, fine, 2);
  DvrCardSimSetBoardConfig(poor, 12, low, 2);
  ASSERT_EQ(ZrInitSDK(), 1);
  BYTE got[2];
  DvrCardSimGetBoardConfig(good, 12, got, 2);
  EXPECT_EQ(got[0], 16);
  EXPECT_EQ(got[1], 0x40);
  DvrCardSimGetBoardConfig(poor, 12, got, 2);
  EXPECT_EQ(got[0], 8);
  EXPECT_EQ(got[1], 0x20);
}

TEST_F(Exports, AFunctionOfAnotherChipIsSkippedAndItsHandleClosed) {
  int board = DvrCardSimAddBoard(3);
  DvrCardSimAddChip(board, 0x7134, 5, 0, 0);
  DvrCardSimAddChip(board, 0x7133, 5, 1, 0);
  ASSERT_EQ(ZrInitSDK(), 1);
  // The 0x7133 counts as a chip of its board but does not become a device. The handle opened to
  // examine it must be closed again, which leaves one, and the enumeration set must be closed as
  // well.
  EXPECT_EQ(ZrGetDeviceCount(), 1);
  EXPECT_EQ(Board(0).chipCount, 2);
  EXPECT_EQ(Counts().deviceHandles, 1);
  EXPECT_EQ(Counts().deviceSets, 0);
}

TEST_F(Exports, ASecondInterfaceAtTheSameLocationIsClosed) {
  int board = DvrCardSimAddBoard(1);
  DvrCardSimAddChip(board, 0x7134, 2, 0, 0);
  DvrCardSimAddChip(board, 0x7134, 2, 0, 0);
  ASSERT_EQ(ZrInitSDK(), 1);
  // Both interfaces have the same bus, device and function, so they give one device, and the
  // handle of the duplicate must not stay open.
  EXPECT_EQ(ZrGetDeviceCount(), 1);
  EXPECT_EQ(Board(0).chipCount, 2);  // every interface with function 0 counts
  EXPECT_EQ(Counts().deviceHandles, 1);
}

TEST_F(Exports, AHardwareIdWithoutItsPartsLeavesTheFunctionUnopened) {
  int board = DvrCardSimAddBoard(1);
  int chip = DvrCardSimAddChip(board, 0x7134, 2, 0, 0);
  DvrCardSimAddChip(board, 0x7134, 2, 1, 0);
  // Without its DEV part the parsed id has a zero high half and matches neither supported chip.
  // The next chip then becomes device 0, so the failed one takes up no index.
  DvrCardSimSetHardwareId(chip, "PCI\\VEN_1131&SUBSYS_12345678");
  ASSERT_EQ(ZrInitSDK(), 1);
  EXPECT_EQ(ZrGetDeviceCount(), 1);
  EXPECT_EQ(Device(0).device, 1);
  EXPECT_EQ(Counts().deviceHandles, 1);
}

TEST_F(Exports, AFunctionThatCannotBeOpenedDoesNotHideTheLaterOnes) {
  // A device path that cannot be opened, and a driver that refuses Open:
  // the function is dropped, its handle closed once, the next one found.
  const DWORD faults[][2] = {{DVR_SIM_FAULT_CREATE_FILE, 1}, {DVR_SIM_FAULT_COMMAND, 0}};
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault[0]);
    // Each round starts from a fresh card set so that the previous fault is gone. It must also end
    // with ZrUninitSDK, because ZrInitSDK on an initialised library changes nothing and would not
    // see the new cards.
    FreshCardSet();
    int board = DvrCardSimAddBoard(1);
    int broken = DvrCardSimAddChip(board, 0x7134, 2, 0, 0);
    DvrCardSimAddChip(board, 0x7134, 2, 1, 0);
    DvrCardSimSetFault(broken, fault[0], fault[1]);
    ASSERT_EQ(ZrInitSDK(), 1);
    ASSERT_EQ(ZrGetDeviceCount(), 1);
    EXPECT_EQ(Device(0).device, 1);
    // Index 0 shows that a dropped function leaves no gap in the numbering.
    EXPECT_EQ(Device(0).index, 0);
    EXPECT_EQ(Counts().deviceHandles, 1);
    EXPECT_EQ(Counts().openFunctions, 1);
    ZrUninitSDK();
    EXPECT_EQ(Counts().deviceHandles, 0);
  }
}

TEST_F(Exports, OpenWritesTheStartUpRegistersThenResetsTheInterruptsAndCloseZeroesFour) {
  int chip = DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  ASSERT_EQ(ZrInitSDK(), 1);
  struct Expected {
    DWORD offset, width, value, source;
  };
  // The entries stand in the order of the writes, which the test checks one by one. 0x2A8 appears
  // twice, with 0xF900 at the start and 0 at the very end. The last five entries carry source 1,
  // the start-up writes before them source 0.
  const Expected open[] = {
      {0x2A8, 4, 0x0000F900, 0}, {0x040, 1, 0x0E, 0}, {0x041, 1, 0x01, 0}, {0x080, 1, 0x0D, 0},
      {0x081, 1, 0x01, 0}, {0x2C4, 4, 0, 0}, {0x2C8, 4, 0, 0}, {0x2A0, 4, 0x08070707, 0},
      {0x2A4, 4, 0x02020202, 0}, {0x1D0, 1, 0x01, 0}, {0x001, 1, 0x60, 0}, {0x101, 1, 0x08, 0},
      {0x102, 1, 0x03, 0}, {0x103, 1, 0x10, 0}, {0x104, 1, 0x90, 0}, {0x105, 1, 0x90, 0},
      {0x106, 1, 0x00, 0}, {0x107, 1, 0x00, 0}, {0x114, 1, 0x01, 0}, {0x117, 1, 0x1A, 0},
      {0x111, 1, 0x80, 0}, {0x115, 1, 0x15, 0}, {0x116, 1, 0x34, 0}, {0x118, 1, 0x40, 0},
      {0x119, 1, 0x80, 0}, {0x044, 4, 0x02CF0000, 0}, {0x048, 4, 0x02C3000C, 0}, {0x084, 4, 0x02CF0000, 0},
      {0x088, 4, 0x02C3000C, 0}, {0x004, 4, 0, 1}, {0x2C4, 4, 0, 1}, {0x2C8, 4, 0, 1},
      {0x2CC, 4, 0, 1}, {0x2A8, 4, 0, 1}};
  std::vector<DvrCardSimRegWrite> log = WriteLog(chip);
  ASSERT_EQ(log.size(), std::size(open));
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].offset, open[i].offset);
    EXPECT_EQ(log[i].width, open[i].width);
    EXPECT_EQ(log[i].value, open[i].value);
    EXPECT_EQ(log[i].source, open[i].source);
  }
  // The log is emptied so that it then holds just the writes made by closing. The chip number is
  // still valid after ZrUninitSDK because the simulator is not reset until TearDown.
  DvrCardSimClearLogs(chip);
  ZrUninitSDK();
  log = WriteLog(chip);
  const DWORD close[] = {0x004, 0x2C4, 0x2C8, 0x2A8};
  ASSERT_EQ(log.size(), std::size(close));
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].offset, close[i]);
    EXPECT_EQ(log[i].width, 4u);
    EXPECT_EQ(log[i].value, 0u);
    EXPECT_EQ(log[i].source, 0u);
  }
}

TEST_F(Exports, ChannelDetailOfASevenThirtyFourAndASevenThirtyChannel) {
  PairOfChips();
  ASSERT_EQ(ZrInitSDK(), 1);
  ASSERT_EQ(ZrGetChannelCount(), 2);
  ChannelInfo info;
  std::memset(&info, 0xCC, sizeof info);
  ZR_HANDLE ch0 = ZrChannelOpen(0);
  ASSERT_NE(ch0, nullptr);
  ASSERT_EQ(ZrGetChannelDetail(ch0, &info), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  // The whole structure is compared as bytes, so the trailing values must be zero in spite of the
  // 0xCC fill. The two channels differ in the first three values, 0 against 1, and in the fifth,
  // which is 1 for the SAA7134 and 0 for the SAA7130.
  const int32_t expect_7134[9] = {0, 0, 0, 25, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&info, expect_7134, sizeof info), 0);
  ZR_HANDLE ch1 = ZrChannelOpen(1);
  ASSERT_EQ(ZrGetChannelDetail(ch1, &info), 1);
  const int32_t expect_7130[9] = {1, 1, 1, 25, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(&info, expect_7130, sizeof info), 0);
  EXPECT_EQ(ZrGetChannelDetail(nullptr, &info), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetChannelDetail(ch0, nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);

  // The sub-devices tell their channels.
  SubDeviceInfo s0 = SubDevice(0), s1 = SubDevice(1);
  EXPECT_EQ(s0.channelCount, 1);
  EXPECT_EQ(s0.firstChannel, 0);
  EXPECT_EQ(s1.channelCount, 1);
  EXPECT_EQ(s1.firstChannel, 1);
}

TEST_F(Exports, UninitTwiceLeavesNoHandleNoSetAndNoDmaRegion) {
  TwoBoards();
  ASSERT_EQ(ZrInitSDK(), 1);
  ASSERT_EQ(ZrGetChannelCount(), 3);
  // Opening I2C gives the library one more thing to release, so closing is tested with this in use
  // as well as the three channels.
  ASSERT_NE(ZrI2COpen(ZrGetDeviceHandle(0)), nullptr);
  ZrUninitSDK();
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  ZrUninitSDK();
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  DvrCardSimCounts c = Counts();
  EXPECT_EQ(c.deviceHandles, 0);
  EXPECT_EQ(c.openFunctions, 0);
  EXPECT_EQ(c.deviceSets, 0);
  EXPECT_EQ(c.dmaRegions, 0);
  EXPECT_EQ(c.lockedRegions, 0);
  EXPECT_EQ(c.streamBlocks, 0);
  EXPECT_EQ(ZrGetBoardCount(), 0);
  EXPECT_EQ(ZrGetDeviceCount(), 0);
  EXPECT_EQ(ZrGetChannelCount(), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_NOTHING);
  // And the library can be initialised again.
  EXPECT_EQ(ZrInitSDK(), 1);
  EXPECT_EQ(ZrGetDeviceCount(), 3);
  EXPECT_EQ(ZrGetChannelCount(), 3);
}

TEST_F(Exports, ASecondInitChangesNothing) {
  PairOfChips();
  ASSERT_EQ(ZrInitSDK(), 1);
  EXPECT_EQ(ZrInitSDK(), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(ZrGetBoardCount(), 2);
  EXPECT_EQ(ZrGetDeviceCount(), 2);
  EXPECT_EQ(Counts().deviceHandles, 2);
}

TEST_F(Exports, HandlesOutOfRangeAreRefused) {
  PairOfChips();
  ASSERT_EQ(ZrInitSDK(), 1);
  EXPECT_EQ(ZrGetBoardHandle(-1), nullptr);
  // Valid indexes run from 0 to the count minus one, so with two boards -1 and 2 are both refused.
  // A successful call sets the last error back to ZR_OK, so a code has to be read before the next
  // call replaces it.
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetBoardHandle(2), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_NE(ZrGetBoardHandle(1), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(ZrGetDeviceHandle(2), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetSubDeviceHandle(2), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetDeviceAudioHandle(0), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  BoardInfo b;
  EXPECT_EQ(ZrGetBoardDetail(nullptr, &b), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetBoardDetail(ZrGetBoardHandle(0), nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  DeviceInfo d;
  EXPECT_EQ(ZrGetDeviceDetail(nullptr, &d), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  SubDeviceInfo s;
  EXPECT_EQ(ZrGetSubDeviceDetail(nullptr, &s), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetBoardCount(), 2);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);

  // The channels are built first, so that index 2 tests the end of a list of two and not an empty
  // list.
  ASSERT_EQ(ZrGetChannelCount(), 2);
  EXPECT_EQ(ZrChannelOpen(2), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrChannelOpen(-1), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrChangeChannelId(2, 7), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrChangeChannelId(1, 7), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
}

TEST_F(Exports, SubDeviceSetUpBeforeAndAfterTheChannelsExist) {
  PairOfChips();
  ASSERT_EQ(ZrInitSDK(), 1);
  ZR_HANDLE sub = ZrGetSubDeviceHandle(0);
  // Enabling input 2 replaces the starting mask and does not add to it: 1 becomes 1 << 2 = 4, not
  // 5.
  EXPECT_EQ(ZrEnableVideoInput(sub, 2, 1), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(SubDevice(0).inputMask, 4);
  // Input 1 is a valid number, but switching an input off is unsupported. 4 and -1 lie outside
  // 0..3 and count as bad arguments, hence the different codes.
  EXPECT_EQ(ZrEnableVideoInput(sub, 1, 0), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_UNSUPPORTED);
  EXPECT_EQ(ZrEnableVideoInput(sub, 4, 1), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrEnableVideoInput(sub, -1, 1), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrEnableVideoInput(nullptr, 0, 1), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrEnableVideoField2(nullptr, 1), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrEnableVideoField2(sub, 0), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  // Once the channels exist, the second-field setting is fixed: the call is refused and the stored
  // value stays 0.
  ASSERT_EQ(ZrGetChannelCount(), 2);
  EXPECT_EQ(ZrEnableVideoField2(sub, 1), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_UNSUPPORTED);
  EXPECT_EQ(SubDevice(0).field2, 0);
}

TEST_F(Exports, CaptureStartsAndStopsThroughTheStateBits) {
  PairOfChips();
  ASSERT_EQ(ZrInitSDK(), 1);
  ASSERT_EQ(ZrGetChannelCount(), 2);
  ZR_HANDLE ch0 = ZrChannelOpen(0), ch1 = ZrChannelOpen(1);
  EXPECT_EQ(ZrStartVideoCapture(ch0), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(ZrStopVideoCapture(ch0), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(ZrStartVideoCapture(nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  // A handle of -1, the value of INVALID_HANDLE_VALUE on Windows, is refused in the same way as
  // null.
  EXPECT_EQ(ZrStartVideoCapture(reinterpret_cast<ZR_HANDLE>(intptr_t(-1))), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrStartVideoField2(ch0), 1);
  EXPECT_EQ(ZrStopVideoField2(ch0), 1);
  // Audio on the SAA7134's channel; the SAA7130's has no audio capability.
  EXPECT_EQ(ZrStartAudioCapture(ch0), 1);
  EXPECT_EQ(ZrStopAudioCapture(ch0), 1);
  // The failed call plants ZR_ERR_UNSUPPORTED before the refused start on the SAA7130's channel,
  // and that code must still be there afterwards, not replaced by ZR_OK.
  ZrSetAudioPara(nullptr, 0x1001, 1);  // leaves -4 behind
  EXPECT_EQ(ZrStartAudioCapture(ch1), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_UNSUPPORTED);
  EXPECT_EQ(ZrStartAudioCapture(nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  ZrChannelClose(ch0);
}

TEST_F(Exports, AudioParameter) {
  // Neither ZrInitSDK nor a channel handle is needed here, since this parameter belongs to the
  // library as a whole. A bad value for a known parameter gives ZR_ERR_ARGUMENT, while a parameter
  // number the call does not know gives ZR_ERR_UNSUPPORTED.
  EXPECT_EQ(ZrSetAudioPara(nullptr, 0x1000, 0), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrSetAudioPara(nullptr, 0x1001, 5), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_UNSUPPORTED);
  EXPECT_EQ(ZrSetAudioPara(nullptr, 0x1000, 4000), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  int value = 0;
  EXPECT_EQ(ZrGetAudioPara(nullptr, 0x1000, &value), 1);
  EXPECT_EQ(value, 4000);
  EXPECT_EQ(ZrGetAudioPara(nullptr, 0x1000, nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetAudioPara(nullptr, 0x1002, &value), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_UNSUPPORTED);
  // The value is library-wide, so 4000 is replaced here to keep it from carrying over into later
  // tests.
  ZrSetAudioPara(nullptr, 0x1000, 8080);
}

TEST_F(Exports, BufferTypeIsAcceptedOnlyBeforeTheSourcesExist) {
  PairOfChips();
  ASSERT_EQ(ZrInitSDK(), 1);
  // 4 is refused as a value and 2 is accepted. After ZrGetChannelCount has created the sources,
  // even the valid value 1 is refused, with another code. The type is set without a handle and
  // read back through a channel, which shows that the channel took it over.
  EXPECT_EQ(ZrSetVideoPara(nullptr, 0x1001, 4), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrSetVideoPara(nullptr, 0x1001, 2), 1);
  ASSERT_EQ(ZrGetChannelCount(), 2);
  EXPECT_EQ(ZrSetVideoPara(nullptr, 0x1001, 1), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_REFUSED);
  int value = -1;
  EXPECT_EQ(ZrGetVideoPara(ZrChannelOpen(0), 0x1001, &value), 1);
  EXPECT_EQ(value, 2);
}

TEST_F(Exports, CallbacksAreRegistered) {
  // A null callback is accepted, even before ZrInitSDK.
  EXPECT_EQ(ZrRegisterVideoStreamCallback(nullptr, nullptr), 1);
  EXPECT_EQ(ZrRegisterAudioStreamCallback(nullptr, nullptr), 1);
}

TEST_F(Exports, RegistersAreReadAndWrittenThroughWindowZero) {
  int chip = DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  ASSERT_EQ(ZrInitSDK(), 1);
  ZR_HANDLE dev = ZrGetDeviceHandle(0);
  DvrCardSimClearLogs(chip);
  // The value is stored as the bytes 78 56 34 12, so the word at 0x1C2 reads 0x1234 and the byte
  // at 0x1C1 reads 0x56.
  EXPECT_EQ(ZrSetDeviceRegDWORD(dev, 0x1C0, 0x12345678), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  DWORD dword = 0;
  WORD word = 0;
  BYTE byte = 0;
  EXPECT_EQ(ZrGetDeviceRegDWORD(dev, 0x1C0, &dword), 1);
  EXPECT_EQ(dword, 0x12345678u);
  EXPECT_EQ(ZrGetDeviceRegWORD(dev, 0x1C2, &word), 1);
  EXPECT_EQ(word, 0x1234);
  EXPECT_EQ(ZrGetDeviceRegBYTE(dev, 0x1C1, &byte), 1);
  EXPECT_EQ(byte, 0x56);
  // Values are cut to the width of the access: 0x7FFFABCD is written as 0xABCD and 0x1EF as 0xEF.
  // The dword goes from 0x12345678 to 0x1234ABCD and then to 0xEF34ABCD.
  EXPECT_EQ(ZrSetDeviceRegWORD(dev, 0x1C0, 0x7FFFABCD), 1);
  EXPECT_EQ(ZrSetDeviceRegBYTE(dev, 0x1C3, 0x1EF), 1);
  EXPECT_EQ(ZrGetDeviceRegDWORD(dev, 0x1C0, &dword), 1);
  EXPECT_EQ(dword, 0xEF34ABCDu);
  // The start-up values are there.
  EXPECT_EQ(ZrGetDeviceRegBYTE(dev, 0x117, &byte), 1);
  EXPECT_EQ(byte, 0x1A);
  // Every write reached the card set.
  std::vector<DvrCardSimRegWrite> log = WriteLog(chip);
  // The log was cleared after start-up, so three entries mean one for each setter call and none
  // for the reads.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].width, 4u);
  EXPECT_EQ(log[1].width, 2u);
  EXPECT_EQ(log[2].offset, 0x1C3u);

  EXPECT_EQ(ZrGetDeviceRegDWORD(nullptr, 0, &dword), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetDeviceRegDWORD(dev, 0, nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrSetDeviceRegDWORD(nullptr, 0, 0), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  // A negative offset and one far past the window's end are refused as arguments, for reads and
  // for writes.
  EXPECT_EQ(ZrGetDeviceRegDWORD(dev, -4, &dword), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetDeviceRegDWORD(dev, 0x7FFFFFF0, &dword), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrSetDeviceRegBYTE(dev, 0x7FFFFFF0, 0), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
}

TEST_F(Exports, AnEmptyWindowZeroReadsZeroAndIgnoresWrites) {
  int chip = DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  DvrCardSimSetFault(chip, DVR_SIM_FAULT_EMPTY_WINDOW, 0);
  ASSERT_EQ(ZrInitSDK(), 1);
  ASSERT_EQ(ZrGetDeviceCount(), 1);
  ZR_HANDLE dev = ZrGetDeviceHandle(0);
  EXPECT_EQ(Device(0).window0, 0u);
  // An empty window has no bounds to check the offset against, so the write and the read both
  // report success. The preset 77 shows that the read stores a zero and does not leave the output
  // alone.
  EXPECT_EQ(ZrSetDeviceRegDWORD(dev, 0x1C0, 5), 1);
  DWORD value = 77;
  EXPECT_EQ(ZrGetDeviceRegDWORD(dev, 0x1C0, &value), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(value, 0u);
}

TEST_F(Exports, PciConfigurationOfTheFunction) {
  int chip = DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
  ASSERT_EQ(ZrInitSDK(), 1);
  ZR_HANDLE dev = ZrGetDeviceHandle(0);
  BYTE ids[4] = {};
  ASSERT_EQ(ZrGetDevicePciConfigSpace(dev, 0, 4, ids), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  // PCI configuration space is little-endian, with the vendor in bytes 0 and 1 and the device in
  // bytes 2 and 3.
  EXPECT_EQ(ids[0] | (ids[1] << 8), 0x1131);
  EXPECT_EQ(ids[2] | (ids[3] << 8), 0x7134);
  const BYTE latency = 0x44;
  EXPECT_EQ(ZrSetDevicePciConfigSpace(dev, 0x0D, 1, &latency), 1);
  BYTE got = 0;
  DvrCardSimGetChipConfig(chip, 0x0D, &got, 1);
  EXPECT_EQ(got, 0x44);

  std::vector<BYTE> big(1981, 0);
  EXPECT_EQ(ZrGetDevicePciConfigSpace(dev, 0, 1981, big.data()), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrSetDevicePciConfigSpace(dev, 0, 1981, big.data()), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetDevicePciConfigSpace(dev, -1, 4, ids), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetDevicePciConfigSpace(dev, 0, 0, ids), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetDevicePciConfigSpace(dev, 0, 4, nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetDevicePciConfigSpace(nullptr, 0, 4, ids), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);

  // A failing driver call zeroes the buffer.
  DvrCardSimSetFault(chip, DVR_SIM_FAULT_COMMAND, 262);
  BYTE filled[8];
  // The filler makes the zeroing visible. The code is ZR_ERR_REFUSED and not ZR_ERR_ARGUMENT
  // because the arguments were valid and it was the driver call that failed.
  std::memset(filled, 0xAB, sizeof filled);
  EXPECT_EQ(ZrGetDevicePciConfigSpace(dev, 0, 8, filled), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_REFUSED);
  for (BYTE b : filled) EXPECT_EQ(b, 0);
}

TEST_F(Exports, PciConfigurationOfTheBoardBySubDevice) {
  int board = DvrCardSimAddBoard(1);
  DvrCardSimAddChip(board, 0x7134, 2, 0, 0);
  int b2 = DvrCardSimAddBoard(2);
  DvrCardSimAddChip(b2, 0x7130, 3, 0, 0);
  // Both bytes lie above their minimum of 8 and 0x20, so ZrInitSDK leaves them as set.
  const BYTE config[2] = {0x10, 0x48};
  DvrCardSimSetBoardConfig(board, 12, config, 2);
  ASSERT_EQ(ZrInitSDK(), 1);
  ZR_HANDLE sub = ZrGetSubDeviceHandle(0);
  BYTE got[2] = {};
  ASSERT_EQ(ZrGetDevicePciConfigSpaceEx(sub, 12, 2, got), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(got[0], 0x10);
  EXPECT_EQ(got[1], 0x48);
  const BYTE latency = 0x60;
  EXPECT_EQ(ZrSetDevicePciConfigSpaceEx(sub, 13, 1, &latency), 1);
  DvrCardSimGetBoardConfig(board, 13, got, 1);
  EXPECT_EQ(got[0], 0x60);
  std::vector<BYTE> big(1965, 0);
  // 1965 bytes fail the library's own length check, while 1964 pass it and go on to the driver,
  // which is why the two refusals have different codes.
  EXPECT_EQ(ZrGetDevicePciConfigSpaceEx(sub, 0, 1965, big.data()), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGetDevicePciConfigSpaceEx(sub, 0, 1964, big.data()), 0);  // the driver refuses past 256
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_REFUSED);
  // The SAA7130's sub-device has its SAA7134 flag clear.
  EXPECT_EQ(ZrGetDevicePciConfigSpaceEx(ZrGetSubDeviceHandle(1), 12, 2, got), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_NOTHING);
}

TEST_F(Exports, TheBoardPairOfASecondChipOnABoardUsesItsOwnDevice) {
  int board = DvrCardSimAddBoard(3);
  DvrCardSimAddChip(board, 0x7134, 4, 1, 0);
  DvrCardSimAddChip(board, 0x7134, 4, 2, 0);
  ASSERT_EQ(ZrInitSDK(), 1);
  ASSERT_EQ(ZrGetSubDeviceCount(), 2);
  BYTE got[2] = {};
  // Sub-device 1 belongs to device 1 on board 1's... board 0 here: the
  // device index, not the board index, picks the device.
  EXPECT_EQ(SubDevice(1).device, 1);
  EXPECT_EQ(SubDevice(1).board, 0);
  EXPECT_EQ(ZrGetDevicePciConfigSpaceEx(ZrGetSubDeviceHandle(1), 12, 2, got), 1);
  // The test sets no configuration of its own, so these are the lowest values that ZrInitSDK lets
  // stand.
  EXPECT_EQ(got[0], 8);
  EXPECT_EQ(got[1], 0x20);
}

}  // namespace
}  // namespace corvak::test
