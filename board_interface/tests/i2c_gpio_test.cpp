// The I2C master and the GPIO port through the exports, on the simulated
// chip's GPIO latch, its open-drain bus and the 24C02 EEPROM at 0xA0.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Corvak.h"
#include "platform/cardsim.h"
#include "platform/clock.h"
#include "sim_stage.h"

namespace corvak::test {
namespace {

// Drives the exported I2C and GPIO calls against one simulated chip and judges them by return
// value, last error, registers, EEPROM contents and the bus levels replayed from the chip's write
// log. The fixture adds the chip, starts the SDK and takes the device handle, from which a test
// opens the I2C master, the GPIO port or both. The two share the mode register 0x1B0 and the level
// register 0x1B4, with SCL on bit 25 and SDA on bit 26. The last error is read straight after the
// call it belongs to, since a later call may replace it.
constexpr DWORD kScl = 1u << 25, kSda = 1u << 26;

// The bus as the chip's write log shows it: after every GPIO write, the
// levels the master leaves on SCL and SDA (an input or an output of 1
// releases a line).
struct BusTrace {
  struct Level {
    bool scl, sda;
  };
  // Holds changes only: a write that leaves both lines as they were adds no element, so the last
  // two elements are the last real transition.
  std::vector<Level> levels;

  explicit BusTrace(int chip) {
    // Both registers count as 0 until the log shows a write to them, which reads as two released,
    // high lines.
    DWORD mode = 0, status = 0;
    for (const DvrCardSimRegWrite& w : WriteLog(chip)) {
      if (w.offset == 0x1B0 && w.width == 4) mode = w.value;
      else if (w.offset == 0x1B4 && w.width == 4) status = w.value;
      else continue;
      // A line is low only when its mode bit is 1 and its status bit is 0. With mode bit 25 set
      // and status bit 25 clear, SCL is low; clearing the mode bit releases it whatever the status
      // says.
      bool scl = !(mode & kScl) || (status & kScl);
      bool sda = !(mode & kSda) || (status & kSda);
      if (levels.empty() || levels.back().scl != scl || levels.back().sda != sda) levels.push_back({scl, sda});
    }
  }
  // A stop: SDA rises while SCL is high.
  bool EndsWithStop() const {
    // A stop is a transition, so a trace with fewer than two levels cannot hold one.
    if (levels.size() < 2) return false;
    const Level& last = levels.back();
    const Level& before = levels[levels.size() - 2];
    return last.scl && last.sda && before.scl && !before.sda;
  }
};

class I2cGpio : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCardSet();
    // The chip has to be on its board before ZrInitSDK runs, because device 0 is looked up right
    // after it.
    chip_ = DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
    ASSERT_EQ(ZrInitSDK(), 1);
    device_ = ZrGetDeviceHandle(0);
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    // The SDK shuts down while the simulated card is still there; the simulator is reset only
    // afterwards.
    ZrUninitSDK();
    DvrCardSimReset();
  }
  DWORD Reg(int offset) {
    DWORD v = 0;
    EXPECT_EQ(ZrGetDeviceRegDWORD(device_, offset, &v), 1);
    return v;
  }

  int chip_ = -1;
  ZR_HANDLE device_ = nullptr;
};

