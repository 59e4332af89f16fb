// Corvak: the capture-board SDK over the SAA7130/SAA7134 capture cards'
// kernel driver. A caller initialises it (ZrInitSDK), walks the boards,
// devices, sub-devices and channels it found, and drives capture, registers,
// PCI configuration, I2C and GPIO through the Zr exports below.
//
// All calls are __stdcall (empty on this platform). Handles are the
// library's object pointers, pointer-sized; they stay valid until
// ZrUninitSDK. Every export sets the last error (ZrGetLastError) as its
// description says; no exception ever leaves an export (it reports -3).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/export.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ZR_HANDLE;

// Last-error codes.
enum {
  ZR_OK = 0,
  ZR_ERR_REFUSED = -1,        // a driver call or I2C transfer failed, a change was refused
  ZR_ERR_ARGUMENT = -2,       // null handle or pointer, index or value out of range
  ZR_ERR_EXCEPTION = -3,      // an exception was caught inside the export
  ZR_ERR_UNSUPPORTED = -4,    // not supported in this state or by this object
  ZR_ERR_NOTHING = -5,        // no devices, no sub-devices, no video parameters, no SAA7134
  ZR_ERR_START = -6,          // the channel refused to start video capture
  ZR_ERR_THREAD_OBJECT = -7,  // a worker thread object was not created
  ZR_ERR_THREAD_START = -8,   // a worker thread failed to start, or none of a kind is left
  ZR_ERR_SOURCES = -9,        // a device failed to create its capture sources
  ZR_ERR_I2C_LOCK = -10,      // ZrI2CLock timed out
};

// Records copied out by the detail exports (little-endian, 32-bit words).
typedef struct BoardInfo {
  int32_t index;          // 0: position in the board list
  int32_t key;            // 4: slot number of the board's functions
  int32_t chipCount;      // 8: interfaces found on the board with PCI function 0
  int32_t firstDevice;    // 12: index of the board's first device in the device list
  const void* location;   // 16: the 16-byte board location record, or null
  int32_t reserved[2];    // 24: zero
} BoardInfo;

typedef struct DeviceInfo {
  int32_t index;            // 0: position in the device list
  int32_t board;            // 4: board index
  int32_t bus;              // 8: PCI bus
  int32_t id;               // 12: device id (high 16 bits), vendor id (low 16 bits)
  int32_t device;           // 16: PCI device
  int32_t function;         // 20: PCI function
  int32_t subDeviceCount;   // 24: video sub-devices of this device (audio for functions other than 0)
  int32_t firstSubDevice;   // 28: index of the first of them in its sub-device list
  uint32_t window0;         // 32: address of register window 0
  int32_t reserved[3];      // 36: zero
} DeviceInfo;

typedef struct SubDeviceInfo {
  int32_t device;         // 0: device index
  int32_t board;          // 4: board index
  int32_t saa7134;        // 8: 1 when the chip is an SAA7134
  int32_t enabledInputs;  // 12: enabled-input count
  int32_t channelCount;   // 16: channels built on it
  int32_t firstChannel;   // 20: index of its first channel in the channel list
  int32_t field2;         // 24: field-2 flag
  int32_t inputMask;      // 28: selected-input mask
  int32_t inputCount;     // 32: number of inputs
  int32_t reserved[3];    // 36: zero
} SubDeviceInfo;

typedef struct ChannelInfo {
  int32_t board;          // 0: board index of the channel's device
  int32_t device;         // 4: device index
  int32_t subDevice;      // 8: index of the device's first video sub-device
  int32_t frameRate;      // 12: main stream frame rate
  int32_t audio;          // 16: 1 when the channel can capture audio
  int32_t reserved[4];    // 20: zero
} ChannelInfo;

#ifdef __cplusplus
static_assert(sizeof(BoardInfo) == 32, "BoardInfo is 32 bytes");
static_assert(offsetof(BoardInfo, key) == 4 && offsetof(BoardInfo, chipCount) == 8, "BoardInfo words");
static_assert(offsetof(BoardInfo, firstDevice) == 12 && offsetof(BoardInfo, location) == 16, "BoardInfo words");
static_assert(sizeof(DeviceInfo) == 48, "DeviceInfo is 48 bytes");
static_assert(offsetof(DeviceInfo, bus) == 8 && offsetof(DeviceInfo, id) == 12, "DeviceInfo words");
static_assert(offsetof(DeviceInfo, device) == 16 && offsetof(DeviceInfo, function) == 20, "DeviceInfo words");
static_assert(offsetof(DeviceInfo, subDeviceCount) == 24 && offsetof(DeviceInfo, firstSubDevice) == 28,
              "DeviceInfo words");
