// The SAA7130/SAA7134 function: its sub-devices, the registers written at
// open and close, the interrupt reset, its capture sources and its I2C
// master and GPIO port.
#pragma once

#include <mutex>

#include "driver_device.h"

namespace corvak {

class Saa713xI2c;

class Saa713xDevice : public DriverDevice {
 public:
  ~Saa713xDevice() override;
  int CreateSources() override;
  int Supports(int kind) override;
  I2cMaster* GetI2c() override;
  GpioPort* GetGpio() override;
  int InitRegisters() override;
  int ResetRegisters() override;
  int FillSubDeviceInfo(SubDevice* sub_device, int index, int audio) override;
  int ResetInterrupts() override;
  int ReleaseI2cGpio() override;
  // Guards the registers the tasks and the audio part share (0x2A8, 0x2C4, 0x004).
  std::mutex& SharedRegisterLock() { return shared_registers_; }

 private:
  std::mutex shared_registers_;
  Saa713xI2c* i2c_ = nullptr;
  GpioPort* gpio_ = nullptr;
};

}  // namespace corvak
