// A frame buffer: one page-aligned block of memory below 4 GiB that the chip
// fills by DMA and that travels by pointer, never copied, from a capture
// source through the parameter owner to the stream callbacks. Also the page
// tables the chip follows into a buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "driver_packets.h"

namespace corvak {

class CaptureChannel;

// State flags of a buffer.
constexpr uint32_t kBufferFilled = 0x1;        // a frame is in it, owned by the capture path
constexpr uint32_t kBufferAudioBusy = 0x1000;  // audio block in use by the chip
constexpr uint32_t kBufferVideoQueued = 0x20000;
constexpr uint32_t kBufferAudioQueued = 0x40000;

// Stream tags.
constexpr uint32_t kStreamMain = 0;
constexpr uint32_t kStreamAudio = 1;
constexpr uint32_t kStreamField2 = 2;

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kPageTableEntries = 1024;

struct FrameBuffer {
  FrameBuffer() = default;
  virtual ~FrameBuffer() { Free(); }
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;

  // Zeroed pages of its own; 0 when it already holds some or none can be had.
  int Allocate(uint32_t size);
  // Gives back memory of its own and clears the region record.
  void Free();

  uint32_t Flags();
  void SetFlags(uint32_t bits);
  void ClearFlags(uint32_t bits);
  // Stamps the buffer with the system time (UTC FILETIME).
  void Stamp();

  uint8_t* Data() const { return reinterpret_cast<uint8_t*>(uintptr_t(region.base)) + offset; }
  uint32_t Capacity() const { return region.size > offset ? region.size - offset : 0; }

  CaptureChannel* owner = nullptr;
  DmaRegion region;
  uint32_t self_allocated = 0;
  uint32_t spare = 0;
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint64_t> capture_time{0};
  uint32_t stream = kStreamMain;
  uint32_t length = 0;
  uint32_t offset = 0;
  // The picture's size as the frame-done step saw it, for the callback.
  int32_t width = 0;
  int32_t height = 0;

 private:
  std::mutex lock_;
  uint32_t flags_ = 0;
};

// Fills a 4096-byte page table (at table->base) for length bytes of region:
// whole pages, at most 1024 and at most the region's page count; a region
// of fewer than two pages is taken as contiguous. A null region gives zeros.
void FillPageTable(const DmaRegion& table, const DmaRegion* region, uint32_t length);

// The page-table page the chip's control word names (bus address / 4096).
inline uint32_t TablePage(const DmaRegion& table) { return table.pages ? table.pages[0].bus_address >> 12 : 0; }

}  // namespace corvak
