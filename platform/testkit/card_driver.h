// A client of the capture cards' driver for tests and benches: talks to the
// driver the way the board library does, through the set-up calls,
// device-control packets and the mapped register window, never through the
// simulator's own configuration calls.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/cardsim.h"
#include "platform/device_io.h"
#include "platform/setupapi.h"

namespace dvr::testkit::card_driver {

// A request whose first word is the command and whose other bytes start as zero. Offsets are in
// bytes and are not range-checked, so off + 4 must stay within the packet's size.
struct Packet {
  std::vector<uint8_t> bytes;
  explicit Packet(uint32_t command, uint32_t size = DVR_CARD_PACKET) : bytes(size, 0) { Put(0, command); }
  void Put(uint32_t off, uint32_t v) { std::memcpy(bytes.data() + off, &v, 4); }
  uint32_t Get(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + off, 4);
    return v;
  }
  uint8_t* data() { return bytes.data(); }
};

// The same buffer serves as input and output, so after a call Get reads the driver's reply in
// place of the request words.
inline BOOL Send(HANDLE h, Packet& p) {
  DWORD got = 0;
  return DeviceIoControl(h, DVR_CARD_IOCTL, p.data(), DWORD(p.bytes.size()), p.data(), DWORD(p.bytes.size()), &got,
                         nullptr);
}

struct Interface {
  std::string path;
  std::string hardwareId;  // first entry of the multi-string
  int slot = -1;           // -1 when the property is missing
  std::string location;
};

inline std::vector<Interface> Enumerate() {
  std::vector<Interface> out;
  GUID cls = DVR_CARD_INTERFACE_CLASS;
  HDEVINFO set = SetupDiGetClassDevs(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return out;
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, i, &data)) break;
    DWORD need = 0;
    // With no buffer this call only reports the size needed; the second call fills a buffer of
    // that size.
    SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &need, nullptr);
    std::vector<uint8_t> buf(need);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA*>(buf.data());
    // The API expects the size of the fixed structure here, not the length of the buffer with the
    // path behind it.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA);
    if (!SetupDiGetDeviceInterfaceDetail(set, &data, detail, need, nullptr, nullptr)) break;
    Interface it;
    it.path = detail->DevicePath;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // The interface's index is used for the device too, which pairs them up as long as the set
    // lists one interface per device in the same order.
    if (SetupDiEnumDeviceInfo(set, i, &info)) {
      BYTE prop[200];
      DWORD type = 0;
      std::memset(prop, 0, sizeof prop);
      if (SetupDiGetDeviceRegistryProperty(set, &info, SPDRP_HARDWAREID, &type, prop, sizeof prop, nullptr))
        it.hardwareId = reinterpret_cast<char*>(prop);
      DWORD slot = 0;
      if (SetupDiGetDeviceRegistryProperty(set, &info, SPDRP_UINUMBER, &type, reinterpret_cast<BYTE*>(&slot), 4,
                                           nullptr))
        it.slot = int(slot);
      std::memset(prop, 0, sizeof prop);
      if (SetupDiGetDeviceRegistryProperty(set, &info, SPDRP_LOCATION_INFORMATION, &type, prop, sizeof prop, nullptr))
        it.location = reinterpret_cast<char*>(prop);
    }
    out.push_back(it);
  }
  SetupDiDestroyDeviceInfoList(set);
  return out;
}

