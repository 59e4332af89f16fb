#include "frame_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/low_memory.h"

namespace corvak {

int FrameBuffer::Allocate(uint32_t size) {
  if (self_allocated || size == 0) return 0;
  void* memory = DvrAllocLow(size);  // page-aligned, zero-filled, below 4 GiB
  if (!memory) return 0;
  region = DmaRegion{};
  region.base = DvrLowAddress(memory);
  region.size = size;
  self_allocated = 1;
  spare = 0;
  return 1;
}

void FrameBuffer::Free() {
  if (self_allocated && region.base) DvrFreeLow(reinterpret_cast<void*>(uintptr_t(region.base)));
  self_allocated = 0;
  // The page list belongs to whoever locked or allocated the memory.
  region = DmaRegion{};
  spare = 0;
}

uint32_t FrameBuffer::Flags() {
  std::lock_guard<std::mutex> guard(lock_);
  return flags_;
}

void FrameBuffer::SetFlags(uint32_t bits) {
  std::lock_guard<std::mutex> guard(lock_);
  flags_ |= bits;
}

void FrameBuffer::ClearFlags(uint32_t bits) {
  std::lock_guard<std::mutex> guard(lock_);
  flags_ &= ~bits;
}

void FrameBuffer::Stamp() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  capture_time = dvr::FileTimeToU64(now);
}

void FillPageTable(const DmaRegion& table, const DmaRegion* region, uint32_t length) {
  auto* entries = reinterpret_cast<uint32_t*>(uintptr_t(table.base));
  if (!entries) return;
  std::memset(entries, 0, kPageBytes);
  if (!region || !region->pages) return;
  uint32_t count = (length + kPageBytes - 1) / kPageBytes;
  count = std::min(count, kPageTableEntries);
  // A listed region has no more pages than its list; one of fewer than two
  // is contiguous memory from its first page.
  if (region->page_count >= 2) count = std::min(count, region->page_count);
  for (uint32_t i = 0; i < count; ++i)
    entries[i] = region->page_count < 2 ? region->pages[0].bus_address + i * kPageBytes : region->pages[i].bus_address;
}

}  // namespace corvak
