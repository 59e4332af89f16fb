// The chip's GPIO port and the I2C master that bit-bangs two of its lines
// (SCL 25, SDA 26) with calibrated busy-loop timing, 500 ms time-outs on the
// process clock and a recursive bus mutex.
#pragma once

#include <cstdint>

#include "locks.h"

namespace corvak {

class RegisterWindow;

// GPIO registers of window 0.
constexpr uint32_t kGpioMode = 0x1B0;
constexpr uint32_t kGpioRescan = 0x1B3;  // bit 7: a rise latches the inputs
constexpr uint32_t kGpioStatus = 0x1B4;

class GpioPort {
 public:
  virtual ~GpioPort() = default;
  virtual void SetWindow(RegisterWindow* window) { window_ = window; }
  virtual void SetWord(uint32_t value) { word_ = value; }
  // The count lines from line shift become outputs (on) or inputs.
  virtual bool EnableOutput(int on, int shift, int count);
  // value must fit in count bits.
  virtual bool SetBits(int shift, int count, const int* value);
  // Latches the inputs (0x1B3 bit 7 from 0 to 1), then reads the lines.
  virtual bool GetBits(int shift, int count, int* value);

 private:
  static uint32_t Mask(int shift, int count);
  uint32_t word_ = 0;
  RegisterWindow* window_ = nullptr;
};

// Error states of the master.
enum I2cError : uint32_t {
  kI2cOk = 0,
  kI2cNotReady = 2,
  kI2cTimeout = 4,
  kI2cSclFailed = 5,
  kI2cSdaFailed = 6,
};

class I2cMaster {
 public:
  I2cMaster() = default;
  virtual ~I2cMaster() = default;
  I2cMaster(const I2cMaster&) = delete;
  I2cMaster& operator=(const I2cMaster&) = delete;

  virtual int ResetBus() {
    bus_state_ = 1;
    return 1;
  }
  virtual bool Hook2() { return true; }
  virtual bool Hook3() { return true; }
  virtual bool Hook4() { return true; }
  virtual bool Hook5() { return true; }
  virtual int Hook6() { return 0; }
  // Calibrates the half-period busy loop for hz (hz <= 1 keeps the raw count).
  virtual bool SetSpeed(uint32_t hz);
  virtual bool WaitAck();
  virtual bool SendStart();
  virtual bool SendStop();
  virtual bool ReadBusByte(uint8_t* out);
  virtual bool WriteBusByte(uint8_t byte);
  virtual bool SendAck();
  virtual bool SendNak();
  virtual bool SetScl(int level);
  virtual bool SetSda(int level);
  virtual int GetScl() { return 0; }
  virtual int GetSda() { return 0; }
  // Transactions, each under the bus mutex.
  virtual bool Write(uint32_t length, const uint8_t* data);
  virtual bool WriteRegisterRead(uint8_t address, uint8_t reg, uint32_t count, uint8_t* buffer);
  virtual bool Read(uint32_t write_length, const uint8_t* write_data, uint32_t read_length, uint8_t* read_buffer);
  virtual bool WriteNoStop(uint32_t length, const uint8_t* data);
  virtual bool Probe(uint8_t address);
  virtual bool Hook25() { return true; }
  virtual MutexLock& GetLock() { return lock_; }

  uint32_t ErrorState() const { return error_; }
  uint32_t BusState() const { return bus_state_; }
  uint32_t HalfPeriod() const { return half_period_; }

 protected:
  bool Ready();
  bool Fail(uint32_t error) {
    error_ = error;
    return false;
  }
  void Delay();
  bool WaitLevel(int level);
  // Reads len bytes, ACK between, NAK after; false at the first failure.
  bool ReadBytes(uint32_t length, uint8_t* buffer);

  uint32_t half_period_ = 0;
  uint32_t error_ = 0;
  uint32_t bus_state_ = 0;
  MutexLock lock_;
};

class Saa713xI2c : public I2cMaster {
 public:
  Saa713xI2c(GpioPort* port) : port_(port) {}
  int ResetBus() override { return 0; }
  bool SetScl(int level) override;
  bool SetSda(int level) override;
  int GetScl() override;
  int GetSda() override;

 private:
  uint8_t scl_line_ = 25;
  uint8_t sda_line_ = 26;
  GpioPort* port_;
};

// The time-out clock: milliseconds of the process clock (monotonic unless a
// test drives it).
uint64_t I2cMilliseconds();

}  // namespace corvak
