// Command packets of the capture cards' kernel driver: one device-control
// code carrying 2000-byte packets (8192 for locking and unlocking caller
// memory). Each command's layout is a struct of its own, checked against the
// offsets the driver reads and writes. Address fields are 32-bit: every
// address that crosses a packet lies below 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvak {

constexpr uint32_t kDriverIoctl = 0x222220u;
constexpr uint32_t kPacketSize = 2000;
constexpr uint32_t kLargePacketSize = 8192;
constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
// Data room of the configuration commands and page room of the DMA replies.
constexpr uint32_t kConfigCapacity = kPacketSize - 20;       // 1980
constexpr uint32_t kBoardConfigCapacity = kPacketSize - 36;  // 1964
constexpr uint32_t kSmallPageCapacity = (kPacketSize - 20) / 8;       // 247
constexpr uint32_t kLargePageCapacity = (kLargePacketSize - 20) / 8;  // 1021
// Largest caller buffer that command 514 may lock (size without its low 12 bits).
constexpr uint32_t kMaxLockBytes = 0x7FB000u;

enum DriverCommand : uint32_t {
  kCmdOpen = 0,
  kCmdClose = 1,
  kCmdMapStreamBlock = 2,
  kCmdReleaseStreamBlock = 3,
  kCmdWriteRegisterMasked = 4,
  kCmdInstallIrqProgram = 5,
  kCmdRemoveIrqProgram = 7,
  kCmdSetStreamEvent = 8,
  kCmdReadConfig = 262,
  kCmdWriteConfig = 263,
  kCmdReadBoardConfig = 264,  // also QueryBoardLocation, marked by 0xFFFFFFFF at +12
  kCmdWriteBoardConfig = 265,
  kCmdAllocDmaMemory = 512,
  kCmdFreeDmaMemory = 513,
  kCmdLockUserMemory = 514,
  kCmdUnlockUserMemory = 515,
};

struct PacketHeader {
  uint32_t command;     // 0
  uint32_t event_slot;  // 4: 0xFFFFFFFF or 0 as sent; another value is an event handle to close
};

struct WindowRecord {
  uint32_t id;  // 0 leaves the window empty
  uint32_t address;
  uint32_t length;
};

struct OpenPacket {
  PacketHeader header;
  uint32_t argument;  // 8: 1 open, 0 close
  WindowRecord windows[5];  // 12: reply of Open
  uint8_t rest[kPacketSize - 72];
};

struct StreamBlockPacket {
  PacketHeader header;
  uint32_t sub_device;  // 8
  uint32_t argument;    // 12
  uint32_t block;       // 16: reply, address of the shared control block
  uint32_t second;      // 20: reply
  uint8_t rest[kPacketSize - 24];
};

struct MaskedWritePacket {
  PacketHeader header;
  uint32_t window_id;  // 8
  uint32_t offset;     // 12
  uint32_t value;      // 16
  uint32_t mask;       // 20
  uint8_t rest[kPacketSize - 24];
};

struct IrqProgramPacket {
  PacketHeader header;
  uint32_t words[60];  // 8 to 247
  uint8_t rest[kPacketSize - 248];
};

struct StreamEventPacket {
  PacketHeader header;
  uint32_t sub_device;  // 8
  uint8_t event[8];     // 12: the pointer-sized event handle
  uint8_t rest[kPacketSize - 20];
};

struct ConfigPacket {
  PacketHeader header;
  uint32_t zero;    // 8
  uint32_t offset;  // 12
  uint32_t length;  // 16
  uint8_t data[kConfigCapacity];  // 20
};

// The board's location as the driver names it: four words.
struct BoardLocation {
  uint32_t words[4];
};

struct BoardConfigPacket {
  PacketHeader header;
  uint32_t board_key;      // 8: the board's slot number
  BoardLocation location;  // 12: 0xFFFFFFFF in word 0 asks for the location
  uint32_t offset;         // 28
  uint32_t length;         // 32
  uint8_t data[kBoardConfigCapacity];  // 36: bytes, or the UTF-16 location text
};

struct PageEntry {
  uint32_t bus_address;
  uint32_t bytes;
};

// The region words at +8: base, size, page count; the page entries follow at +20.
struct DmaPacket {
  PacketHeader header;
  uint32_t base;        // 8
  uint32_t size;        // 12
  uint32_t page_count;  // 16
  PageEntry pages[kSmallPageCapacity];  // 20
  uint8_t rest[kPacketSize - 20 - 8 * kSmallPageCapacity];
};

struct LargeDmaPacket {
  PacketHeader header;
  uint32_t base;
  uint32_t size;
  uint32_t page_count;
  PageEntry pages[kLargePageCapacity];
  uint8_t rest[kLargePacketSize - 20 - 8 * kLargePageCapacity];
};

// A DMA memory region in memory: the packet's words and the page list the
// library keeps (built from the reply, freed when the region goes).
struct DmaRegion {
  uint32_t base = 0;
  uint32_t size = 0;
  uint32_t page_count = 0;
  uint32_t reserved = 0;
  PageEntry* pages = nullptr;
};

static_assert(sizeof(PacketHeader) == 8);
static_assert(sizeof(WindowRecord) == 12);
static_assert(sizeof(OpenPacket) == kPacketSize && offsetof(OpenPacket, argument) == 8 &&
              offsetof(OpenPacket, windows) == 12);
static_assert(sizeof(StreamBlockPacket) == kPacketSize && offsetof(StreamBlockPacket, argument) == 12 &&
              offsetof(StreamBlockPacket, block) == 16 && offsetof(StreamBlockPacket, second) == 20);
static_assert(sizeof(MaskedWritePacket) == kPacketSize && offsetof(MaskedWritePacket, window_id) == 8 &&
              offsetof(MaskedWritePacket, offset) == 12 && offsetof(MaskedWritePacket, value) == 16 &&
              offsetof(MaskedWritePacket, mask) == 20);
static_assert(sizeof(IrqProgramPacket) == kPacketSize && offsetof(IrqProgramPacket, words) == 8 &&
              offsetof(IrqProgramPacket, rest) == 248);
static_assert(sizeof(StreamEventPacket) == kPacketSize && offsetof(StreamEventPacket, event) == 12);
static_assert(sizeof(ConfigPacket) == kPacketSize && offsetof(ConfigPacket, offset) == 12 &&
              offsetof(ConfigPacket, length) == 16 && offsetof(ConfigPacket, data) == 20);
static_assert(sizeof(BoardLocation) == 16);
static_assert(sizeof(BoardConfigPacket) == kPacketSize && offsetof(BoardConfigPacket, location) == 12 &&
              offsetof(BoardConfigPacket, offset) == 28 && offsetof(BoardConfigPacket, length) == 32 &&
              offsetof(BoardConfigPacket, data) == 36);
static_assert(sizeof(PageEntry) == 8);
static_assert(sizeof(DmaPacket) == kPacketSize && offsetof(DmaPacket, base) == 8 && offsetof(DmaPacket, size) == 12 &&
              offsetof(DmaPacket, page_count) == 16 && offsetof(DmaPacket, pages) == 20);
static_assert(sizeof(LargeDmaPacket) == kLargePacketSize && offsetof(LargeDmaPacket, pages) == 20);

}  // namespace corvak
