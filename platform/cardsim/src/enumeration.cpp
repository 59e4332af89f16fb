// Device-interface enumeration over the configured functions: one device and
// one interface per PCI function, in the order the functions were added.

#include "enumeration.h"

#include <cstdio>
#include <cstring>

#include "platform/setupapi.h"
#include "settings_file.h"

namespace dvr::cardsim {

// Answers the SetupAPI calls from the simulator's chip list. SetupDiGetClassDevs stores a
// DeviceSet of chip ids in CardSet::sets and hands out its address as the handle; the other calls
// look that handle up until SetupDiDestroyDeviceInfoList erases it. Devices and interfaces are
// passed to the caller as chip id plus one, and later calls turn that number back into a chip,
// accepting only ids in the set. The SetupDi calls hold the card set's lock while they use this
// state, and failures leave through Fail or an invalid handle with an error code set.
std::string DevicePathOf(const Chip& c) {
  char path[160];
  // The chip id in the instance part keeps paths distinct for functions with equal PCI ids: id 2
  // gives 2b5c0002. The next byte packs device and function as PCI does, so device 4, function 1
  // becomes 21.
  std::snprintf(path, sizeof path,
                "\\\\?\\pci#ven_%04x&dev_%04x&subsys_%08x&rev_01#4&%08x&0&%02X%02X"
                "#{c23734cc-c982-4f7a-960a-dc1fb14aa57f}",
                c.vendorId, c.deviceId, c.subsystem, 0x2B5C0000u + uint32_t(c.id), (c.device << 3) | c.function,
                c.bus);
  return path;
}

// A negative bus means the board has no location of its own. The first chip in list order that
// belongs to the board then decides, and a board without chips gets 0, 0, 0.
void BoardLocationOf(CardSet& s, const Board& b, int boardIndex, int* bus, int* device, int* function) {
  if (b.bus >= 0) {
    *bus = b.bus;
    *device = b.device;
    *function = b.function;
    return;
  }
  *bus = *device = *function = 0;
  for (auto& c : s.chips)
    if (c->board == boardIndex) {
      *bus = c->bus;
      *device = c->device;
      *function = c->function;
      return;
    }
}

}  // namespace dvr::cardsim

using namespace dvr::cardsim;

namespace {

// The one interface class that has members here; any other class yields an empty set.
const GUID kClass = DVR_CARD_INTERFACE_CLASS;

bool SameGuid(const GUID* a, const GUID& b) { return a && std::memcmp(a, &b, sizeof b) == 0; }

// The handle serves only as a map key and is not dereferenced, so an unknown value gives null
// instead of a bad access. The caller must hold the lock for as long as it uses the result.
DeviceSet* SetOf(CardSet& s, HDEVINFO h) {
  auto it = s.sets.find(reinterpret_cast<uintptr_t>(h));
  return it == s.sets.end() ? nullptr : it->second.get();
}

// The hardware ids of a function, most specific first, as a multi-string.
std::string HardwareIds(const Chip& c) {
  std::string text;
  // An override lists its ids separated by newlines, which become the terminators of a
  // multi-string.
  if (c.hardwareIdOverridden) {
    text = c.hardwareIdOverride;
    for (char& ch : text)
      if (ch == '\n') ch = '\0';
  } else {
    char buf[200];
    // The %c conversions receive 0 and so write the terminators between the ids. With four-digit
    // vendor and device ids the text takes 144 characters of the buffer.
    int n = std::snprintf(buf, sizeof buf,
                          "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_01%c"
                          "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X%c"
                          "PCI\\VEN_%04X&DEV_%04X&CC_048000%c"
                          "PCI\\VEN_%04X&DEV_%04X&CC_0480",
                          c.vendorId, c.deviceId, c.subsystem, 0, c.vendorId, c.deviceId, c.subsystem, 0,
                          c.vendorId, c.deviceId, 0, c.vendorId, c.deviceId);
    // Copies by length, because a copy as a C string would end at the first embedded terminator.
    text.assign(buf, size_t(n));
  }
  // The first zero ends the last id, the second ends the list.
  text.push_back('\0');
  text.push_back('\0');
  return text;
}

// Finds the chip behind a device record, but only if this set contains it. DevInst is the id plus
// one, so a zeroed record does not match chip 0.
Chip* DeviceOf(CardSet& s, DeviceSet* set, const SP_DEVINFO_DATA* info) {
  if (!set || !info || info->cbSize != sizeof(SP_DEVINFO_DATA)) return nullptr;
  for (int id : set->chips)
    if (static_cast<DWORD>(id + 1) == info->DevInst) return s.FindChip(id);
  return nullptr;
}

BOOL Fail(DWORD code) {
  SetLastErrorCode(code);
  return FALSE;
}

}  // namespace

