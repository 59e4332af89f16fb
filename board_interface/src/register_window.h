// Register windows: chip registers mapped by the driver at open, read and
// written in place. Every write is reported to the card set right after it
// (DvrRegisterWindowWritten), as the chip's bus cycle would see it.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace corvak {

class RegisterWindow {
 public:
  virtual ~RegisterWindow() = default;

  void Assign(HANDLE driver, uint32_t id, uint32_t address, uint32_t length) {
    driver_ = driver;
    id_ = id;
    address_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    length_ = address ? length : 0;
  }
  void Clear() { Assign(nullptr, 0, 0, 0); }

  uint32_t Id() const { return id_; }
  uint8_t* Address() const { return address_; }
  uint32_t Length() const { return length_; }
  // Whether [offset, offset + width) lies in the window (always, for an empty one).
  bool Holds(int64_t offset, uint32_t width) const {
    if (!address_) return true;
    return offset >= 0 && uint64_t(offset) + width <= length_;
  }

  uint8_t ReadByte(uint32_t offset) const { return uint8_t(Read(offset, 1)); }
  uint16_t ReadWord(uint32_t offset) const { return uint16_t(Read(offset, 2)); }
  uint32_t ReadDword(uint32_t offset) const { return Read(offset, 4); }
  void WriteByte(uint32_t offset, uint8_t value) { Write(offset, value, 1); }
  void WriteWord(uint32_t offset, uint16_t value) { Write(offset, value, 2); }
  void WriteDword(uint32_t offset, uint32_t value) { Write(offset, value, 4); }

 private:
  uint32_t Read(uint32_t offset, uint32_t width) const;
  void Write(uint32_t offset, uint32_t value, uint32_t width);

  HANDLE driver_ = nullptr;
  uint32_t id_ = 0;
  uint8_t* address_ = nullptr;
  uint32_t length_ = 0;
};

// One 8-bit register of a window, changed by bit fields.
class RegisterField {
 public:
  RegisterField(RegisterWindow* window, uint8_t offset) : window_(window), offset_(offset) {}
  virtual ~RegisterField() = default;
  // register = (old & ~mask) | (value & mask)
  void Update(uint8_t mask, uint8_t value);

 private:
  RegisterWindow* window_;
  uint8_t offset_;
};

// Maps value linearly from [in_low, in_high] to [out_low, out_high], a half
// rounding up; 0 (out untouched) for an empty range or a value outside it.
int MapRange(int in_low, int in_high, int value, int out_low, int out_high, int* out);

}  // namespace corvak