static_assert(offsetof(DeviceInfo, window0) == 32, "DeviceInfo window address at 32");
static_assert(sizeof(SubDeviceInfo) == 48, "SubDeviceInfo is 48 bytes");
static_assert(offsetof(SubDeviceInfo, saa7134) == 8 && offsetof(SubDeviceInfo, channelCount) == 16,
              "SubDeviceInfo words");
static_assert(offsetof(SubDeviceInfo, field2) == 24 && offsetof(SubDeviceInfo, inputMask) == 28 &&
                  offsetof(SubDeviceInfo, inputCount) == 32,
              "SubDeviceInfo words");
static_assert(sizeof(ChannelInfo) == 36, "ChannelInfo is 36 bytes");
static_assert(offsetof(ChannelInfo, frameRate) == 12 && offsetof(ChannelInfo, audio) == 16, "ChannelInfo words");
#endif

// Stream callbacks; the data pointer is valid only during the call.
typedef int(__stdcall* ZrVideoStreamCallback)(int channelId, void* data, int width, int height, int stream,
                                               void* user, DWORD timeLow, DWORD timeHigh);
typedef int(__stdcall* ZrAudioStreamCallback)(int channelId, void* data, int length, void* user, DWORD timeLow,
                                               DWORD timeHigh);

// Library and registry.
DVR_API int __stdcall ZrInitSDK(void);
DVR_API void __stdcall ZrUninitSDK(void);
DVR_API int __stdcall ZrGetLastError(void);
DVR_API int __stdcall ZrGetBoardCount(void);
DVR_API ZR_HANDLE __stdcall ZrGetBoardHandle(int index);
DVR_API int __stdcall ZrGetBoardDetail(ZR_HANDLE board, BoardInfo* out);
DVR_API int __stdcall ZrGetDeviceCount(void);
DVR_API ZR_HANDLE __stdcall ZrGetDeviceHandle(int index);
DVR_API int __stdcall ZrGetDeviceDetail(ZR_HANDLE device, DeviceInfo* out);
DVR_API ZR_HANDLE __stdcall ZrGetDeviceAudioHandle(int index);
DVR_API int __stdcall ZrGetSubDeviceCount(void);
DVR_API ZR_HANDLE __stdcall ZrGetSubDeviceHandle(int index);
DVR_API int __stdcall ZrGetSubDeviceDetail(ZR_HANDLE subDevice, SubDeviceInfo* out);
DVR_API int __stdcall ZrGetChannelCount(void);
DVR_API int __stdcall ZrChangeChannelId(int index, int id);
DVR_API int __stdcall ZrGetChannelDetail(ZR_HANDLE channel, ChannelInfo* out);
DVR_API ZR_HANDLE __stdcall ZrChannelOpen(int index);
DVR_API void __stdcall ZrChannelClose(ZR_HANDLE channel);