inline HANDLE OpenPath(const std::string& path) {
  return CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Memory described by the driver. Alloc and Lock fill it through Unpack, and Free and Unlock send
// the same values back through Pack, so keep it unchanged until then.
struct Region {
  uint32_t base = 0, size = 0, pages = 0;
  std::vector<uint32_t> entries;  // first word of each page entry: the bus address
};

// One opened function with its register window.
struct Device {
  HANDLE handle = INVALID_HANDLE_VALUE;
  uint32_t windowId = 0;
  uint8_t* regs = nullptr;
  uint32_t windowLength = 0;

  // Maps the register window; the register accessors need this to have succeeded. If the mapping
  // request fails, the handle stays open and regs stays null, so Close is still needed.
  bool Open(const std::string& path) {
    handle = OpenPath(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    Packet p(0);
    p.Put(4, 0xFFFFFFFFu);
    p.Put(8, 1);
    if (!Send(handle, p)) return false;
    windowId = p.Get(12);
    // The driver returns the address in one 32-bit word, so the window has to be mapped below 4
    // GB.
    regs = reinterpret_cast<uint8_t*>(uintptr_t(p.Get(16)));
    windowLength = p.Get(20);
    return true;
  }
  // The unmap request travels through the handle, so it goes out before the handle is closed.
  // Resetting the handle makes a second call do nothing.
  void Close() {
    if (handle == INVALID_HANDLE_VALUE) return;
    Packet p(1);
    p.Put(4, 0xFFFFFFFFu);
    Send(handle, p);
    DvrCloseDevice(handle);
    handle = INVALID_HANDLE_VALUE;
    regs = nullptr;
  }

  // Register access as the library's window does it, with the bus-cycle
  // notification after each write.
  void W8(uint32_t off, uint8_t v) {
    *reinterpret_cast<volatile uint8_t*>(regs + off) = v;
    DvrRegisterWindowWritten(regs + off, 1);
  }
  void W16(uint32_t off, uint16_t v) {
    std::memcpy(regs + off, &v, 2);
    DvrRegisterWindowWritten(regs + off, 2);
  }
  void W32(uint32_t off, uint32_t v) {
    std::memcpy(regs + off, &v, 4);
    DvrRegisterWindowWritten(regs + off, 4);
  }
  uint8_t R8(uint32_t off) const { return *reinterpret_cast<volatile uint8_t*>(regs + off); }
  uint32_t R32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, regs + off, 4);
    return v;
  }

  uint8_t* MapStreamBlock(uint32_t index) {
    Packet p(2);
    p.Put(4, 0xFFFFFFFFu);
    p.Put(8, index);
    if (!Send(handle, p)) return nullptr;
    return reinterpret_cast<uint8_t*>(uintptr_t(p.Get(16)));
  }

  // A reply with zero pages counts as failure even when the call itself succeeded, and *r is then
  // left as it was.
  bool Alloc(uint32_t size, Region* r) {
    Packet p(512);
    p.Put(4, 0xFFFFFFFFu);
    p.Put(12, size);
    if (!Send(handle, p) || p.Get(16) == 0) return false;
    Unpack(p, r);
    return true;
  }
  bool Free(const Region& r) {
    Packet p(513);
    p.Put(4, 0xFFFFFFFFu);
    Pack(p, r);
    return Send(handle, p);
  }
  // The address is sent as 32 bits, so the memory must lie below 4 GB. The page list comes back in
  // the same packet at 8 bytes a page, hence the large packet size.
  bool Lock(void* memory, uint32_t size, Region* r) {
    Packet p(514, DVR_CARD_LARGE_PACKET);
    p.Put(4, 0xFFFFFFFFu);
    p.Put(8, uint32_t(uintptr_t(memory)));
    p.Put(12, size);
    if (!Send(handle, p) || p.Get(16) == 0) return false;
    Unpack(p, r);
    return true;
  }
  bool Unlock(const Region& r) {
    Packet p(515, DVR_CARD_LARGE_PACKET);
    p.Put(4, 0xFFFFFFFFu);
    Pack(p, r);
    return Send(handle, p);
  }
  static void Unpack(const Packet& p, Region* r) {
    r->base = p.Get(8);
    r->size = p.Get(12);
    r->pages = p.Get(16);
    r->entries.clear();
    // Page entries are 8 bytes apart from offset 20, so page 2 is read at 36. Only the first word
    // of each is kept.
    for (uint32_t i = 0; i < r->pages; ++i) r->entries.push_back(p.Get(20 + 8 * i));
  }
  // Writes the layout Unpack reads. The second word of each page entry stays zero from the
  // packet's construction, and entries must hold at least pages items.
  static void Pack(Packet& p, const Region& r) {
    p.Put(8, r.base);
    p.Put(12, r.size);
    p.Put(16, r.pages);
    for (uint32_t i = 0; i < r.pages; ++i) p.Put(20 + 8 * i, r.entries[i]);
  }
};

// Fills a 4096-byte page table from a buffer's page list, as the library does.
inline void FillPageTable(const Region& table, const Region& buffer, uint32_t length) {
  // The table's base is used as a pointer in this process, while the values stored through it are
  // bus addresses from the buffer's entries.
  uint32_t* t = reinterpret_cast<uint32_t*>(uintptr_t(table.base));
  std::memset(t, 0, 4096);
  // Rounds up to whole pages: 5000 bytes need 2. The table's 4096 bytes hold 1024 four-byte
  // entries, which sets the cap below.
  uint32_t n = (length + 4095) / 4096;
  if (n > 1024) n = 1024;
  if (n > buffer.pages) n = buffer.pages;
  for (uint32_t i = 0; i < n; ++i) t[i] = buffer.pages < 2 ? buffer.entries[0] + i * 4096 : buffer.entries[i];
}

