// The driver's commands: one handler per command number, each reading the
// packet fields the board library sends and writing the reply fields it
// relies on. The table at the end is the whole command set; any other
// number fails.

#include "driver_commands.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "chip.h"
#include "enumeration.h"
#include "field_clock.h"
#include "platform/device_io.h"
#include "platform/kernel.h"
#include "platform/low_memory.h"

namespace dvr::cardsim {
namespace {

// Marks an unused entry in an interrupt program, and in command 264 a request that asks for a
// location instead of carrying one.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// A page list starts at byte 20 of the packet and takes 8 bytes per page, so the packet size caps
// how many pages one command can describe.
constexpr uint32_t kMaxSmallPages = (DVR_CARD_PACKET - 20) / 8;        // 247
constexpr uint32_t kMaxLargePages = (DVR_CARD_LARGE_PACKET - 20) / 8;  // 1021

// A view of the command buffer, which holds the request and is overwritten in place by the reply.
// Neither accessor checks its offset against size, so a handler must stay within the packet size
// its table entry demands, and must read a request field before a Put lands on it.
struct Packet {
  uint8_t* p;
  uint32_t size;
  uint32_t U32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
  }
  void Put(uint32_t off, uint32_t v) { std::memcpy(p + off, &v, 4); }
};

struct Context {
  CardSet& s;
  Chip& c;
  uint64_t handle;
};

// Commands that touch the chip's registers or stream parts need the very handle that opened the
// function; another handle on the same chip is refused.
bool IsOpenHere(const Context& x) { return x.c.openedBy == x.handle && x.c.Regs(); }

// Configuration bytes the driver commands may not change: ids, revision,
// class and subsystem.
bool ReadOnlyConfigByte(uint32_t offset, bool board) {
  // Bytes 0x2C to 0x2F are protected in a chip's own space but stay writable in a board's.
  if (offset < 4 || (offset >= 8 && offset < 12)) return true;
  return !board && offset >= 0x2C && offset < 0x30;
}

// The offset is tested before it is subtracted, and offset + length is never formed, so a huge
// length cannot wrap round and pass. The room argument is what the packet has left after its
// header.
bool ConfigRange(uint32_t offset, uint32_t length, uint32_t room) {
  return length > 0 && length <= room && offset < kConfigLength && length <= kConfigLength - offset;
}

// Protected bytes are skipped one by one and the write still succeeds. Four bytes written at
// offset 6 change 6 and 7 and leave 8 and 9 as they were.
void WriteConfigBytes(uint8_t* space, uint32_t offset, uint32_t length, const uint8_t* bytes, bool board) {
  for (uint32_t i = 0; i < length; ++i)
    if (!ReadOnlyConfigByte(offset + i, board)) space[offset + i] = bytes[i];
}

// --- Open and close -------------------------------------------------------

bool Open(Context& x, Packet& k) {
  Chip& c = x.c;
  if (c.openedBy) return false;  // one opener per function at a time
  for (uint32_t i = 0; i < kWindowCount; ++i) {
    // Each window record is 12 bytes: id, low address, length. All are zeroed first, so a window
    // that is not reported reads as absent.
    uint32_t rec = 12 + 12 * i;
    k.Put(rec, 0);
    k.Put(rec + 4, 0);
    k.Put(rec + 8, 0);
  }
  uint8_t* regs = static_cast<uint8_t*>(DvrAllocLow(kWindowLength));
  if (!regs) return false;
  c.windows[0] = regs;
  // The chip's id sits above the low four bits: id 3 gives 0x00010031. Later register writes must
  // quote this value.
  c.windowIds[0] = 0x00010000u | (uint32_t(c.id) << 4) | 1u;
  WriteReg8(regs, 0x11E, c.signal[0] ? 0x04 : 0x40);  // input 0 is selected after reset
  c.openedBy = x.handle;
  ++x.s.counts.openFunctions;
  c.lastRescan = 0;
  c.busScl = c.busSda = true;
  c.eeprom.Reset();
  // With emptyWindow at 0 the open still succeeds, but the first record stays zero.
  if (c.emptyWindow != 0) {
    k.Put(12, c.windowIds[0]);
    k.Put(16, DvrLowAddress(regs));
    k.Put(20, kWindowLength);
  }
  // The clock starts only once the window and the opener are in place, since a closed chip has no
  // events due.
  StartChipClock(x.s, c, NowNs(x.s));
  UpdateClockThread(x.s);
  return true;
}

bool Close(Context& x, Packet&) {
  if (!IsOpenHere(x)) return false;
  CloseFunction(x.s, x.c);
  return true;
}

// --- Stream parts ----------------------------------------------------------

StreamPart* PartOf(Context& x, uint32_t index) {
  // Part 0 exists on every chip, part 1 only on one with audio.
  if (index > 1 || (index == 1 && !x.c.HasAudio())) return nullptr;
  return &x.c.parts[index];
}

bool MapStreamBlock(Context& x, Packet& k) {
  if (!IsOpenHere(x)) return false;
  StreamPart* part = PartOf(x, k.U32(8));
  if (!part) return false;
  // This case reports success with a zero address and length, so the caller has to check the reply
  // and not just the result.
  if (x.c.noStreamBlock) {
    k.Put(16, 0);
    k.Put(20, 0);
    return true;
  }
  // Mapping again returns the same block, which is therefore allocated and counted once.
  if (!part->block) {
    part->block = static_cast<uint8_t*>(DvrAllocLow(kStatusBlockLength));
    if (!part->block) return false;
    ++x.s.counts.streamBlocks;
  }
  k.Put(16, DvrLowAddress(part->block));
  k.Put(20, kStatusBlockLength);
  return true;
}

// Fails when the part has no block, so a second release in a row is an error.
bool ReleaseStreamBlock(Context& x, Packet& k) {
  if (!IsOpenHere(x)) return false;
  StreamPart* part = PartOf(x, k.U32(8));
  if (!part || !part->block) return false;
  DvrFreeLow(part->block);
  part->block = nullptr;
  --x.s.counts.streamBlocks;
  // The part is given up: its wake event is not set any more either.
  if (part->event) --x.s.counts.streamEvents;
  part->event = nullptr;
  return true;
}

bool SetStreamEvent(Context& x, Packet& k) {
  if (!IsOpenHere(x)) return false;
  StreamPart* part = PartOf(x, k.U32(8));
  if (!part) return false;
  // The handle is pointer-sized: it takes the eight bytes from +12.
  HANDLE event;
  std::memcpy(&event, k.p + 12, sizeof event);
  // Taking the old event off the count before adding the new one keeps it at one per part: a
  // replacement nets zero, and a null handle just clears the event.
  if (part->event) --x.s.counts.streamEvents;
  part->event = event;
  if (event) ++x.s.counts.streamEvents;
  return true;
}

// --- Registers -------------------------------------------------------------

bool WriteRegisterMasked(Context& x, Packet& k) {
  if (!IsOpenHere(x)) return false;
  uint32_t id = k.U32(8), offset = k.U32(12), value = k.U32(16), mask = k.U32(20);
  for (uint32_t i = 0; i < kWindowCount; ++i) {
    if (!x.c.windows[i] || x.c.windowIds[i] != id) continue;
    if (offset > kWindowLength - 4) return false;
    uint8_t* w = x.c.windows[i];
    // Bits set in the mask come from the value, the rest keep their state: 0xAABBCCDD written with
    // 0x11223344 under mask 0x0000FFFF becomes 0xAABB3344.
    WriteReg32(w, offset, (ReadReg32(w, offset) & ~mask) | (value & mask));
    if (i == 0) {
      AddToWriteLog(x.c, offset, 4, 1);
      // True when the four bytes touch 0x1B0 to 0x1B7. A write at 0x1AD reaches 0x1B0 and counts;
      // one at 0x1AC ends just short of it. The call passes no value, so the register must be
      // stored first.
      if (offset < 0x1B8 && offset + 4 > 0x1B0) OnGpioWrite(x.c, offset, 4);
    }
    return true;
  }
  return false;
}

bool InstallIrqProgram(Context& x, Packet& k) {
  if (!IsOpenHere(x)) return false;
  StreamPart* part = PartOf(x, k.U32(8));
  if (!part) return false;
  std::array<uint32_t, 60> words;
  // Word 0 is the part index read above, so word n lies at packet offset 8 + 4n.
  for (uint32_t i = 0; i < 60; ++i) words[i] = k.U32(8 + 4 * i);
  // The program must name this chip's own register window by its low address.
  if (words[2] != DvrLowAddress(x.c.Regs())) return false;
  // Each of these 30 words is either unused or a register offset with room for a 32-bit access.
  // All checks come before anything is stored, so a rejected program leaves the installed one
  // untouched.
  for (uint32_t i = 12; i < 42; ++i)
    if (words[i] != kNone && words[i] > kWindowLength - 4) return false;
  // Replacing an installed program does not count it twice.
  if (!part->programInstalled) ++x.s.counts.irqPrograms;
  part->program = words;
  part->programInstalled = true;
  return true;
}

bool RemoveIrqProgram(Context& x, Packet& k) {
  if (!IsOpenHere(x)) return false;
  StreamPart* part = PartOf(x, k.U32(8));
  if (!part || !part->programInstalled) return false;
  // Only the flag is cleared; the words stay in place until the next install.
  part->programInstalled = false;
  --x.s.counts.irqPrograms;
  return true;
}

// --- PCI configuration -----------------------------------------------------

bool ReadConfig(Context& x, Packet& k) {
  // Unlike the register commands, the configuration commands do not need the function to be open.
  uint32_t offset = k.U32(12), length = k.U32(16);
  if (!ConfigRange(offset, length, DVR_CARD_PACKET - 20)) return false;
  std::memcpy(k.p + 20, x.c.config.data() + offset, length);
  return true;
}

bool WriteConfig(Context& x, Packet& k) {
  uint32_t offset = k.U32(12), length = k.U32(16);
  if (!ConfigRange(offset, length, DVR_CARD_PACKET - 20)) return false;
  WriteConfigBytes(x.c.config.data(), offset, length, k.p + 20, false);
  return true;
}

// The board a board key names: the function's own board, keyed by its slot
// (or, for a board without slot numbers, by the function's bus number, as
// the library keys it).
Board* BoardOfKey(Context& x, uint32_t key) {
  if (x.c.board < 0 || x.c.board >= static_cast<int>(x.s.boards.size())) return nullptr;
  Board& b = x.s.boards[x.c.board];
  // Slot 0 is a real slot; only a negative number means the board has none.
  int expected = b.slot >= 0 ? b.slot : x.c.bus;
  return static_cast<int>(key) == expected ? &b : nullptr;
}

bool QueryBoardLocation(Context& x, Packet& k) {
  Board* b = BoardOfKey(x, k.U32(8));
  if (!b) return false;
  int bus, dev, fn;
  BoardLocationOf(x.s, *b, x.c.board, &bus, &dev, &fn);
  k.Put(12, uint32_t(bus));
  // The key is echoed here because the location record begins at +12, where the request had its
  // marker.
  k.Put(16, k.U32(8));
  k.Put(20, uint32_t(dev));
  k.Put(24, uint32_t(fn));
  char text[64];
  std::snprintf(text, sizeof text, "PCI bus %d, device %d, function %d", bus, dev, fn);
  size_t n = std::strlen(text);
  // Running to i == n also writes the terminating zero. The text is plain ASCII, so widening each
  // byte gives valid 16-bit characters.
  for (size_t i = 0; i <= n; ++i) {
    uint16_t ch = static_cast<uint8_t>(text[i]);
    std::memcpy(k.p + 36 + 2 * i, &ch, 2);
  }
  return true;
}

// The caller must send back the bus, device and function that the location query returned; a
// mismatch in any of them fails the command.
Board* BoardAtRecord(Context& x, Packet& k) {
  Board* b = BoardOfKey(x, k.U32(8));
  if (!b) return nullptr;
  int bus, dev, fn;
  BoardLocationOf(x.s, *b, x.c.board, &bus, &dev, &fn);
  if (k.U32(12) != uint32_t(bus) || k.U32(20) != uint32_t(dev) || k.U32(24) != uint32_t(fn)) return nullptr;
  return b;
}

bool ReadBoardConfig(Context& x, Packet& k) {
  Board* b = BoardAtRecord(x, k);
  uint32_t offset = k.U32(28), length = k.U32(32);
  if (!b || !ConfigRange(offset, length, DVR_CARD_PACKET - 36)) return false;
  std::memcpy(k.p + 36, b->config.data() + offset, length);
  return true;
}

// Command 264 carries two operations: a location query marks itself with
// 0xFFFFFFFF where the location record would be.
bool BoardCommand264(Context& x, Packet& k) {
  return k.U32(12) == kNone ? QueryBoardLocation(x, k) : ReadBoardConfig(x, k);
}

bool WriteBoardConfig(Context& x, Packet& k) {
  Board* b = BoardAtRecord(x, k);
  uint32_t offset = k.U32(28), length = k.U32(32);
  if (!b || !ConfigRange(offset, length, DVR_CARD_PACKET - 36)) return false;
  WriteConfigBytes(b->config.data(), offset, length, k.p + 36, true);
  return true;
}

// --- DMA memory --------------------------------------------------------------

void PutPages(Packet& k, const std::vector<uint32_t>& bus, uint32_t base, uint32_t size) {
  uint32_t first = base & 0xFFF;
  uint32_t left = size;
  for (size_t i = 0; i < bus.size(); ++i) {
    uint32_t inPage = i == 0 ? first : 0;
    uint32_t bytes = std::min<uint32_t>(kPage - inPage, left);
    k.Put(20 + 8 * uint32_t(i), bus[i] + inPage);
    k.Put(24 + 8 * uint32_t(i), bytes);
    left -= bytes;
  }
}

bool AllocDmaMemory(Context& x, Packet& k) {
  uint32_t size = k.U32(12);
  if (size == 0 || size > kMaxSmallPages * kPage) return false;
  // Rounds up to whole pages, and the reply carries the rounded size: 5000 bytes become two pages,
  // 8192 bytes.
  uint32_t pages = (size + kPage - 1) / kPage;
  uint8_t* memory = static_cast<uint8_t*>(DvrAllocLow(size_t(pages) * kPage));
  if (!memory) return false;
  uint32_t bus = x.s.bus.MapContiguous(memory, pages);
  if (!bus) {
    DvrFreeLow(memory);
    return false;
  }
  Region r;
  r.base = DvrLowAddress(memory);
  r.size = pages * kPage;
  r.owner = x.handle;
  for (uint32_t i = 0; i < pages; ++i) r.busPages.push_back(bus + i * kPage);
  k.Put(8, r.base);
  k.Put(12, r.size);
  k.Put(16, pages);
  // The page list has to be written before the region is moved into the map, which empties
  // busPages.
  PutPages(k, r.busPages, r.base, r.size);
  x.s.regions[r.base] = std::move(r);
  return true;
}

// The region a free or unlock names: by its base, held by this handle, of
// the right kind, with the page count it was given.
Region* RegionOf(Context& x, Packet& k, bool locked) {
  auto it = x.s.regions.find(k.U32(8));
  if (it == x.s.regions.end()) return nullptr;
  Region& r = it->second;
  // Closing a handle sets the owner of its regions to 0, which matches no live handle, so these
  // can no longer be released by command.
  if (r.locked != locked || r.owner != x.handle || k.U32(16) != r.busPages.size()) return nullptr;
  return &r;
}

void DropRegion(Context& x, Region& r) {
  // Under the card set's lock: no field is being written now, and none will
  // reach these pages again.
  for (uint32_t page : r.busPages) x.s.bus.Unmap(page);
  // Locked memory belongs to the caller and is only unmapped; driver memory is freed as well.
  if (!r.locked) DvrFreeLow(reinterpret_cast<void*>(uintptr_t(r.base)));
  // This destroys r, so callers must not use the region afterwards.
  x.s.regions.erase(r.base);
}

bool FreeDmaMemory(Context& x, Packet& k) {
  Region* r = RegionOf(x, k, false);
  if (!r) return false;
  DropRegion(x, *r);
  return true;
}

// Whether [base, base + size) is readable and writable memory of the
// process, by the process's own memory map.
bool WritableMemory(uintptr_t base, uintptr_t size) {
  FILE* f = std::fopen("/proc/self/maps", "r");
  if (!f) return false;
  // The point up to which the range is proven. It moves to the end of each matching mapping, so a
  // range across two adjoining mappings passes, while a gap leaves it unmatched and the result
  // false.
  uintptr_t want = base, end = base + size;
  char line[512];
  bool ok = false;
  while (std::fgets(line, sizeof line, f)) {
    uintptr_t a, b;
    char perms[8] = {};
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s", &a, &b, perms) != 3) continue;
    if (a <= want && want < b) {
      if (perms[0] != 'r' || perms[1] != 'w') break;
      want = b;
      if (want >= end) {
        ok = true;
        break;
      }
    }
  }
  std::fclose(f);
  return ok;
}

bool LockUserMemory(Context& x, Packet& k) {
  uint32_t base = k.U32(8), size = k.U32(12);
  // The sum is taken in 64 bits so that it cannot wrap; the range may end exactly at 4 GB.
  if (base == 0 || size == 0 || uint64_t(base) + size > 0x100000000ull) return false;
  // The offset into the first page counts too: 0x300 bytes from 0x10000F00 need two pages though
  // they would fit in one.
  uint32_t pages = ((base & 0xFFF) + size + kPage - 1) / kPage;
  if (pages > kMaxLargePages) return false;
  for (const auto& [b, r] : x.s.regions)
    if (base < r.base + r.size && r.base < base + size) return false;  // already locked or driver memory
  if (!WritableMemory(base, size)) return false;
  Region r;
  r.base = base;
  r.size = size;
  r.locked = true;
  r.owner = x.handle;
  // Mapping starts at the page boundary; PutPages adds the offset back for the first entry.
  uint8_t* first = reinterpret_cast<uint8_t*>(uintptr_t(base & ~0xFFFu));
  if (!x.s.bus.MapScattered(first, pages, &r.busPages)) return false;
  k.Put(8, base);
  k.Put(12, size);
  k.Put(16, pages);
  PutPages(k, r.busPages, base, size);
  x.s.regions[base] = std::move(r);
  return true;
}

bool UnlockUserMemory(Context& x, Packet& k) {
  Region* r = RegionOf(x, k, true);
  if (!r) return false;
  DropRegion(x, *r);
  return true;
}

// The packet size is fixed per command, which lets handlers use constant offsets without checking
// the size themselves.
struct CommandEntry {
  uint32_t number;
  uint32_t packetSize;
  bool (*run)(Context&, Packet&);
};

const CommandEntry kCommands[] = {
    {0, DVR_CARD_PACKET, Open},
    {1, DVR_CARD_PACKET, Close},
    {2, DVR_CARD_PACKET, MapStreamBlock},
    {3, DVR_CARD_PACKET, ReleaseStreamBlock},
    {4, DVR_CARD_PACKET, WriteRegisterMasked},
    {5, DVR_CARD_PACKET, InstallIrqProgram},
    {7, DVR_CARD_PACKET, RemoveIrqProgram},
    {8, DVR_CARD_PACKET, SetStreamEvent},
    {262, DVR_CARD_PACKET, ReadConfig},
    {263, DVR_CARD_PACKET, WriteConfig},
    {264, DVR_CARD_PACKET, BoardCommand264},
    {265, DVR_CARD_PACKET, WriteBoardConfig},
    {512, DVR_CARD_PACKET, AllocDmaMemory},
    {513, DVR_CARD_PACKET, FreeDmaMemory},
    {514, DVR_CARD_LARGE_PACKET, LockUserMemory},
    {515, DVR_CARD_LARGE_PACKET, UnlockUserMemory},
};

}  // namespace

// Sets known apart from the result, so the caller can tell an unlisted number from a listed
// command that failed. A wrong packet size counts as a failure of a known command, and its handler
// is not run.
bool RunCommand(CardSet& s, Chip& c, uint64_t handle, uint8_t* packet, uint32_t size, bool* known) {
  uint32_t number;
  std::memcpy(&number, packet, 4);
  for (const CommandEntry& e : kCommands) {
    if (e.number != number) continue;
    *known = true;
    if (size != e.packetSize) return false;
    Context x{s, c, handle};
    Packet k{packet, size};
    return e.run(x, k);
  }
  *known = false;
  return false;
}

}  // namespace dvr::cardsim
