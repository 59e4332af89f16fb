// The capture cards' kernel driver as the board library reaches it: the
// device file opened on a device-interface path, and one device-control call
// that carries the driver's command packets.
//
// Device handles are not kernel objects. They have a form of their own
// (DvrIsDeviceHandle tells them apart) and are closed with DvrCloseDevice,
// never with CloseHandle or any other call of platform/kernel.h, which would
// take them for a kernel object. Closing a device handle closes the function
// as driver command 1 does, forgets its stream events and stops its DMA; DMA
// regions it still holds stay counted (DvrCardSimGetCounts) so that leaks
// show.
//
// What this driver answers beyond the fields the board library reads:
// - the event slot at +4 comes back as it was sent (the driver hands out no
//   event handles for the caller to close);
// - command 8 takes the event handle as the eight bytes at +12, handles being
//   pointer-sized on this platform; it is a platform/kernel.h event, set
//   with SetEvent after every interrupt of that part, and must stay open
//   until the driver forgets it: command 8 with 0, command 3 of that part,
//   command 1 or closing the device;
// - command 2 gives the status block's length (4096) as its second value;
// - page entries (commands 512 and 514) are two words: the page's bus
//   address (the first page's carries the buffer's offset within it) and the
//   bytes of the buffer in that page; bus addresses are never memory
//   addresses, and locked memory gets scattered, descending bus pages;
// - command 264 with 0xFFFFFFFF at +12 is the location query and returns the
//   record {bus, board key, device, function}; any other value there is
//   taken for that record and reads the board's configuration;
// - a function is opened (command 0) by one handle at a time, and every
//   command but those of PCI configuration and DMA memory needs the handle
//   that opened it.
#pragma once

#include "platform/cardsim_api.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef FILE_SHARE_READ
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#endif
#ifndef OPEN_EXISTING
#define OPEN_EXISTING 3u
#endif
#ifndef FILE_ATTRIBUTE_NORMAL
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#endif

// The one control code of the capture driver: device type 0x22, function
// 0x888, buffered transfer, any access.
#define DVR_CARD_IOCTL 0x222220u
// Command packets: 2000 bytes, 8192 for locking and unlocking caller memory.
#define DVR_CARD_PACKET 2000u
#define DVR_CARD_LARGE_PACKET 8192u

// Opens the device-interface path that SetupDiGetDeviceInterfaceDetail gave.
// Only OPEN_EXISTING is accepted. INVALID_HANDLE_VALUE on failure
// (DvrSetupLastError holds the reason).
DVR_CARDSIM_API HANDLE CreateFile(const char* path, DWORD access, DWORD shareMode, void* security,
                                  DWORD disposition, DWORD flags, HANDLE templateFile);

// One synchronous driver command. in and out may be the same buffer (the
// board library's use) or two buffers of the same size. FALSE when the handle
// is not a device handle, the code or the sizes are wrong, the command is
// unknown or the command itself fails; a failed command leaves the packet as
// it was.
DVR_CARDSIM_API BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                                     DWORD* returned, void* overlapped);

// Closes a handle from CreateFile. FALSE for anything else.
DVR_CARDSIM_API BOOL DvrCloseDevice(HANDLE device);

// TRUE when the value has the form of a device handle (open or not).
DVR_CARDSIM_API BOOL DvrIsDeviceHandle(HANDLE value);

// Register windows are plain memory that the chip samples at every field and
// interrupt. A write to the GPIO registers (0x1B0 to 0x1B7) has to be seen at
// once, as the chip's bus cycle sees it: the rescan bit latches the input
// lines and the I2C bus follows every line change. So whoever writes
// registers through a mapped window calls this after each write, of any
// register (it also feeds the simulator's register write log). Addresses
// outside every window are ignored; reads need no call.
DVR_CARDSIM_API void DvrRegisterWindowWritten(volatile void* address, DWORD width);

#ifdef __cplusplus
}
#endif
