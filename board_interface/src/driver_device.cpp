/*
 * Wraps the driver's commands in fixed-size packets that are built zeroed, sent through Send and,
 * where a command answers, read back from the same buffer. Open stores the driver handle first,
 * since the commands refuse to run without it, then assigns the register windows, prepares the
 * chip through virtual hooks and creates the sub-devices. Close goes the way back and gives up the
 * handle. The DMA operations keep a page list in DmaRegion until the region is freed or unlocked.
 */
#include "driver_device.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/device_io.h"
#include "platform/kernel.h"
#include "registry.h"
#include "sub_device.h"

namespace corvak {
namespace {

// Every packet starts zeroed: bytes the table does not name are zero.
template <typename P>
P NewPacket(uint32_t command, uint32_t event_slot) {
  P packet;
  std::memset(&packet, 0, sizeof packet);
  packet.header.command = command;
  packet.header.event_slot = event_slot;
  return packet;
}

// A region's words and page list into a free or unlock packet.
template <typename P>
void PutRegion(P* packet, const DmaRegion& region, uint32_t capacity) {
  packet->base = region.base;
  packet->size = region.size;
  packet->page_count = region.page_count;
  // The page count goes out as the region holds it, but the copy is capped at the packet's room.
  if (region.pages) std::memcpy(packet->pages, region.pages, sizeof(PageEntry) * std::min(region.page_count, capacity));
}

// The reply's region words and a new page list; 0 for a reply without pages
// or with more than the packet can hold.
template <typename P>
int TakeRegion(const P& packet, uint32_t capacity, DmaRegion* region) {
  // Base and size are taken over even when the page list is refused. The old pages pointer is
  // overwritten, not freed, so a region that still owns a list must not come in here.
  region->base = packet.base;
  region->size = packet.size;
  region->page_count = packet.page_count;
  region->pages = nullptr;
  // The count sizes both the allocation and the copy, so it is checked first: with room for 247
  // entries, 248 is refused.
  if (packet.page_count == 0 || packet.page_count > capacity) {
    region->page_count = 0;
    return 0;
  }
  region->pages = new PageEntry[packet.page_count];
  std::memcpy(region->pages, packet.pages, sizeof(PageEntry) * packet.page_count);
  return 1;
}

}  // namespace

// The 32-bit -1 is tested separately because, widened to 64 bits without sign extension, it is
// 0xFFFFFFFF and no longer equals INVALID_HANDLE_VALUE.
bool IsNoHandle(HANDLE handle) {
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  return v == 0 || handle == INVALID_HANDLE_VALUE || v == 0xFFFFFFFFu;
}

bool DriverDevice::Send(void* packet, uint32_t size) {
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(driver_, kDriverIoctl, packet, size, packet, size, &returned, nullptr);
  uint32_t slot;
  // Read after the call, when the slot may hold a handle from the reply. If nothing was written
  // there, it still has the sent 0 or 0xFFFFFFFF.
  std::memcpy(&slot, static_cast<uint8_t*>(packet) + 4, 4);
  if (slot != 0 && slot != kNoEvent) CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(slot)));
  return ok != FALSE;
}

int DriverDevice::Open(HANDLE driver, BoardInfo* board, DeviceInfo info) {
  // A refusal here leaves the handle with the caller. Past this point a failure keeps driver_ set,
  // so the caller has to call Close to give the handle back.
  if (driver_ || IsNoHandle(driver)) return 0;
  info_ = info;
  board_ = board;
  driver_ = driver;
  auto packet = NewPacket<OpenPacket>(kCmdOpen, kNoEvent);
  packet.argument = 1;
  if (!Send(&packet, sizeof packet)) return 0;
  info_.window0 = packet.windows[0].address;
  for (int i = 0; i < kWindowCount; ++i) {
    const WindowRecord& w = packet.windows[i];
    if (w.id != 0) windows_[i].Assign(driver_, w.id, w.address, w.length);
  }
  // The hooks run once the windows are assigned. The sub-devices come last, so a chip that fails
  // its setup adds none to the registry.
  if (!InitRegisters() || !ResetInterrupts() || !CreateSubDevices(board, &info_)) return 0;
  return 1;
}

void DriverDevice::Close() {
  if (!driver_) return;
  // The hooks run while the windows and the handle are still in place, because both are gone by
  // the end of this method.
  ReleaseI2cGpio();
  ResetRegisters();
  for (RegisterWindow& w : windows_) w.Clear();
  // The lists hold plain pointers, so clearing them destroys no source or sub-device.
  sources_.clear();
  video_sub_devices_.clear();
  audio_sub_devices_.clear();
  auto packet = NewPacket<OpenPacket>(kCmdClose, kNoEvent);
  packet.argument = 0;
  Send(&packet, sizeof packet);
  DvrCloseDevice(driver_);
  driver_ = nullptr;
}