// Sub-device set-up and capture.
DVR_API int __stdcall ZrEnableVideoInput(ZR_HANDLE subDevice, int input, int enable);
DVR_API int __stdcall ZrEnableVideoField2(ZR_HANDLE subDevice, int enable);
DVR_API int __stdcall ZrStartVideoField2(ZR_HANDLE channel);
DVR_API int __stdcall ZrStopVideoField2(ZR_HANDLE channel);
DVR_API int __stdcall ZrStartVideoCapture(ZR_HANDLE channel);
DVR_API int __stdcall ZrStopVideoCapture(ZR_HANDLE channel);
DVR_API int __stdcall ZrStartAudioCapture(ZR_HANDLE channel);
DVR_API int __stdcall ZrStopAudioCapture(ZR_HANDLE channel);
// Video parameters by id (brightness 0 to luma aperture 4, 0x1000 signal,
// 0x1001 buffer type, 0x1003 field scheduling, 0x2000 standard, 0x2001
// format, 0x2002 rate, 0x2003/0x2004 size, 0x2005 field, 0x2008/0x2009
// window starts, 0x3000 to 0x3003 the field-2 stream). A size or format
// whose frames would not fit the stream's buffer, a size of 0 or less and a
// format the chip cannot capture are refused with -2.
DVR_API int __stdcall ZrSetVideoPara(ZR_HANDLE channel, int id, int value);
DVR_API int __stdcall ZrGetVideoPara(ZR_HANDLE channel, int id, int* value);
// Audio block length (id 0x1000); once the audio blocks exist, no longer
// than they are.
DVR_API int __stdcall ZrSetAudioPara(ZR_HANDLE channel, int id, int value);
DVR_API int __stdcall ZrGetAudioPara(ZR_HANDLE channel, int id, int* value);
DVR_API int __stdcall ZrRegisterVideoStreamCallback(ZrVideoStreamCallback callback, void* user);
DVR_API int __stdcall ZrRegisterAudioStreamCallback(ZrAudioStreamCallback callback, void* user);

// Registers (through the device's register window 0).
DVR_API int __stdcall ZrGetDeviceRegBYTE(ZR_HANDLE device, int offset, BYTE* value);
DVR_API int __stdcall ZrGetDeviceRegWORD(ZR_HANDLE device, int offset, WORD* value);
DVR_API int __stdcall ZrGetDeviceRegDWORD(ZR_HANDLE device, int offset, DWORD* value);
DVR_API int __stdcall ZrSetDeviceRegBYTE(ZR_HANDLE device, int offset, int value);
DVR_API int __stdcall ZrSetDeviceRegWORD(ZR_HANDLE device, int offset, int value);
DVR_API int __stdcall ZrSetDeviceRegDWORD(ZR_HANDLE device, int offset, int value);

// PCI configuration: the function's own (at most 1980 bytes a call) and, by a
// sub-device, the board's (at most 1964 bytes a call).
DVR_API int __stdcall ZrGetDevicePciConfigSpace(ZR_HANDLE device, int offset, int length, BYTE* buffer);
DVR_API int __stdcall ZrSetDevicePciConfigSpace(ZR_HANDLE device, int offset, int length, const BYTE* data);
DVR_API int __stdcall ZrGetDevicePciConfigSpaceEx(ZR_HANDLE subDevice, int offset, int length, BYTE* buffer);
DVR_API int __stdcall ZrSetDevicePciConfigSpaceEx(ZR_HANDLE subDevice, int offset, int length, const BYTE* data);

// I2C master (bit-banged on GPIO lines 25 and 26).
DVR_API ZR_HANDLE __stdcall ZrI2COpen(ZR_HANDLE device);
DVR_API void __stdcall ZrI2CClose(ZR_HANDLE handle);
DVR_API int __stdcall ZrI2CWrite(ZR_HANDLE i2c, int length, const BYTE* data);
DVR_API int __stdcall ZrI2CWriteNoStop(ZR_HANDLE i2c, int length, const BYTE* data);
DVR_API int __stdcall ZrI2CRead(ZR_HANDLE i2c, int writeLength, const BYTE* writeData, int readLength,
                                BYTE* readBuffer);
DVR_API int __stdcall ZrI2CLock(ZR_HANDLE i2c, int timeoutMs);
DVR_API void __stdcall ZrI2CUnlock(ZR_HANDLE i2c);
DVR_API int __stdcall ZrI2CSetSpeed(ZR_HANDLE i2c, int hz);

// GPIO port (the same object the I2C master drives).
DVR_API ZR_HANDLE __stdcall ZrGPIOOpen(ZR_HANDLE device);
DVR_API void __stdcall ZrGPIOClose(ZR_HANDLE handle);
DVR_API int __stdcall ZrGPIOEnableOutput(ZR_HANDLE gpio, int shift, int count, int output);
DVR_API int __stdcall ZrGPIOSetBits(ZR_HANDLE gpio, int shift, int count, const int* value);
DVR_API int __stdcall ZrGPIOGetBits(ZR_HANDLE gpio, int shift, int count, int* value);

#ifdef __cplusplus
}
#endif