// Creates a set holding the ids of the functions present at this moment. A class other than kClass
// is no error: the set is empty and its enumeration ends at index 0. EnsureConfigured runs before
// the lock is taken.
HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, const char* enumerator, HWND parent, DWORD flags) {
  CardSet& s = Sim();
  EnsureConfigured(s);
  std::lock_guard<std::mutex> lock(s.mu);
  if (s.failDeviceSet || !classGuid || !(flags & DIGCF_DEVICEINTERFACE)) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER_CODE);
    return INVALID_HANDLE_VALUE;
  }
  auto set = std::make_unique<DeviceSet>();
  if (SameGuid(classGuid, kClass))
    for (auto& c : s.chips) set->chips.push_back(c->id);
  // The address must be read before the move, which leaves `set` null; the object itself stays
  // where it is, so the handle remains good.
  HDEVINFO h = set.get();
  s.sets[reinterpret_cast<uintptr_t>(h)] = std::move(set);
  ++s.counts.deviceSets;
  SetLastErrorCode(0);
  return h;
}

// Erasing the map entry frees the set. The count of open sets drops only when something was
// erased, so destroying a handle twice fails and leaves the count right.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.sets.erase(reinterpret_cast<uintptr_t>(h))) return Fail(ERROR_INVALID_HANDLE_CODE);
  --s.counts.deviceSets;
  return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, SP_DEVINFO_DATA* device, const GUID* classGuid, DWORD index,
                                 SP_DEVICE_INTERFACE_DATA* data) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  DeviceSet* set = SetOf(s, h);
  if (!set) return Fail(ERROR_INVALID_HANDLE_CODE);
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || !classGuid) return Fail(ERROR_INVALID_USER_BUFFER_CODE);
  // A foreign class and an index past the end both report the normal end of an enumeration, which
  // is what a caller's loop waits for.
  if (!SameGuid(classGuid, kClass) || index >= set->chips.size()) return Fail(ERROR_NO_MORE_ITEMS_CODE);
  data->InterfaceClassGuid = kClass;
  data->Flags = SPINT_ACTIVE;
  // Carries the function to SetupDiGetDeviceInterfaceDetail, which compares it with id + 1.
  data->Reserved = static_cast<uintptr_t>(set->chips[index] + 1);
  return TRUE;
}