// The video source's register program (command 5).
inline void VideoProgramWords(const Device& d, uint32_t* w) {
  for (int i = 0; i < 60; ++i) w[i] = 0xFFFFFFFFu;
  w[0] = 0;
  w[1] = 0;
  w[2] = uint32_t(uintptr_t(d.regs));
  w[3] = 55;
  w[4] = 0;
  w[7] = w[9] = 716;
  w[11] = uint32_t(uintptr_t(d.regs));
  w[12] = 524;
  w[28] = 65;
  w[30] = 524;
  w[43] = 255;
  w[45] = 0xFFFFF;
  w[57] = w[58] = w[59] = 0;
}

// Reads exactly 60 words; the last one lands at byte 244 of the packet.
inline bool InstallProgram(Device& d, const uint32_t* words) {
  Packet p(5);
  p.Put(4, 0xFFFFFFFFu);
  for (int i = 0; i < 60; ++i) p.Put(8 + 4 * i, words[i]);
  return Send(d.handle, p);
}

inline bool SetStreamEvent(Device& d, uint32_t index, HANDLE event) {
  Packet p(8);
  p.Put(8, index);
  // Copied at the full width of a handle, which takes two words of the packet on a 64-bit build.
  std::memcpy(p.data() + 12, &event, sizeof event);
  return Send(d.handle, p);
}

// Task A programmed for PAL at width x height (single field up to 288
// lines), YUYV, into the buffer behind `table`, as the capture source does.
inline void ProgramTaskA(Device& d, const Region& table, int width, int height, uint32_t pitch, int fieldSelect) {
  // Standard PAL.
  d.W8(0x000, 4);
  d.W8(0x108, 56 | 0x80);
  // Format YUYV: packed mode 0, byte swap in the control word.
  d.W8(0x300, 0);
  // A height of 576 is split into two fields of 288 lines each, while 288 or less is taken from a
  // single field.
  bool interlaced = height > 288;
  int h0 = 10, h1 = 713, v0 = 24, v1 = 311;
  uint32_t t = 0x40;
  d.W16(t + 0x14, uint16_t(h0));
  d.W16(t + 0x16, uint16_t(h1));
  d.W16(t + 0x18, uint16_t(v0));
  d.W16(t + 0x1A, uint16_t(v1));
  d.W16(t + 0x1C, uint16_t(width));
  d.W16(t + 0x1E, uint16_t(interlaced ? height / 2 : height));
  // The table's page number goes in the low bits. A 32-bit address shifted by 12 leaves at most
  // 0xFFFFF, so it cannot run into the flag bits: 0x12345000 gives 0x12345. The table must have at
  // least one entry.
  uint32_t control = (table.entries[0] >> 12) | 0x100000u | 0x1E00000u;
  if (interlaced) {
    d.W8(0x40, 0x0D);
    d.W8(0x41, 2);
    // One field starts a line below the other and both step two lines, so they interleave in the
    // buffer. With a pitch of 1440 the starts are 1440 and 0 and the step is 2880.
    d.W32(0x200, pitch);
    d.W32(0x208, pitch * 2);
  } else {
    // Only the value 1 selects the other field; interlaced capture ignores fieldSelect.
    d.W8(0x40, fieldSelect == 1 ? 0x0E : 0x0D);
    d.W8(0x41, 1);
    d.W32(0x200, 0);
    d.W32(0x208, pitch);
  }
  d.W32(0x204, 0);
  d.W32(0x20C, control);
}

inline void EnableTaskA(Device& d) {
  // Reading first keeps the other bits of the register as they are.
  d.W32(0x2C4, d.R32(0x2C4) | 1);
  d.W32(0x2A8, d.R32(0x2A8) | 1);
  d.W32(0x004, 0);
  d.W32(0x004, 0x80);
  d.W32(0x004, 1);
}

// The acquire load pairs with the release store in BlockPut: a reader that sees the new value also
// sees what the writer stored before it. The offset must keep the word 4-byte aligned.
inline uint32_t Block32(const uint8_t* b, uint32_t off) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(b + off), __ATOMIC_ACQUIRE);
}
inline void BlockPut(uint8_t* b, uint32_t off, uint32_t v) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(b + off), v, __ATOMIC_RELEASE);
}

}  // namespace dvr::testkit::card_driver
