// A capture chip's PCI function as the driver serves it: the driver handle,
// the five register windows, every driver command wrapped in an operation,
// open and close, and the sub-devices. Saa713xDevice fills in the chip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Corvak.h"
#include "driver_packets.h"
#include "register_window.h"

namespace corvak {

class SourceBase;
struct SubDevice;
class I2cMaster;
class GpioPort;

constexpr int kWindowCount = 5;

class DriverDevice {
 public:
  DriverDevice() = default;
  virtual ~DriverDevice() = default;
  DriverDevice(const DriverDevice&) = delete;
  DriverDevice& operator=(const DriverDevice&) = delete;

  virtual int Open(HANDLE driver, BoardInfo* board, DeviceInfo info);
  virtual void Close();
  virtual uint32_t MapStreamBlock(uint32_t sub_device, int* second, uint32_t argument);
  virtual void ReleaseStreamBlock(uint32_t sub_device);
  virtual int CreateSources() { return 0; }
  virtual int Supports(int kind) { return 1; }
  virtual I2cMaster* GetI2c() { return nullptr; }
  virtual GpioPort* GetGpio() { return nullptr; }
  virtual int InitRegisters() { return 1; }
  virtual int ResetRegisters() { return 1; }
  virtual int FillSubDeviceInfo(SubDevice* sub_device, int index, int audio) { return 1; }
  virtual int CreateSubDevices(BoardInfo* board, DeviceInfo* info);
  virtual int ResetInterrupts() { return 1; }
  virtual int ReleaseI2cGpio() { return 1; }

  int WriteRegisterMasked(uint32_t window_id, uint32_t offset, uint32_t value, uint32_t mask);
  int InstallIrqProgram(const uint32_t words[60]);
  int RemoveIrqProgram(const uint32_t words[60]);
  int SetStreamEvent(uint32_t sub_device, HANDLE event);
  int ReadConfig(uint32_t offset, uint32_t length, void* buffer);
  int WriteConfig(uint32_t offset, uint32_t length, const void* data);
  int ReadBoardConfig(uint32_t offset, uint32_t length, void* buffer);
  int WriteBoardConfig(uint32_t offset, uint32_t length, const void* data);
  // The board's location record and its UTF-16 location text (NUL-terminated, within the packet).
  int QueryBoardLocation(BoardLocation* out, std::u16string* text = nullptr);
  int AllocDmaMemory(uint32_t size, DmaRegion* region);
  int FreeDmaMemory(DmaRegion* region);
  int LockUserMemory(DmaRegion* region);
  int UnlockUserMemory(DmaRegion* region);

  bool IsOpen() const { return driver_ != nullptr; }
  HANDLE Driver() const { return driver_; }
  const DeviceInfo& Info() const { return info_; }
  DeviceInfo& MutableInfo() { return info_; }
  BoardInfo* Board() const { return board_; }
  RegisterWindow& Window(int i) { return windows_[i]; }
  std::vector<SourceBase*>& Sources() { return sources_; }
  std::vector<SubDevice*>& VideoSubDevices() { return video_sub_devices_; }
  std::vector<SubDevice*>& AudioSubDevices() { return audio_sub_devices_; }
  uint16_t DeviceId() const { return uint16_t(uint32_t(info_.id) >> 16); }

 protected:
  // Sends a packet (input and output the same buffer) and closes an event
  // handle the reply carries; the call's success.
  bool Send(void* packet, uint32_t size);
  // The configuration commands; a write never changes buffer.
  int ConfigCommand(uint32_t command, uint32_t offset, uint32_t length, void* buffer, bool read);
  int BoardConfigCommand(uint32_t command, uint32_t offset, uint32_t length, void* buffer, bool read);
  template <typename P>
  int SendConfig(P* packet, uint32_t length, void* buffer, bool read);

  HANDLE driver_ = nullptr;
  DeviceInfo info_{};
  BoardInfo* board_ = nullptr;
  RegisterWindow windows_[kWindowCount];
  std::vector<SourceBase*> sources_;
  std::vector<SubDevice*> video_sub_devices_;
  std::vector<SubDevice*> audio_sub_devices_;
};

// Whether a value is no driver handle at all (null or the 32- or 64-bit -1).
bool IsNoHandle(HANDLE handle);

}  // namespace corvak
