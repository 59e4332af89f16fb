// The capture cards' kernel driver as the board library reaches it: the
// device file opened on a device-interface path, and one device-control call
// that carries the driver's command packets.
//
// Device handles are not kernel objects. They have a form of their own
// (DvrIsDeviceHandle tells them apart) and are closed with DvrCloseDevice,
// never with CloseHandle from platform/kernel.h, which would take them for a
// kernel object. Closing a device handle closes the function as driver
// command 1 does, forgets its stream events and stops its DMA; DMA regions it
// still holds stay counted (DvrCardSimGetCounts) so that leaks show.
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

#ifdef __cplusplus
}
#endif
