// A 24C02 serial EEPROM (256 bytes, 8-byte pages) on a two-wire bus, at
// device address 0xA0. It watches the bus levels after every change and
// answers by pulling the data line low; it acts only on clock edges and on
// data changes while the clock is high, so the one-write glitches of a
// bit-banging master while the clock is low pass unnoticed.
#pragma once

#include <array>
#include <cstdint>

namespace dvr::cardsim {

class Eeprom {
 public:
  Eeprom() { bytes_.fill(0xFF); }

  bool present = true;
  std::array<uint8_t, 256>& bytes() { return bytes_; }

  // The levels of the bus after a change; returns the level the EEPROM
  // drives on the data line (1 = released).
  bool Update(bool scl, bool sda);
  bool sdaOut() const { return sda_out_; }
  void Reset();

 private:
  enum class Phase { kIdle, kReceive, kAckOut, kTransmit, kMasterAck };
  enum class Step { kAddress, kWord, kData, kRead };
  void OnStart();
  void OnRise(bool sda);
  void OnFall();
  void ByteReceived();

  std::array<uint8_t, 256> bytes_;
  bool scl_ = true, sda_ = true;
  bool sda_out_ = true;
  Phase phase_ = Phase::kIdle;
  Step step_ = Step::kAddress;
  int bits_ = 0;
  uint8_t shift_ = 0;
  bool master_ack_ = false;
  bool ack_pending_ = false;
  uint8_t pointer_ = 0;
};

}  // namespace dvr::cardsim
