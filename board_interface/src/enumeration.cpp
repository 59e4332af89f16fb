/*
 * Finds the capture driver's interfaces, opens them one by one and turns them into the registry's
 * boards and devices. The first pass only collects: opened handles land in a tree ordered by slot,
 * bus, device and function. The second walks that tree, so registry indexes follow its order and
 * not the order of enumeration. A handle ends up with a device that closes it itself, or is closed
 * here.
 */
#include "enumeration.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "corvak/regex.h"
#include "platform/device_io.h"
#include "platform/setupapi.h"
#include "registry.h"
#include "saa713x_device.h"

namespace corvak {
namespace {

constexpr DWORD kPropertyBuffer = 200;

// The word boundary skips digits glued to a letter: "PCI bus 3, device 9, function 0" yields 3, 9
// and 0, but "bus3" yields nothing.
const Regex& NumberPattern() {
  static const Regex pattern("\\b\\d+");
  return pattern;
}
const WideRegex& WideNumberPattern() {
  static const WideRegex pattern(u"\\b\\d+");
  return pattern;
}

template <typename CharT>
int DecimalOf(std::basic_string_view<CharT> digits) {
  int64_t value = 0;
  for (CharT c : digits) {
    value = value * 10 + (c - CharT('0'));
    // Tested after each digit, while the value still fits easily into 64 bits, so a number of any
    // length ends at 0x7FFFFFFF instead of overflowing.
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return int(value);
}

// Takes the first three numbers in text order, resuming each search where the last match ended. A
// null output still uses up its number. If one is missing the result is 0, yet the outputs before
// it have already been written.
template <typename CharT, typename Pattern>
int ParseNumbers(std::basic_string_view<CharT> text, const Pattern& pattern, int* bus, int* device, int* function) {
  int* outputs[3] = {bus, device, function};
  int32_t start = 0;
  for (int* out : outputs) {
    RegexMatch m = pattern.Search(text, start);
    if (!m.Matched()) return 0;
    int value = DecimalOf(text.substr(size_t(m.Start(0)), size_t(m.End(0) - m.Start(0))));
    if (out) *out = value;
    start = m.End(0);
  }
  return 1;
}

uint32_t HexOf(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;  // leading hex digits only, as strtoul reads them
    value = value * 16 + uint32_t(d);
  }
  return value;
}

// Reads a property into a 200-byte buffer that always ends in a NUL.
bool ReadProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, std::vector<char>* out) {
  out->assign(kPropertyBuffer + 2, 0);
  DWORD type = 0, needed = 0;
  if (!SetupDiGetDeviceRegistryProperty(set, device, property, &type, reinterpret_cast<BYTE*>(out->data()),
                                        kPropertyBuffer, &needed))
    return false;
  return true;
}

struct FunctionRecord {
  DeviceInfo info{};
  HANDLE handle = nullptr;
  bool taken = false;  // a device holds the handle (or closed it)
};
using DeviceNode = std::map<int, FunctionRecord>;
using BusNode = std::map<int, DeviceNode>;
struct BoardNode {
  int chip_count = 0;
  std::map<int, BusNode> buses;
};

}  // namespace

uint32_t ParseHardwareId(std::string_view text) {
  static const Regex dev_pattern("&DEV_....");
  static const Regex ven_pattern("\\VEN_....");
  uint32_t id = 0;
  RegexMatch m = dev_pattern.Search(text);
  // The device part fills the upper half: "&DEV_7134" gives 0x71340000, which EnumerateBoards
  // shifts down again to compare.
  if (m.Matched()) id = HexOf(text.substr(size_t(m.End(0) - 4), 4)) << 16;
  m = ven_pattern.Search(text);
  if (m.Matched()) id += HexOf(text.substr(size_t(m.End(0) - 4), 4)) & 0xFFFF;
  return id;
}

int ParseLocation(std::string_view text, int* bus, int* device, int* function) {
  return ParseNumbers<char>(text, NumberPattern(), bus, device, function);
}

int ParseLocationWide(std::u16string_view text, int* bus, int* device, int* function) {
  return ParseNumbers<char16_t>(text, WideNumberPattern(), bus, device, function);
}