uint32_t DriverDevice::MapStreamBlock(uint32_t sub_device, int* second, uint32_t argument) {
  if (!driver_) return 0;
  auto packet = NewPacket<StreamBlockPacket>(kCmdMapStreamBlock, kNoEvent);
  packet.sub_device = sub_device;
  packet.argument = argument;
  if (!Send(&packet, sizeof packet)) return 0;
  if (second) *second = int(packet.second);
  return packet.block;
}

void DriverDevice::ReleaseStreamBlock(uint32_t sub_device) {
  if (!driver_) return;
  auto packet = NewPacket<StreamBlockPacket>(kCmdReleaseStreamBlock, kNoEvent);
  packet.sub_device = sub_device;
  Send(&packet, sizeof packet);
}

// Function 0 gets video sub-devices and, if supported, audio ones; other functions get audio only.
// firstSubDevice is the registry list's size before the additions: with 3 video sub-devices
// present and 2 added, it is 3 and subDeviceCount is 2. For function 0 both fields describe only
// the video ones.
int DriverDevice::CreateSubDevices(BoardInfo* board, DeviceInfo* info) {
  Registry& r = TheRegistry();
  SubDevice prototype;
  prototype.info.device = info->index;
  prototype.info.board = info->board;
  auto make = [&](int count, int audio, std::vector<SubDevice*>& registry_list,
                  std::vector<SubDevice*>& own_list) {
    for (int i = 0; i < count; ++i) {
      SubDevice* sub = new (std::nothrow) SubDevice(prototype);
      if (!sub) return false;
      FillSubDeviceInfo(sub, i, audio);
      registry_list.push_back(sub);
      own_list.push_back(sub);
    }
    return true;
  };
  if (info->function == 0) {
    int audio = Supports(1);
    info->firstSubDevice = int32_t(r.video_sub_devices.size());
    info->subDeviceCount = Supports(0);
    if (!make(info->subDeviceCount, 0, r.video_sub_devices, video_sub_devices_)) return 0;
    if (!make(audio, 1, r.audio_sub_devices, audio_sub_devices_)) return 0;
  } else {
    info->firstSubDevice = int32_t(r.audio_sub_devices.size());
    info->subDeviceCount = Supports(1);
    if (!make(info->subDeviceCount, 1, r.audio_sub_devices, audio_sub_devices_)) return 0;
  }
  return 1;
}

int DriverDevice::WriteRegisterMasked(uint32_t window_id, uint32_t offset, uint32_t value, uint32_t mask) {
  if (!driver_) return 0;
  auto packet = NewPacket<MaskedWritePacket>(kCmdWriteRegisterMasked, kNoEvent);
  packet.window_id = window_id;
  packet.offset = offset;
  packet.value = value;
  packet.mask = mask;
  return Send(&packet, sizeof packet) ? 1 : 0;
}

int DriverDevice::InstallIrqProgram(const uint32_t words[60]) {
  if (!driver_) return 0;
  auto packet = NewPacket<IrqProgramPacket>(kCmdInstallIrqProgram, kNoEvent);
  std::memcpy(packet.words, words, sizeof packet.words);
  return Send(&packet, sizeof packet) ? 1 : 0;
}

int DriverDevice::RemoveIrqProgram(const uint32_t words[60]) {
  if (!driver_) return 0;
  auto packet = NewPacket<IrqProgramPacket>(kCmdRemoveIrqProgram, kNoEvent);
  std::memcpy(packet.words, words, sizeof packet.words);
  return Send(&packet, sizeof packet) ? 1 : 0;
}

int DriverDevice::SetStreamEvent(uint32_t sub_device, HANDLE event) {
  if (!driver_) return 0;
  auto packet = NewPacket<StreamEventPacket>(kCmdSetStreamEvent, 0);
  packet.sub_device = sub_device;
  static_assert(sizeof event == sizeof packet.event, "the event handle takes the 8 bytes at +12");
  std::memcpy(packet.event, &event, sizeof event);
  return Send(&packet, sizeof packet) ? 1 : 0;
}

// Sends a configuration packet: the data goes out in place, and a read
// copies the reply back (or zeroes the buffer when the call fails).
template <typename P>
int DriverDevice::SendConfig(P* packet, uint32_t length, void* buffer, bool read) {
  // Even for a read the buffer is copied into the packet first, so it must hold length readable
  // bytes. The callers have already bounded length by the packet's data room.
  std::memcpy(packet->data, buffer, length);
  if (!Send(packet, sizeof *packet)) {
    if (read) std::memset(buffer, 0, length);
    return 0;
  }
  if (read) std::memcpy(buffer, packet->data, length);
  return 1;
}

int DriverDevice::ConfigCommand(uint32_t command, uint32_t offset, uint32_t length, void* buffer, bool read) {
  // A refusal here returns before SendConfig, so a read buffer is left as it was, not zeroed.
  if (!driver_ || length > kConfigCapacity) return 0;
  auto packet = NewPacket<ConfigPacket>(command, 0);
  packet.offset = offset;
  packet.length = length;
  return SendConfig(&packet, length, buffer, read);
}

