#include "register_window.h"

#include <atomic>
#include <cstring>

#include "platform/device_io.h"

namespace corvak {

// The window is memory the chip shares: the fences keep each access where
// the code puts it. Registers are little-endian, as is the host.
uint32_t RegisterWindow::Read(uint32_t offset, uint32_t width) const {
  if (!address_) return 0;
  uint32_t value = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::memcpy(&value, address_ + offset, width);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return value;
}

void RegisterWindow::Write(uint32_t offset, uint32_t value, uint32_t width) {
  if (!address_) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::memcpy(address_ + offset, &value, width);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  DvrRegisterWindowWritten(address_ + offset, width);
}

void RegisterField::Update(uint8_t mask, uint8_t value) {
  uint8_t old = window_->ReadByte(offset_);
  window_->WriteByte(offset_, uint8_t((old & ~mask) | (value & mask)));
}

int MapRange(int in_low, int in_high, int value, int out_low, int out_high, int* out) {
  if (in_low == in_high || value < in_low || value > in_high) return 0;
  int64_t d = int64_t(value - in_low) * (int64_t(out_high) - out_low);
  int64_t r = int64_t(in_high) - in_low;
  int64_t q = d / r;
  if (2 * (d % r) >= r) ++q;  // a half goes up
  if (out) *out = int(out_low + q);
  return 1;
}

}  // namespace corvak