TEST_F(I2cGpio, OpenGivesTheSameReadyMasterEveryTime) {
  ZR_HANDLE i2c = ZrI2COpen(device_);
  ASSERT_NE(i2c, nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(ZrI2COpen(device_), i2c);
  // SCL became an output.
  EXPECT_NE(Reg(0x1B0) & kScl, 0u);
  // Close leaves the master in place, so the next open returns the same pointer. Code that holds
  // the handle twice therefore shares one master.
  ZrI2CClose(i2c);
  EXPECT_EQ(ZrI2COpen(device_), i2c);  // closing frees nothing
  EXPECT_EQ(ZrI2COpen(nullptr), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
}

TEST_F(I2cGpio, EepromByteWrittenThenReadBack) {
  ZR_HANDLE i2c = ZrI2COpen(device_);
  // The bytes are the device address, the cell and the data, so cell 0x10 should receive 0x5A.
  const BYTE write[3] = {0xA0, 0x10, 0x5A};
  EXPECT_EQ(ZrI2CWrite(i2c, 3, write), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  BYTE eeprom[256];
  DvrCardSimGetEeprom(chip_, eeprom, sizeof eeprom);
  EXPECT_EQ(eeprom[0x10], 0x5A);
  EXPECT_TRUE(BusTrace(chip_).EndsWithStop());

  const BYTE pointer[2] = {0xA0, 0x10};
  // A write that stops after the cell number stores nothing and only sets the EEPROM's address
  // pointer. The read below has no cell number of its own and starts from that pointer.
  EXPECT_EQ(ZrI2CWrite(i2c, 2, pointer), 1);
  const BYTE address = 0xA1;  // the device address with its read bit
  BYTE got = 0;
  EXPECT_EQ(ZrI2CRead(i2c, 1, &address, 1, &got), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(got, 0x5A);
}

TEST_F(I2cGpio, SeveralBytesReadWithAcknowledgesBetween) {
  BYTE contents[256];
  // Multiplying by 3 modulo 256 gives every cell a different value, so a skipped or repeated byte
  // shows up. Cells 0x20 to 0x23 hold 97, 100, 103 and 106.
  for (int i = 0; i < 256; ++i) contents[i] = BYTE(i * 3 + 1);
  DvrCardSimSetEeprom(chip_, TRUE, contents, sizeof contents);
  ZR_HANDLE i2c = ZrI2COpen(device_);
  const BYTE pointer[2] = {0xA0, 0x20};
  ASSERT_EQ(ZrI2CWriteNoStop(i2c, 2, pointer), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  // The bus is still held after this write, so the read that follows continues the same
  // transaction and is the one that ends it with a stop.
  EXPECT_FALSE(BusTrace(chip_).EndsWithStop());
  const BYTE address = 0xA1;
  BYTE got[4] = {};
  ASSERT_EQ(ZrI2CRead(i2c, 1, &address, 4, got), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], contents[0x20 + i]) << i;
  EXPECT_TRUE(BusTrace(chip_).EndsWithStop());
}

TEST_F(I2cGpio, AnAddressNobodyAnswersTimesOutWithAStop) {
  ZR_HANDLE i2c = ZrI2COpen(device_);
  // Opening the master has already written to the GPIO registers. With the log cleared, the trace
  // below covers this failed transfer alone.
  DvrCardSimClearLogs(chip_);
  const BYTE write[2] = {0x50, 0x00};
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(ZrI2CWrite(i2c, 2, write), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_REFUSED);
  // The wait for an acknowledge lasts about 500 ms of real time here; the upper bound leaves room
  // for scheduling but would catch a second full wait.
  EXPECT_GE(ms, 500);
  EXPECT_LE(ms, 1000);
  EXPECT_TRUE(BusTrace(chip_).EndsWithStop());
  // The bus works again afterwards.
  const BYTE ok[3] = {0xA0, 0x01, 0x22};
  EXPECT_EQ(ZrI2CWrite(i2c, 3, ok), 1);
}

TEST_F(I2cGpio, TheTimeOutFollowsTheProcessClock) {
  ZR_HANDLE i2c = ZrI2COpen(device_);
  DvrCardSimSetEeprom(chip_, FALSE, nullptr, 0);  // nobody at 0xA0 now
  DvrClockUseFake(TRUE);
  // The fake clock gets a known starting point before the mover thread begins to advance it.
  DvrClockSetTicks(1000);
  std::atomic<bool> done{false};
  // The clock moves 50 ms for every real millisecond: the wait ends after
  // about 10 ms of real time instead of 500.
  std::thread mover([&] {
    while (!done) {
      DvrClockAdvance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const BYTE write[1] = {0xA0};
  auto begin = std::chrono::steady_clock::now();
  // Ticks are taken on both sides of the call and subtracted as unsigned values, so fake_elapsed
  // counts fake milliseconds while real_ms counts real ones.
  DWORD ticks_before = GetTickCount();
  int result = ZrI2CWrite(i2c, 1, write);
  DWORD fake_elapsed = GetTickCount() - ticks_before;
  auto real_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  // The mover has to end before the fake clock is switched off, and it must be joined before its
  // std::thread is destroyed, or the program would terminate.
  done = true;
  mover.join();
  DvrClockUseFake(FALSE);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_REFUSED);
  EXPECT_GE(fake_elapsed, 500u);
  // Staying below 400 real milliseconds while at least 500 fake ones pass shows that the wait
  // reads the process clock.
  EXPECT_LT(real_ms, 400);
  EXPECT_TRUE(BusTrace(chip_).EndsWithStop());
}

TEST_F(I2cGpio, LockIsRecursiveForItsThreadAndTimesOutForOthers) {
  ZR_HANDLE i2c = ZrI2COpen(device_);
  ASSERT_EQ(ZrI2CLock(i2c, 0), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  EXPECT_EQ(ZrI2CLock(i2c, 0), 1);  // the same thread re-enters
  // The holder's transactions still run inside the lock.
  const BYTE write[3] = {0xA0, 0x30, 0x77};
  EXPECT_EQ(ZrI2CWrite(i2c, 3, write), 1);
  // The results are stored by the other thread and compared after the join. The last error is
  // fetched on the thread that made the call.
  std::atomic<int> other_lock{-1}, other_error{0}, unlock_error{0};
  std::thread other([&] {
    // A timeout of 0 makes this a single try: it fails at once with the lock error instead of
    // waiting for the holder.
    other_lock = ZrI2CLock(i2c, 0);
    other_error = ZrGetLastError();
    ZrI2CUnlock(i2c);  // not the holder: refused
    unlock_error = ZrGetLastError();
  });
  other.join();
  EXPECT_EQ(other_lock, 0);
  EXPECT_EQ(other_error, ZR_ERR_I2C_LOCK);
  EXPECT_EQ(unlock_error, ZR_ERR_REFUSED);
  // Two successful locks need two unlocks. The refused unlock from the other thread did not lower
  // the count, so both of these succeed and only the third is refused.
  ZrI2CUnlock(i2c);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  ZrI2CUnlock(i2c);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  ZrI2CUnlock(i2c);  // no longer held
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_REFUSED);
  // Released: another thread gets it within its wait.
  std::thread taker([&] {
    other_lock = ZrI2CLock(i2c, 100);
    // The lock belongs to the thread that took it, so the taker has to release it before it ends.
    ZrI2CUnlock(i2c);
  });
  taker.join();
  EXPECT_EQ(other_lock, 1);
}

TEST_F(I2cGpio, ALockWaitsForTheHolderWithinItsTimeout) {
  ZR_HANDLE i2c = ZrI2COpen(device_);
  ASSERT_EQ(ZrI2CLock(i2c, 0), 1);
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = ZrI2CLock(i2c, 2000); if (got) ZrI2CUnlock(i2c); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The waiter stores its result only when ZrI2CLock returns. A value of -1 after 50 ms means it
  // has neither given up nor got in, well inside its 2000 ms limit.
  EXPECT_EQ(got, -1);
  ZrI2CUnlock(i2c);
  waiter.join();
  EXPECT_EQ(got, 1);
}

TEST_F(I2cGpio, SpeedRecalibratesAndTheBusStillWorks) {
  ZR_HANDLE i2c = ZrI2COpen(device_);
  EXPECT_EQ(ZrI2CSetSpeed(i2c, 100000), 1);
  EXPECT_EQ(ZrGetLastError(), ZR_OK);
  const BYTE write[3] = {0xA0, 0x40, 0x99};
  EXPECT_EQ(ZrI2CWrite(i2c, 3, write), 1);
  EXPECT_EQ(ZrI2CSetSpeed(i2c, 0), 1);  // the raw calibration count
  EXPECT_EQ(ZrI2CSetSpeed(nullptr, 100000), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrI2CSetSpeed(i2c, 400000), 1);
}

TEST_F(I2cGpio, TransferArgumentsAreChecked) {
  ZR_HANDLE i2c = ZrI2COpen(device_);
  // A valid byte for the pointers that are not under test, so each call below has a single bad
  // argument.
  BYTE b = 0;
  EXPECT_EQ(ZrI2CWrite(nullptr, 1, &b), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrI2CWrite(i2c, 1, nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrI2CWrite(i2c, -1, &b), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrI2CWriteNoStop(nullptr, 1, &b), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrI2CRead(i2c, 1, &b, 1, nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrI2CRead(nullptr, 1, &b, 1, &b), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrI2CLock(nullptr, 0), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  // Unlock hands back no result here, so the last error is the only sign of a refusal.
  ZrI2CUnlock(nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
}

TEST_F(I2cGpio, EnableOutputSetsTheNamedModeBits) {
  ZR_HANDLE gpio = ZrGPIOOpen(device_);
  ASSERT_NE(gpio, nullptr);
  EXPECT_EQ(ZrGPIOOpen(device_), gpio);
  DWORD before = Reg(0x1B0);
  EXPECT_EQ(ZrGPIOEnableOutput(gpio, 4, 3, 1), 1);
  EXPECT_EQ(Reg(0x1B0), before | 0x70);
  EXPECT_EQ(ZrGPIOEnableOutput(gpio, 5, 1, 0), 1);
  EXPECT_EQ(Reg(0x1B0), before | 0x50);
}

TEST_F(I2cGpio, BitsSetOnOutputsReadBack) {
  ZR_HANDLE gpio = ZrGPIOOpen(device_);
  ASSERT_EQ(ZrGPIOEnableOutput(gpio, 4, 3, 1), 1);
  const int five = 5;
  EXPECT_EQ(ZrGPIOSetBits(gpio, 4, 3, &five), 1);
  int value = -1;
  EXPECT_EQ(ZrGPIOGetBits(gpio, 4, 3, &value), 1);
  EXPECT_EQ(value, 5);
  EXPECT_EQ((Reg(0x1B4) >> 4) & 7, 5u);
  // A value wider than its lines is cut to them: line 7 keeps its level.
  const int one = 1;
  ASSERT_EQ(ZrGPIOEnableOutput(gpio, 7, 1, 1), 1);
  ASSERT_EQ(ZrGPIOSetBits(gpio, 7, 1, &one), 1);
  const int wide = 0xFA;
  EXPECT_EQ(ZrGPIOSetBits(gpio, 4, 3, &wide), 1);
  EXPECT_EQ((Reg(0x1B4) >> 4) & 0xF, 0xAu);
  EXPECT_EQ(ZrGPIOGetBits(gpio, 4, 3, &value), 1);
  EXPECT_EQ(value, 2);
}

TEST_F(I2cGpio, GetBitsLatchesTheInputsFirst) {
  ZR_HANDLE gpio = ZrGPIOOpen(device_);
  ASSERT_EQ(ZrGPIOEnableOutput(gpio, 8, 4, 0), 1);
  DvrCardSimSetGpioInputs(chip_, 0x00000A00);
  int value = -1;
  EXPECT_EQ(ZrGPIOGetBits(gpio, 8, 4, &value), 1);
  EXPECT_EQ(value, 0xA);
  DvrCardSimSetGpioInputs(chip_, 0x00000500);
  // Nothing latched the new levels yet.
  EXPECT_EQ((Reg(0x1B4) >> 8) & 0xF, 0xAu);
  EXPECT_EQ(ZrGPIOGetBits(gpio, 8, 4, &value), 1);
  EXPECT_EQ(value, 0x5);
  // Rescan bit 7 of 0x1B3 was raised.
  BYTE rescan = 0;
  // Offset 0x1B3 is the top byte of the mode register at 0x1B0, so its bit 7 is bit 31 of the
  // whole register.
  ZrGetDeviceRegBYTE(device_, 0x1B3, &rescan);
  EXPECT_NE(rescan & 0x80, 0);
}

TEST_F(I2cGpio, GpioArgumentsAreChecked) {
  ZR_HANDLE gpio = ZrGPIOOpen(device_);
  int value = 0;
  EXPECT_EQ(ZrGPIOEnableOutput(nullptr, 0, 1, 1), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGPIOSetBits(gpio, 0, 1, nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGPIOGetBits(gpio, 0, 1, nullptr), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGPIOGetBits(gpio, 30, 3, &value), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGPIOGetBits(gpio, -1, 1, &value), 0);
  EXPECT_EQ(ZrGPIOGetBits(gpio, 0, 0, &value), 0);
  EXPECT_EQ(ZrGPIOGetBits(gpio, 0, 33, &value), 0);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  // All 32 lines at once are valid. Shifting a 32-bit 1 by 32 is undefined in C++, so a mask for
  // this width needs its own case.
  EXPECT_EQ(ZrGPIOGetBits(gpio, 0, 32, &value), 1);
  EXPECT_EQ(ZrGPIOOpen(nullptr), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  ZrGPIOClose(gpio);
}

TEST_F(I2cGpio, ThePortIsSharedWithTheMaster) {
  ZR_HANDLE i2c = ZrI2COpen(device_);
  ZR_HANDLE gpio = ZrGPIOOpen(device_);
  ASSERT_NE(gpio, nullptr);
  // SCL is an output of that port, low until the first transfer.
  int scl = -1, sda = -1;
  EXPECT_EQ(ZrGPIOGetBits(gpio, 25, 1, &scl), 1);
  EXPECT_EQ(scl, 0);
  const BYTE write[3] = {0xA0, 0x50, 0x11};
  ASSERT_EQ(ZrI2CWrite(i2c, 3, write), 1);
  // The stop left both lines high, as the port reads them through window 0.
  EXPECT_EQ(ZrGPIOGetBits(gpio, 25, 1, &scl), 1);
  EXPECT_EQ(ZrGPIOGetBits(gpio, 26, 1, &sda), 1);
  EXPECT_EQ(scl, 1);
  EXPECT_EQ(sda, 1);
  // Another caller's GPIO lines do not disturb the bus.
  ASSERT_EQ(ZrGPIOEnableOutput(gpio, 0, 8, 1), 1);
  const int pattern = 0xC3;
  ASSERT_EQ(ZrGPIOSetBits(gpio, 0, 8, &pattern), 1);
  const BYTE again[3] = {0xA0, 0x51, 0x22};
  EXPECT_EQ(ZrI2CWrite(i2c, 3, again), 1);
  BYTE eeprom[256];
  DvrCardSimGetEeprom(chip_, eeprom, sizeof eeprom);
  EXPECT_EQ(eeprom[0x50], 0x11);
  EXPECT_EQ(eeprom[0x51], 0x22);
  // The protection runs the other way too: after a whole transfer by the master, the low eight
  // lines still carry 0xC3.
  EXPECT_EQ(Reg(0x1B4) & 0xFF, 0xC3u);
}

TEST_F(I2cGpio, WithoutDevicesNothingIsHandedOut) {
  // device_ now holds a handle from before the shutdown. Both opens must refuse it, and TearDown
  // calls ZrUninitSDK a second time, which has to be harmless.
  ZrUninitSDK();
  EXPECT_EQ(ZrI2COpen(device_), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
  EXPECT_EQ(ZrGPIOOpen(device_), nullptr);
  EXPECT_EQ(ZrGetLastError(), ZR_ERR_ARGUMENT);
}

}  // namespace
}  // namespace corvak::test