int DriverDevice::BoardConfigCommand(uint32_t command, uint32_t offset, uint32_t length, void* buffer, bool read) {
  // The board's location must have been obtained first, because the packet carries it along with
  // the board key.
  if (!driver_ || !board_ || !board_->location || length > kBoardConfigCapacity) return 0;
  auto packet = NewPacket<BoardConfigPacket>(command, 0);
  packet.board_key = uint32_t(board_->key);
  std::memcpy(&packet.location, board_->location, sizeof packet.location);
  packet.offset = offset;
  packet.length = length;
  return SendConfig(&packet, length, buffer, read);
}

int DriverDevice::ReadConfig(uint32_t offset, uint32_t length, void* buffer) {
  return ConfigCommand(kCmdReadConfig, offset, length, buffer, true);
}

int DriverDevice::WriteConfig(uint32_t offset, uint32_t length, const void* data) {
  return ConfigCommand(kCmdWriteConfig, offset, length, const_cast<void*>(data), false);
}

int DriverDevice::ReadBoardConfig(uint32_t offset, uint32_t length, void* buffer) {
  return BoardConfigCommand(kCmdReadBoardConfig, offset, length, buffer, true);
}

int DriverDevice::WriteBoardConfig(uint32_t offset, uint32_t length, const void* data) {
  return BoardConfigCommand(kCmdWriteBoardConfig, offset, length, const_cast<void*>(data), false);
}

int DriverDevice::QueryBoardLocation(BoardLocation* out, std::u16string* text) {
  if (!driver_ || !board_) return 0;
  auto packet = NewPacket<BoardConfigPacket>(kCmdReadBoardConfig, 0);
  packet.board_key = uint32_t(board_->key);
  // The marker in word 0 turns the read command into a location query, so unlike
  // BoardConfigCommand this needs no board_->location and can supply the first one.
  packet.location.words[0] = 0xFFFFFFFFu;
  packet.location.words[1] = 0;
  packet.location.words[2] = uint32_t(info_.id);
  packet.location.words[3] = 0;
  packet.offset = 0;
  packet.length = 4;
  if (!Send(&packet, sizeof packet)) return 0;
  if (out) *out = packet.location;
  if (text) {
    // The text is read within the packet, whether or not it is terminated.
    text->clear();
    // The bound keeps both bytes of a character inside the data: 1964 bytes give at most 982
    // characters.
    for (uint32_t i = 0; i + 1 < kBoardConfigCapacity; i += 2) {
      char16_t c;
      std::memcpy(&c, packet.data + i, 2);
      if (c == 0) break;
      text->push_back(c);
    }
  }
  return 1;
}

int DriverDevice::AllocDmaMemory(uint32_t size, DmaRegion* region) {
  if (!driver_ || !region || size == 0) return 0;
  auto packet = NewPacket<DmaPacket>(kCmdAllocDmaMemory, kNoEvent);
  packet.size = size;
  if (!Send(&packet, sizeof packet)) return 0;
  if (!TakeRegion(packet, kSmallPageCapacity, region)) return 0;
  // The clearing covers the size in the reply, which need not be the size asked for.
  std::memset(reinterpret_cast<void*>(uintptr_t(region->base)), 0, region->size);
  return 1;
}

int DriverDevice::FreeDmaMemory(DmaRegion* region) {
  if (!driver_ || !region) return 0;
  auto packet = NewPacket<DmaPacket>(kCmdFreeDmaMemory, kNoEvent);
  PutRegion(&packet, *region, kSmallPageCapacity);
  if (!Send(&packet, sizeof packet)) return 0;
  delete[] region->pages;
  *region = DmaRegion{};
  return 1;
}

int DriverDevice::LockUserMemory(DmaRegion* region) {
  if (!driver_ || !region) return 0;
  // Only whole 4 KiB units count: 0x7FBFFF is cut to 0x7FB000 and passes, 0x7FC000 is refused.
  if ((region->size & ~0xFFFu) > kMaxLockBytes) return 0;
  auto packet = NewPacket<LargeDmaPacket>(kCmdLockUserMemory, kNoEvent);
  packet.base = region->base;
  packet.size = region->size;
  packet.page_count = region->page_count;
  if (!Send(&packet, sizeof packet)) return 0;
  return TakeRegion(packet, kLargePageCapacity, region);
}

int DriverDevice::UnlockUserMemory(DmaRegion* region) {
  if (!driver_ || !region) return 0;
  auto packet = NewPacket<LargeDmaPacket>(kCmdUnlockUserMemory, kNoEvent);
  PutRegion(&packet, *region, kLargePageCapacity);
  if (!Send(&packet, sizeof packet)) return 0;
  // Only the page list goes. Base and size stay, since they describe the caller's own buffer,
  // which outlives the lock.
  delete[] region->pages;
  region->pages = nullptr;
  region->page_count = 0;
  return 1;
}

}  // namespace corvak
