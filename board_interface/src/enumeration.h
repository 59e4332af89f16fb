// Board enumeration: every interface of the capture driver's class is
// opened, identified (hardware id, slot, location) and grouped into boards by
// slot; SAA7130 and SAA7134 functions become opened devices.
#pragma once

#include <string_view>

#include "Corvak.h"

namespace corvak {

// The result of opening one interface.
enum class InterfaceResult { kOpened, kNoInterface, kNotOpened };

// Opens the index-th present interface of the class. kOpened fills *handle,
// info's id word, bus, device and function numbers and *slot; kNotOpened
// means the interface exists but its device could not be opened.
InterfaceResult OpenDeviceInterface(DWORD index, HANDLE* handle, DeviceInfo* info, int* slot);

// Bus, device and function numbers of a location text; 1 when all three
// were found. Any output may be null.
int ParseLocation(std::string_view text, int* bus, int* device, int* function);
int ParseLocationWide(std::u16string_view text, int* bus, int* device, int* function);
// The id word halves of a hardware id text (0 for a part that is missing).
uint32_t ParseHardwareId(std::string_view text);

// Fills the registry's board and device lists; 1.
int EnumerateBoards();

}  // namespace corvak
