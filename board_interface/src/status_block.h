// The status block a stream part shares with the driver: the driver writes
// the event flag, the interrupt bits, time and register reads at each
// interrupt; the source writes the values the register program applies at
// the next one. Every word is read and written atomically, the event flag
// with acquire and release, because the driver changes them under us.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

namespace corvak {

// Offsets of the words this library uses.
enum StatusWord : uint32_t {
  kStatusEvent = 4,
  kStatusBits = 8,
  kStatusCount = 16,
  kStatusTimeLow = 24,
  kStatusTimeHigh = 28,
  kStatusFrequencyLow = 32,
  kStatusFrequencyHigh = 36,
  kStatusRead0 = 40,  // register reads of the program: 40, 44, 48, ...
  kStatusRead1 = 44,
  kStatusRead2 = 48,
  kStatusDmaMode = 100,  // register writes of the program: 100, 104, ...
  kStatusFrameA = 104,
  kStatusFrameB = 108,
  kStatusTable0 = 112,
  kStatusTable1 = 116,
  kStatusTable2 = 120,
};

constexpr uint32_t kStatusBytesZeroed = 840;
constexpr uint32_t kDoneBits = 0x000F;
constexpr uint32_t kErrorBits = 0x3FF0;

class StatusBlock {
 public:
  StatusBlock() = default;
  explicit StatusBlock(uint32_t address) : base_(reinterpret_cast<uint8_t*>(uintptr_t(address))) {}
  bool Valid() const { return base_ != nullptr; }

  uint32_t Get(uint32_t offset) const {
    return base_ ? Word(offset).load(offset == kStatusEvent ? std::memory_order_acquire : std::memory_order_relaxed)
                 : 0;
  }
  void Put(uint32_t offset, uint32_t value) {
    if (base_) Word(offset).store(value, std::memory_order_release);
  }
  uint64_t Get64(uint32_t low) const { return uint64_t(Get(low + 4)) << 32 | Get(low); }
  void Zero() {
    for (uint32_t off = 0; base_ && off < kStatusBytesZeroed; off += 4) Put(off, 0);
  }

 private:
  std::atomic_ref<uint32_t> Word(uint32_t offset) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + offset));
  }
  uint8_t* base_ = nullptr;
};

}  // namespace corvak