// Works in two calls: the first, with no buffer and size 0, fails with "insufficient buffer" but
// delivers the size; the second, with a buffer that large, gets the path.
BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO h, SP_DEVICE_INTERFACE_DATA* data,
                                     SP_DEVICE_INTERFACE_DETAIL_DATA* detail, DWORD detailSize, DWORD* requiredSize,
                                     SP_DEVINFO_DATA* device) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  DeviceSet* set = SetOf(s, h);
  if (!set) return Fail(ERROR_INVALID_HANDLE_CODE);
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_PARAMETER_CODE);
  Chip* c = nullptr;
  for (int id : set->chips)
    if (static_cast<uintptr_t>(id + 1) == data->Reserved) c = s.FindChip(id);
  if (!c) return Fail(ERROR_INVALID_PARAMETER_CODE);
  std::string path = DevicePathOf(*c);
  // Counts from the offset of the path, not from the size of the structure, and includes the
  // terminator.
  DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA, DevicePath) + path.size() + 1);
  // Written before the size checks, so that a call that fails on them still tells the caller what
  // to allocate.
  if (requiredSize) *requiredSize = needed;
  if (!detail) {
    if (detailSize != 0) return Fail(ERROR_INVALID_USER_BUFFER_CODE);
    return Fail(ERROR_INSUFFICIENT_BUFFER_CODE);
  }
  // cbSize is the size of the fixed structure, not of the allocated buffer; that one comes in
  // detailSize.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA)) return Fail(ERROR_INVALID_USER_BUFFER_CODE);
  if (detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER_CODE);
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  // The path is already in place here, so a wrong cbSize in `device` fails the call with `detail`
  // filled.
  if (device) {
    if (device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER_CODE);
    device->DevInst = static_cast<DWORD>(c->id + 1);
    std::memset(&device->ClassGuid, 0, sizeof device->ClassGuid);
    device->Reserved = 0;
  }
  return TRUE;
}

// Lists the same functions in the same order as the interface enumeration. The DevInst written
// here is what DeviceOf expects back.
BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, SP_DEVINFO_DATA* device) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  DeviceSet* set = SetOf(s, h);
  if (!set) return Fail(ERROR_INVALID_HANDLE_CODE);
  if (!device || device->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER_CODE);
  if (index >= set->chips.size()) return Fail(ERROR_NO_MORE_ITEMS_CODE);
  std::memset(&device->ClassGuid, 0, sizeof device->ClassGuid);
  device->DevInst = static_cast<DWORD>(set->chips[index] + 1);
  device->Reserved = 0;
  return TRUE;
}

// Builds the value as raw bytes first, so that one size check and one copy serve text,
// multi-strings and numbers alike.
BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO h, SP_DEVINFO_DATA* device, DWORD property, DWORD* regType,
                                      BYTE* buffer, DWORD size, DWORD* requiredSize) {
  CardSet& s = Sim();
  std::lock_guard<std::mutex> lock(s.mu);
  DeviceSet* set = SetOf(s, h);
  if (!set) return Fail(ERROR_INVALID_HANDLE_CODE);
  Chip* c = DeviceOf(s, set, device);
  if (!c) return Fail(ERROR_INVALID_PARAMETER_CODE);
  std::string value;
  DWORD type;
  switch (property) {
    case SPDRP_HARDWAREID:
      value = HardwareIds(*c);
      type = REG_MULTI_SZ;
      break;
    case SPDRP_UINUMBER: {
      const Board& b = s.boards[c->board];
      // A negative slot means the board has no slot number, and the property is reported as
      // missing.
      if (b.slot < 0) return Fail(ERROR_INVALID_DATA_CODE);
      DWORD slot = static_cast<DWORD>(b.slot);
      value.assign(reinterpret_cast<const char*>(&slot), 4);
      type = REG_DWORD;
      break;
    }
    case SPDRP_LOCATION_INFORMATION: {
      char text[64];
      std::snprintf(text, sizeof text, "PCI bus %d, device %d, function %d", c->bus, c->device, c->function);
      // The extra byte takes the terminator along, so it counts in the reported size.
      value.assign(text, std::strlen(text) + 1);
      type = REG_SZ;
      break;
    }
    default:
      return Fail(ERROR_INVALID_DATA_CODE);
  }
  // Type and size go out before the buffer is checked, so a call with a null buffer can ask for
  // them.
  if (regType) *regType = type;
  if (requiredSize) *requiredSize = static_cast<DWORD>(value.size());
  if (!buffer || size < value.size()) return Fail(ERROR_INSUFFICIENT_BUFFER_CODE);
  std::memcpy(buffer, value.data(), value.size());
  SetLastErrorCode(0);
  return TRUE;
}
