/*
 * Drives GPIO lines by read-modify-write of registers and builds an I2C master on them by toggling
 * clock and data in software. Transactions take the bus mutex and string together start, byte and
 * stop steps, which reach the wires through the virtual SetScl, SetSda, GetScl and GetSda that
 * Saa713xI2c maps to the port. A failing step leaves its code in error_ and a completed one clears
 * it, so transactions save the code before the closing stop. SetSpeed has to run first, as the
 * steps refuse to work until bus_state_ is 2.
 */
#include "i2c_gpio.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "register_window.h"

namespace corvak {

uint64_t I2cMilliseconds() { return GetTickCount64(); }

// --- GPIO -------------------------------------------------------------------

uint32_t GpioPort::Mask(int shift, int count) {
  // A range that makes no sense gives an empty mask. The 64-bit shift keeps count 32 defined;
  // Mask(25, 1) gives 0x02000000.
  if (count <= 0 || shift < 0 || shift >= 32) return 0;
  uint64_t m = ((uint64_t(1) << count) - 1) << shift;
  return uint32_t(m);
}

bool GpioPort::EnableOutput(int on, int shift, int count) {
  uint32_t m = Mask(shift, count);
  uint32_t mode = window_->ReadDword(kGpioMode);
  window_->WriteDword(kGpioMode, on ? (mode | m) : (mode & ~m));
  return true;
}

bool GpioPort::SetBits(int shift, int count, const int* value) {
  uint32_t m = Mask(shift, count);
  uint32_t status = window_->ReadDword(kGpioStatus);
  window_->WriteDword(kGpioStatus, (status & ~m) | ((uint32_t(*value) << shift) & m));
  return true;
}

bool GpioPort::GetBits(int shift, int count, int* value) {
  uint32_t m = Mask(shift, count);
  uint8_t rescan = window_->ReadByte(kGpioRescan);
  // Bit 7 is cleared first so that the next write is a real rise even though the previous call
  // left it set.
  window_->WriteByte(kGpioRescan, uint8_t(rescan & ~0x80));
  window_->WriteByte(kGpioRescan, uint8_t(rescan | 0x80));
  *value = int((window_->ReadDword(kGpioStatus) & m) >> shift);
  return true;
}

// --- I2C master -------------------------------------------------------------

namespace {

// A busy loop the compiler may not drop.
void Spin(uint64_t iterations) {
  for (uint64_t i = 0; i < iterations; ++i) asm volatile("" ::: "memory");
}

}  // namespace

bool I2cMaster::SetSpeed(uint32_t hz) {
  // Calibration measures real elapsed time (steady clock), so a test that
  // holds the process clock still cannot make it loop forever; it also ends
  // after a bounded number of rounds.
  using Clock = std::chrono::steady_clock;
  uint64_t count = 10000;
  uint64_t elapsed_ms = 0;
  for (int round = 0; round < 12; ++round) {
    // Raised before the spin, so after the break count is still the number of loops that
    // elapsed_ms measured.
    count *= 10;
    auto begin = Clock::now();
    Spin(count);
    elapsed_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
    if (elapsed_ms >= 5) break;
  }
  if (elapsed_ms == 0) elapsed_ms = 1;
  if (hz > 1) {
    // Example: 10,000,000 loops in 10 ms are 1,000,000 per ms; at 100,000 Hz a period is 10,000
    // loops and half_period_ becomes 5,000.
    uint64_t per_ms = count / elapsed_ms;
    half_period_ = uint32_t((per_ms * 1000 / hz) / 2);
  } else {
    half_period_ = uint32_t(std::min<uint64_t>(count, 0xFFFFFFFFu));
  }
  // This is what Ready() tests; the base ResetBus sets 1, after which SetSpeed must run again.
  bus_state_ = 2;
  error_ = kI2cOk;
  return true;
}

bool I2cMaster::Ready() {
  if (bus_state_ != 2) return Fail(kI2cNotReady);
  return true;
}

void I2cMaster::Delay() { Spin(half_period_); }

// Polls until the clock line reads the wanted level, so a device holding SCL low is waited for,
// then adds half a period.
bool I2cMaster::WaitLevel(int level) {
  uint64_t begin = I2cMilliseconds();
  while (I2cMilliseconds() - begin < 501) {
    if (GetScl() == level) {
      Delay();
      return true;
    }
  }
  return Fail(kI2cTimeout);
}

bool I2cMaster::SetScl(int level) {
  if (!Ready()) return false;
  if (!WaitLevel(level)) return false;
  error_ = kI2cOk;
  return true;
}

// Moves no line itself: it supplies the check, the delay and the error reset for an override that
// has already driven SDA.
bool I2cMaster::SetSda(int level) {
  if (!Ready()) return false;
  Delay();
  error_ = kI2cOk;
  return true;
}

// A start is SDA falling while SCL is high. SCL ends low so that data may change next. A time-out
// inside SetScl is reported here as kI2cSclFailed.
bool I2cMaster::SendStart() {
  if (!Ready()) return false;
  if (!SetSda(1)) return Fail(kI2cSdaFailed);
  if (!SetScl(1)) return Fail(kI2cSclFailed);
  if (!SetSda(0)) return Fail(kI2cSdaFailed);
  if (!SetScl(0)) return Fail(kI2cSclFailed);
  error_ = kI2cOk;
  return true;
}

bool I2cMaster::SendStop() {
  if (!Ready()) return false;
  if (!SetScl(0)) return Fail(kI2cSclFailed);
  if (!SetSda(0)) return Fail(kI2cSdaFailed);
  if (!SetScl(1)) return Fail(kI2cSclFailed);
  if (!SetSda(1)) return Fail(kI2cSdaFailed);
  error_ = kI2cOk;
  return true;
}

// Sends the highest bit first and changes SDA only while SCL is low, since a change under a high
// clock would read as a start or stop.
bool I2cMaster::WriteBusByte(uint8_t byte) {
  if (!Ready()) return false;
  for (int bit = 7; bit >= 0; --bit) {
    if (!SetScl(0)) return Fail(kI2cSclFailed);
    if (!SetSda((byte >> bit) & 1)) return Fail(kI2cSdaFailed);
    if (!SetScl(1)) return Fail(kI2cSclFailed);
  }
  return WaitAck();
}

bool I2cMaster::WaitAck() {
  if (!Ready()) return false;
  if (!SetScl(0)) return Fail(kI2cSclFailed);
  if (!SetSda(1)) return Fail(kI2cSdaFailed);
  uint64_t begin = I2cMilliseconds();
  while (GetSda() != 0) {
    if (I2cMilliseconds() - begin > 500) {
      // The stop comes before Fail because a successful SendStop would wipe the time-out code.
      SendStop();
      return Fail(kI2cTimeout);
    }
  }
  if (!SetScl(1)) return Fail(kI2cSclFailed);
  if (!SetScl(0)) return Fail(kI2cSclFailed);
  error_ = kI2cOk;
  return true;
}

bool I2cMaster::ReadBusByte(uint8_t* out) {
  if (!Ready()) return false;
  // Collected locally, so *out stays untouched when a clock step fails midway.
  uint8_t value = 0;
  for (int bit = 7; bit >= 0; --bit) {
    if (!SetScl(0) || !SetScl(1)) return Fail(kI2cSclFailed);
    if (GetSda() == 1) value = uint8_t(value | (1u << bit));
  }
  *out = value;
  error_ = kI2cOk;
  return true;
}

bool I2cMaster::SendAck() {
  if (!Ready()) return false;
  if (!SetScl(0)) return Fail(kI2cSclFailed);
  if (!SetSda(0)) return Fail(kI2cSdaFailed);
  if (!SetScl(1)) return Fail(kI2cSclFailed);
  if (!SetScl(0)) return Fail(kI2cSclFailed);
  if (!SetSda(1)) return Fail(kI2cSdaFailed);
  error_ = kI2cOk;
  return true;
}

bool I2cMaster::SendNak() {
  if (!Ready()) return false;
  if (!SetScl(0)) return Fail(kI2cSclFailed);
  if (!SetSda(1)) return Fail(kI2cSdaFailed);
  if (!SetScl(1)) return Fail(kI2cSclFailed);
  if (!SetScl(0)) return Fail(kI2cSclFailed);
  // SDA is left low, ready for the rise under a high clock that makes a stop.
  if (!SetSda(0)) return Fail(kI2cSdaFailed);
  error_ = kI2cOk;
  return true;
}

bool I2cMaster::ReadBytes(uint32_t length, uint8_t* buffer) {
  for (uint32_t i = 0; i < length; ++i) {
    if (!ReadBusByte(&buffer[i])) return false;
    if (i + 1 < length && !SendAck()) return false;
  }
  return SendNak();
}

bool I2cMaster::Write(uint32_t length, const uint8_t* data) {
  LockGuard guard(lock_);
  if (SendStart()) {
    for (uint32_t i = 0; i < length; ++i)
      if (!WriteBusByte(data[i])) break;
  }
  // Holds the first failure, or kI2cOk; the result describes the data phase, not the stop.
  uint32_t taken = error_;
  SendStop();
  error_ = taken;
  return taken == kI2cOk;
}

// Leaves SCL low after success, so a following SendStart acts as a repeated start. A caller that
// needs both undisturbed can hold the recursive GetLock() across them.
bool I2cMaster::WriteNoStop(uint32_t length, const uint8_t* data) {
  LockGuard guard(lock_);
  if (SendStart()) {
    for (uint32_t i = 0; i < length; ++i)
      if (!WriteBusByte(data[i])) break;
  }
  return error_ == kI2cOk;
}

bool I2cMaster::Read(uint32_t write_length, const uint8_t* write_data, uint32_t read_length, uint8_t* read_buffer) {
  LockGuard guard(lock_);
  if (SendStart()) {
    bool written = true;
    for (uint32_t i = 0; i < write_length; ++i) {
      if (!WriteBusByte(write_data[i])) {
        written = false;
        break;
      }
    }
    if (written) ReadBytes(read_length, read_buffer);
  }
  uint32_t taken = error_;
  SendStop();
  error_ = taken;
  return taken == kI2cOk;
}

// Uses two bus transactions: address and register, stop, then address with bit 0 set, so 0xA0 is
// read back through 0xA1.
bool I2cMaster::WriteRegisterRead(uint8_t address, uint8_t reg, uint32_t count, uint8_t* buffer) {
  LockGuard guard(lock_);
  bool ok = SendStart() && WriteBusByte(address) && WriteBusByte(reg);
  uint32_t taken = error_;
  bool stopped = SendStop();
  if (!ok) return Fail(taken);
  if (!stopped) return false;
  if (SendStart() && WriteBusByte(uint8_t(address | 1))) ReadBytes(count, buffer);
  taken = error_;
  SendStop();
  error_ = taken;
  return taken == kI2cOk;
}

bool I2cMaster::Probe(uint8_t address) {
  if (!SendStart()) return false;
  if (!WriteBusByte(address)) return false;
  return SendStop();
}

// --- The SAA713x master's lines ---------------------------------------------

bool Saa713xI2c::SetScl(int level) {
  if (!Ready()) return false;
  port_->SetBits(scl_line_, 1, &level);
  return WaitLevel(level);
}

bool Saa713xI2c::SetSda(int level) {
  if (!Ready()) return false;
  // GetSda leaves the line an input, so each write has to turn it back into an output.
  port_->EnableOutput(1, sda_line_, 1);
  port_->SetBits(sda_line_, 1, &level);
  return I2cMaster::SetSda(level);
}

int Saa713xI2c::GetScl() {
  int v = 0;
  port_->GetBits(scl_line_, 1, &v);
  return v;
}

int Saa713xI2c::GetSda() {
  int v = 0;
  // The line must be an input here, or the port would read its own level instead of the device's.
  port_->EnableOutput(0, sda_line_, 1);
  port_->GetBits(sda_line_, 1, &v);
  return v;
}

}  // namespace corvak
