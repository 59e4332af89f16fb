// The GPIO latch and the two-wire bus behind it, driven bit by bit the way
// the board library's I2C master drives it.

#include <gtest/gtest.h>

#include "card_driver.h"

namespace dvr::cardsim::test {
namespace {

using namespace dvr::testkit::card_driver;

constexpr int kScl = 25, kSda = 26;

// The master's line operations over the GPIO registers, with the library's
// read-modify-write steps (and so its one-write glitches).
struct BitBang {
  Device& d;
  void EnableOutput(bool on, int shift) {
    uint32_t m = 1u << shift;
    d.W32(0x1B0, on ? d.R32(0x1B0) | m : d.R32(0x1B0) & ~m);
  }
  void SetBits(int shift, int v) {
    uint32_t m = 1u << shift;
    d.W32(0x1B4, (d.R32(0x1B4) & ~m) | (uint32_t(v) << shift));
  }
  int GetBits(int shift) {
    d.W8(0x1B3, d.R8(0x1B3) & 0x7F);
    d.W8(0x1B3, d.R8(0x1B3) | 0x80);
    return int((d.R32(0x1B4) >> shift) & 1);
  }
  void SetScl(int v) {
    SetBits(kScl, v);
    EXPECT_EQ(v, GetBits(kScl));
  }
  void SetSda(int v) {
    EnableOutput(true, kSda);
    SetBits(kSda, v);
  }
  int GetSda() {
    EnableOutput(false, kSda);
    return GetBits(kSda);
  }
  void Start() { SetSda(1), SetScl(1), SetSda(0), SetScl(0); }
  void Stop() { SetScl(0), SetSda(0), SetScl(1), SetSda(1); }
  bool WaitAck() {
    SetScl(0);
    SetSda(1);
    if (GetSda() != 0) {
      Stop();
      return false;
    }
    SetScl(1);
    SetScl(0);
    return true;
  }
  bool WriteByte(uint8_t b) {
    for (int i = 7; i >= 0; --i) {
      SetScl(0);
      SetSda((b >> i) & 1);
      SetScl(1);
    }
    return WaitAck();
  }
  uint8_t ReadByte() {
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
      SetScl(0);
      SetScl(1);
      out = uint8_t(out << 1 | GetSda());
    }
    return out;
  }
  void SendAck() { SetScl(0), SetSda(0), SetScl(1), SetScl(0), SetSda(1); }
  void SendNak() { SetScl(0), SetSda(1), SetScl(1), SetScl(0), SetSda(0); }

  bool Write(std::initializer_list<uint8_t> bytes) {
    Start();
    bool ok = true;
    for (uint8_t b : bytes)
      if (!(ok = WriteByte(b))) break;
    if (ok) Stop();
    return ok;
  }
  bool Read(uint8_t address, int n, uint8_t* out) {
    Start();
    if (!WriteByte(address)) return false;
    for (int i = 0; i < n; ++i) {
      out[i] = ReadByte();
      if (i + 1 < n) SendAck();
    }
    SendNak();
    Stop();
    return true;
  }
};

class I2c : public ::testing::Test {
 protected:
  void SetUp() override {
    DvrCardSimReset();
    DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
    DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
    ASSERT_TRUE(dev.Open(Enumerate()[0].path));
    bus.EnableOutput(true, kScl);  // as the master is made: SCL an output
  }
  void TearDown() override {
    dev.Close();
    DvrCardSimReset();
  }
  Device dev;
  BitBang bus{dev};
};

TEST_F(I2c, WriteThenReadBackFromTheEeprom) {
  ASSERT_TRUE(bus.Write({0xA0, 0x10, 0x5A}));
  ASSERT_TRUE(bus.Write({0xA0, 0x10}));  // set the address pointer
  uint8_t got = 0;
  ASSERT_TRUE(bus.Read(0xA1, 1, &got));
  EXPECT_EQ(0x5A, got);
  BYTE rom[256];
  DvrCardSimGetEeprom(0, rom, 256);
  EXPECT_EQ(0x5A, rom[0x10]);
}

TEST_F(I2c, AddressNobodyAnswersIsNotAcknowledged) {
  EXPECT_FALSE(bus.Write({0xB0, 0x00}));
  EXPECT_FALSE(bus.Write({0xA2, 0x00}));
  uint8_t got;
  EXPECT_FALSE(bus.Read(0x51, 1, &got));
  // The bus still works afterwards.
  EXPECT_TRUE(bus.Write({0xA0, 0x00}));
}

TEST_F(I2c, SequentialReadAndPageWriteWrap) {
  BYTE rom[256];
  for (int i = 0; i < 256; ++i) rom[i] = BYTE(i);
  DvrCardSimSetEeprom(0, TRUE, rom, 256);
  ASSERT_TRUE(bus.Write({0xA0, 0x40}));
  uint8_t got[4];
  ASSERT_TRUE(bus.Read(0xA1, 4, got));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0x40 + i, got[i]);
  // Eight-byte pages: a write running past the page end wraps to its start.
  ASSERT_TRUE(bus.Write({0xA0, 0x06, 0xE1, 0xE2, 0xE3}));
  DvrCardSimGetEeprom(0, rom, 256);
  EXPECT_EQ(0xE1, rom[6]);
  EXPECT_EQ(0xE2, rom[7]);
  EXPECT_EQ(0xE3, rom[0]);
  EXPECT_EQ(0x08, rom[8]);
}

TEST_F(I2c, DataLineGlitchesWhileTheClockIsLowPassUnnoticed) {
  // Each data bit preceded by a one-write pulse of the data line, as the
  // master makes when it turns the line into an output with a stale level.
  auto glitchyByte = [&](uint8_t b) {
    for (int i = 7; i >= 0; --i) {
      bus.SetScl(0);
      bus.SetSda(((b >> i) & 1) ^ 1);
      bus.SetSda((b >> i) & 1);
      bus.SetScl(1);
    }
    return bus.WaitAck();
  };
  bus.Start();
  ASSERT_TRUE(glitchyByte(0xA0));
  ASSERT_TRUE(glitchyByte(0x30));
  ASSERT_TRUE(glitchyByte(0xC7));
  bus.Stop();
  BYTE rom[256];
  DvrCardSimGetEeprom(0, rom, 256);
  EXPECT_EQ(0xC7, rom[0x30]);
}

TEST_F(I2c, AbsentEepromAnswersNothing) {
  DvrCardSimSetEeprom(0, FALSE, nullptr, 0);
  EXPECT_FALSE(bus.Write({0xA0, 0x00}));
}

TEST_F(I2c, LatchGivesInputLevelsAndKeepsOutputs) {
  DvrCardSimSetGpioInputs(0, 0x000000A5u);
  bus.EnableOutput(true, 8);
  bus.SetBits(8, 1);
  EXPECT_EQ(1, bus.GetBits(0));
  EXPECT_EQ(0, bus.GetBits(1));
  EXPECT_EQ(1, bus.GetBits(7));
  EXPECT_EQ(1, bus.GetBits(8)) << "an output keeps its written level";
  EXPECT_EQ(1, bus.GetBits(kSda)) << "released bus line is high";
}

}  // namespace
}  // namespace dvr::cardsim::test