InterfaceResult OpenDeviceInterface(DWORD index, HANDLE* handle, DeviceInfo* info, int* slot) {
  GUID cls = DVR_CARD_INTERFACE_CLASS;
  HDEVINFO set = SetupDiGetClassDevs(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE || set == nullptr) return InterfaceResult::kNoInterface;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &cls, index, &data)) {
    SetupDiDestroyDeviceInfoList(set);
    return InterfaceResult::kNoInterface;
  }
  DWORD needed = 0;
  SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &needed, nullptr);
  std::vector<uint8_t> detail_bytes(std::max<DWORD>(needed, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA)) + 1, 0);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA*>(detail_bytes.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA);
  if (needed == 0 || !SetupDiGetDeviceInterfaceDetail(set, &data, detail, needed, nullptr, nullptr)) {
    SetupDiDestroyDeviceInfoList(set);
    return InterfaceResult::kNotOpened;
  }
  std::string path(detail->DevicePath);

  *info = DeviceInfo{};
  *slot = -1;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (SetupDiEnumDeviceInfo(set, index, &device)) {
    std::vector<char> buffer;
    // The property is a list of strings, and the conversion from char* stops at the first NUL, so
    // only the first hardware id is parsed.
    if (ReadProperty(set, &device, SPDRP_HARDWAREID, &buffer)) info->id = int32_t(ParseHardwareId(buffer.data()));
    if (ReadProperty(set, &device, SPDRP_UINUMBER, &buffer)) {
      uint32_t number;
      std::memcpy(&number, buffer.data(), 4);
      *slot = int(number);
    }
    if (ReadProperty(set, &device, SPDRP_LOCATION_INFORMATION, &buffer)) {
      int bus = 0, dev = 0, fn = 0;
      ParseLocation(buffer.data(), &bus, &dev, &fn);
      info->bus = bus;
      info->device = dev;
      info->function = fn;
    }
    // Without a slot number the bus number stands in, so such functions on one bus fall into one
    // board.
    if (*slot == -1) *slot = info->bus;
  }

  HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetupDiDestroyDeviceInfoList(set);
  if (IsNoHandle(h)) return InterfaceResult::kNotOpened;
  *handle = h;
  return InterfaceResult::kOpened;
}

int EnumerateBoards() {
  Registry& r = TheRegistry();
  std::map<int, BoardNode> tree;
  std::vector<HANDLE> duplicates;
  for (DWORD index = 0;; ++index) {
    HANDLE handle = nullptr;
    DeviceInfo info{};
    int slot = -1;
    InterfaceResult result = OpenDeviceInterface(index, &handle, &info, &slot);
    if (result == InterfaceResult::kNoInterface) break;
    if (result == InterfaceResult::kNotOpened) continue;  // the later interfaces still count
    BoardNode& board = tree[slot];
    DeviceNode& node = board.buses[info.bus][info.device];
    // The first handle for a function wins. A second interface with the same slot, bus, device and
    // function is set aside and closed after the loop.
    auto [it, inserted] = node.try_emplace(info.function);
    if (inserted) {
      it->second.info = info;
      it->second.handle = handle;
    } else {
      duplicates.push_back(handle);
    }
    if (info.function == 0) ++board.chip_count;
  }
  for (HANDLE h : duplicates) DvrCloseDevice(h);

  for (auto& [slot, node] : tree) {
    auto* board = new BoardInfo{};
    board->index = int32_t(r.boards.size());
    board->key = slot;
    board->chipCount = node.chip_count;
    // Noted before the board's devices are added; comparing the list's size with it later tells
    // whether any of them opened.
    board->firstDevice = int32_t(r.devices.size());
    r.boards.push_back(board);
    for (auto& [bus, bus_node] : node.buses) {
      for (auto& [dev, dev_node] : bus_node) {
        for (auto& [fn, record] : dev_node) {
          record.info.board = board->index;
          uint32_t device_id = uint32_t(record.info.id) >> 16;
          if (device_id != 0x7130 && device_id != 0x7134) continue;
          // Set before Open, which copies the info and passes the index on to the sub-devices.
          // Only push_back uses the number up: after a failed Open the next device gets the same
          // one.
          record.info.index = int32_t(r.devices.size());
          auto* device = new Saa713xDevice();
          if (device->Open(record.handle, board, record.info)) {
            record.taken = true;
            r.devices.push_back(device);
          } else {
            // A device that took the handle closes it itself; it is not closed again.
            if (device->IsOpen()) record.taken = true;
            // IsOpen has to be asked before this, since Close clears the handle. The destructor of
            // DriverDevice closes nothing, so Close must also come before delete.
            device->Close();
            delete device;
          }
        }
      }
    }
    if (int32_t(r.devices.size()) > board->firstDevice) {
      Saa713xDevice* first = r.devices[size_t(board->firstDevice)];
      BoardLocation location{};
      std::u16string text;
      if (first->QueryBoardLocation(&location, &text)) {
        // The record's words are the fallback; numbers found in the text replace them. The text's
        // bus number is skipped by a null output.
        int dev = int(location.words[2]), fn = int(location.words[3]);
        ParseLocationWide(text, nullptr, &dev, &fn);
        location.words[2] = uint32_t(dev);
        location.words[3] = uint32_t(fn);
        // Must be set before the configuration calls below, which are refused while the board has
        // no location.
        board->location = new BoardLocation(location);
        uint8_t bytes[2] = {};
        if (first->ReadBoardConfig(12, 2, bytes)) {
          // Both bytes are only raised to a minimum: 0x04 and 0x40 become 0x08 and 0x40.
          if (bytes[0] < 8) bytes[0] = 8;
          if (bytes[1] < 0x20) bytes[1] = 0x20;
          first->WriteBoardConfig(12, 2, bytes);
        }
      }
    }
  }

  // Closes what no device took over, such as the handles of functions skipped for their id.
  for (auto& [slot, node] : tree)
    for (auto& [bus, bus_node] : node.buses)
      for (auto& [dev, dev_node] : bus_node)
        for (auto& [fn, record] : dev_node)
          if (!record.taken) DvrCloseDevice(record.handle);
  return 1;
}

}  // namespace corvak
