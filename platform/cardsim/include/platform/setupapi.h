// Device-interface enumeration and device registry properties, as the board
// library finds the capture chips: the set of present devices exposing an
// interface class, the interfaces and their device paths, and three registry
// properties of each device, formatted as the Windows interface formats them.
#pragma once

#include "platform/cardsim_api.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif


// Interface class of the capture cards' driver:
// {C23734CC-C982-4F7A-960A-DC1FB14AA57F}.
#define DVR_CARD_INTERFACE_CLASS \
  { 0xC23734CCu, 0xC982u, 0x4F7Au, { 0x96, 0x0A, 0xDC, 0x1F, 0xB1, 0x4A, 0xA5, 0x7F } }

typedef void* HDEVINFO;

typedef struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DATA)
  GUID InterfaceClassGuid;
  DWORD Flags;
  uintptr_t Reserved;
} SP_DEVICE_INTERFACE_DATA;

typedef struct SP_DEVINFO_DATA {
  DWORD cbSize;  // sizeof(SP_DEVINFO_DATA)
  GUID ClassGuid;
  DWORD DevInst;
  uintptr_t Reserved;
} SP_DEVINFO_DATA;

typedef struct SP_DEVICE_INTERFACE_DETAIL_DATA {
  DWORD cbSize;  // sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA), not the whole record
  char DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA;

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPINT_ACTIVE 0x00000001u

// Registry properties read by the board library.
#define SPDRP_HARDWAREID 0x00000001u           // REG_MULTI_SZ "PCI\VEN_1131&DEV_7134&SUBSYS_...&REV_01", ...
#define SPDRP_LOCATION_INFORMATION 0x0000000Du  // REG_SZ "PCI bus 2, device 5, function 0"
#define SPDRP_UINUMBER 0x00000010u              // REG_DWORD slot number

#ifndef REG_SZ
#define REG_SZ 1u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#endif

// Error codes left in DvrSetupLastError (the thread's last error).
#define ERROR_SUCCESS_CODE 0u
#define ERROR_FILE_NOT_FOUND_CODE 2u
#define ERROR_INVALID_HANDLE_CODE 6u
#define ERROR_GEN_FAILURE_CODE 31u
#define ERROR_INVALID_PARAMETER_CODE 87u
#define ERROR_INSUFFICIENT_BUFFER_CODE 122u
#define ERROR_INVALID_FUNCTION_CODE 1u
#define ERROR_NO_MORE_ITEMS_CODE 259u
#define ERROR_INVALID_DATA_CODE 13u
#define ERROR_INVALID_USER_BUFFER_CODE 1784u

// The set of present devices exposing interface class `classGuid` (flags
// DIGCF_PRESENT | DIGCF_DEVICEINTERFACE). Another class gives an empty set.
// INVALID_HANDLE_VALUE when no set can be had. Free with
// SetupDiDestroyDeviceInfoList.
DVR_CARDSIM_API HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, const char* enumerator, HWND parent, DWORD flags);
DVR_CARDSIM_API BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// The index-th interface of the set; FALSE (ERROR_NO_MORE_ITEMS) past the end.
DVR_CARDSIM_API BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* classGuid,
                                                 DWORD index, SP_DEVICE_INTERFACE_DATA* data);

// The interface's device path. Called first with no record and size 0: FALSE
// with ERROR_INSUFFICIENT_BUFFER and the size needed in *requiredSize; then
// with a record of that size whose cbSize is sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA).
DVR_CARDSIM_API BOOL SetupDiGetDeviceInterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                                     SP_DEVICE_INTERFACE_DETAIL_DATA* detail, DWORD detailSize,
                                                     DWORD* requiredSize, SP_DEVINFO_DATA* device);

// The index-th device of the set (one device per interface, in the same order).
DVR_CARDSIM_API BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device);

// A registry property of a device. A buffer too small gives FALSE with
// ERROR_INSUFFICIENT_BUFFER and the size needed; a property the device does
// not have gives FALSE with ERROR_INVALID_DATA.
DVR_CARDSIM_API BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property,
                                                      DWORD* regType, BYTE* buffer, DWORD size, DWORD* requiredSize);

// The calling thread's last error of the calls above and of CreateFile and
// DeviceIoControl.
DVR_CARDSIM_API DWORD DvrSetupLastError(void);

#ifdef __cplusplus
}
#endif
