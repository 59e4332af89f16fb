// Device handles of the simulated driver: CreateFile on an interface path,
// DeviceIoControl with the one control code, and closing.

#include <strings.h>

#include <cstring>
#include <vector>

#include "card_set.h"
#include "driver_commands.h"
#include "enumeration.h"
#include "platform/device_io.h"
#include "settings_file.h"

using namespace dvr::cardsim;

namespace {

// Device handles carry this tag in their top 16 bits: never a valid pointer
// (not canonical on x86-64), so they cannot be taken for a kernel object.
constexpr uint64_t kTag = 0xDC5D000000000000ull;
constexpr uint64_t kTagMask = 0xFFFF000000000000ull;

HANDLE MakeHandle(uint64_t id) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(kTag | id)); }

uint64_t HandleId(HANDLE h) {
  uint64_t v = reinterpret_cast<uintptr_t>(h);
  return (v & kTagMask) == kTag ? (v & ~kTagMask) : 0;
}

}  // namespace

HANDLE CreateFile(const char* path, DWORD access, DWORD shareMode, void* security, DWORD disposition, DWORD flags,
                  HANDLE templateFile) {
  CardSet& s = Sim();
  EnsureConfigured(s);
  std::lock_guard<std::mutex> lock(s.mu);
  if (!path || disposition != OPEN_EXISTING) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER_CODE);
    return INVALID_HANDLE_VALUE;
  }
  for (auto& c : s.chips) {
    if (strcasecmp(DevicePathOf(*c).c_str(), path) != 0) continue;
    if (c->failCreateFile) {
      SetLastErrorCode(ERROR_GEN_FAILURE_CODE);
      return INVALID_HANDLE_VALUE;
    }
    uint64_t id = s.nextHandle++;
    s.handles[id].chip = c->id;
    ++s.counts.deviceHandles;
    SetLastErrorCode(0);
    return MakeHandle(id);
  }
  SetLastErrorCode(ERROR_FILE_NOT_FOUND_CODE);
  return INVALID_HANDLE_VALUE;
}

BOOL DvrIsDeviceHandle(HANDLE value) { return HandleId(value) != 0 ? TRUE : FALSE; }

BOOL DvrCloseDevice(HANDLE device) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  uint64_t id = HandleId(device);
  auto it = s.handles.find(id);
  if (!id || it == s.handles.end()) {
    SetLastErrorCode(ERROR_INVALID_HANDLE_CODE);
    return FALSE;
  }
  if (Chip* c = s.FindChip(it->second.chip); c && c->openedBy == id) CloseFunction(s, *c);
  // Regions the handle still holds stay counted, but no chip may reach them
  // any more: the caller may free the memory at any time now.
  for (auto& [base, r] : s.regions) {
    if (r.owner != id) continue;
    r.owner = 0;
    for (uint32_t page : r.busPages) s.bus.Unmap(page);
    r.busPages.clear();
  }
  s.handles.erase(it);
  --s.counts.deviceHandles;
  return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                     void* overlapped) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  if (returned) *returned = 0;
  uint64_t id = HandleId(device);
  auto it = s.handles.find(id);
  if (!id || it == s.handles.end()) {
    SetLastErrorCode(ERROR_INVALID_HANDLE_CODE);
    return FALSE;
  }
  ++s.counts.commands;
  auto fail = [&](uint32_t error) {
    ++s.counts.failedCommands;
    SetLastErrorCode(error);
    return FALSE;
  };
  if (code != DVR_CARD_IOCTL) return fail(ERROR_INVALID_FUNCTION_CODE);
  if (!in || !out || inSize != outSize || (inSize != DVR_CARD_PACKET && inSize != DVR_CARD_LARGE_PACKET))
    return fail(ERROR_INVALID_PARAMETER_CODE);
  Chip* c = s.FindChip(it->second.chip);
  if (!c) return fail(ERROR_GEN_FAILURE_CODE);
  // Work on a copy so that a failing command leaves the caller's packet as
  // it was.
  std::vector<uint8_t> packet(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + inSize);
  uint32_t command;
  std::memcpy(&command, packet.data(), 4);
  bool known = true;
  bool ok;
  bool injected = c->failAllCommands;
  for (uint32_t f : c->failCommands) injected |= f == command;
  if (injected) {
    ok = false;
  } else {
    ok = RunCommand(s, *c, id, packet.data(), inSize, &known);
  }
  if (!known) {
    ++s.counts.unknownCommands;
    return fail(ERROR_INVALID_FUNCTION_CODE);
  }
  if (!ok) return fail(ERROR_GEN_FAILURE_CODE);
  std::memcpy(out, packet.data(), inSize);
  if (returned) *returned = inSize;
  SetLastErrorCode(0);
  return TRUE;
}
