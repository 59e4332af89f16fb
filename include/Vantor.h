// Vantor: the live-view client wrapper that viewer programs load. Its Jx_
// exports forward to the network client core Vantorcore (ZR_MP4_Client...)
// for device type 2 (the low 16 bits of the last argument), apply fixed
// settings before every stream start and save snapshots to files from the
// core's picture callback. The exports named for other kinds of device
// (_Card, Jx_HW_) do nothing and return their constant.
//
// All calls are __stdcall (empty on this platform). The start records carry
// text addresses and a window handle; on x86-64 those fields are pointers,
// so the records below are laid out for 64 bits (the order of the fields is
// the 32-bit order). Their values pass to the core unchanged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/export.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VANTOR_DEVICE_TYPE 2

// Read by Jx_ClientStart. The comments name the argument of
// ZR_MP4_ClientStart each value becomes.
typedef struct ClientStartInfo {
  uint8_t channel;            // 0: second argument
  uint8_t connectType;        // 1: third argument
  uint8_t reserved0[2];
  uint16_t port;              // 4: the port of ZR_MP4_ClientSetNetPort
  uint8_t reserved1[2];
  const char* serverAddress;  // 8: first argument
  const char* user;           // 16: sixth argument
  const char* password;       // 24: seventh argument
  int32_t userCheck;          // 32: fourth argument
  uint8_t reserved2[4];
  HWND showWindow;            // 40: fifth argument
} ClientStartInfo;

// Read by Jx_ClientStartEx.
typedef struct ClientStartInfoEx {
  uint8_t channel;            // 0: byte 0 of the core's start block
  uint8_t connectType;        // 1: byte 1
  uint8_t reserved0;          // 2: not read
  uint8_t clientId;           // 3: byte 2
  uint8_t reserved1[4];
  const char* serverAddress;  // 8: first text (at most 127 characters are used)
  const char* password;       // 16: second text
  const char* localAddress;   // 24: third text
  int32_t answerTimeoutMs;    // 32: the 32-bit value at offset 388 of the block
  uint8_t reserved2[4];
  HWND showWindow;            // 40: first argument of ZR_MP4_ClientStartEx
} ClientStartInfoEx;

// Read by Jx_ClientStartEx; a wire-like record without addresses.
typedef struct ClientUserInfo {
  char user[16];              // 0: NUL-terminated; at most 15 characters are used
  uint16_t port;              // 16
  uint8_t requestOverUdp;     // 18
  uint8_t holdsHeader;        // 19
} ClientUserInfo;

#ifdef __cplusplus
static_assert(sizeof(ClientStartInfo) == 48, "64-bit start record is 48 bytes");
static_assert(offsetof(ClientStartInfo, port) == 4, "port at 4");
static_assert(offsetof(ClientStartInfo, serverAddress) == 8, "first text at 8");
static_assert(offsetof(ClientStartInfo, user) == 16, "user at 16");
static_assert(offsetof(ClientStartInfo, password) == 24, "password at 24");
static_assert(offsetof(ClientStartInfo, userCheck) == 32, "fourth value at 32");
static_assert(offsetof(ClientStartInfo, showWindow) == 40, "window at 40");
static_assert(sizeof(ClientStartInfoEx) == 48, "64-bit extended start record is 48 bytes");
static_assert(offsetof(ClientStartInfoEx, clientId) == 3, "byte 3");
static_assert(offsetof(ClientStartInfoEx, serverAddress) == 8, "first text at 8");
static_assert(offsetof(ClientStartInfoEx, password) == 16, "second text at 16");
static_assert(offsetof(ClientStartInfoEx, localAddress) == 24, "third text at 24");
static_assert(offsetof(ClientStartInfoEx, answerTimeoutMs) == 32, "value at 32");
static_assert(offsetof(ClientStartInfoEx, showWindow) == 40, "window at 40");
static_assert(sizeof(ClientUserInfo) == 20, "user record is 20 bytes");
static_assert(offsetof(ClientUserInfo, port) == 16, "16-bit value at 16");
static_assert(offsetof(ClientUserInfo, requestOverUdp) == 18, "byte at 18");
#endif

// Exports that reach the core. A handle of -1 or another device type gives
// the stated result without any core call.

// 1 when ZR_MP4_ClientStartup succeeded, else 0.
DVR_API int __stdcall Jx_ClientInit(UINT message, HWND window);
// 1 when ZR_MP4_ClientCleanup returned non-zero, else 0.
DVR_API int Jx_ClientCleanup(void);
// The core's stream handle; -1 for a null record, another device type or a
// core failure. The second argument is not read.
DVR_API LONG __stdcall Jx_ClientStart(const ClientStartInfo* info, LONG unused, int deviceType);
// The stream handle; -1 for a null record, another device type or a core failure.
DVR_API LONG __stdcall Jx_ClientStartEx(const ClientStartInfoEx* info, const ClientUserInfo* user, int deviceType);
// The core's result; 0 when not served.
DVR_API BOOL __stdcall Jx_ClientStop(LONG handle, int deviceType);
// 1 connecting, 2 showing, 3 refused, 4 lost, 5 stopped, 6 no server; -1
// for any other core state and when not served.
DVR_API int __stdcall Jx_ClientGetState(LONG handle, int deviceType);
// Keeps the path and handle as the one pending snapshot (replacing any
// earlier request); the next picture of that stream is saved there. 1; 0
// when not served.
DVR_API int __stdcall Jx_ClientCapPicFile(LONG handle, const char* path, int deviceType);
DVR_API BOOL __stdcall Jx_ClientAudioStart(LONG handle, int deviceType);
DVR_API BOOL __stdcall Jx_ClientAudioStop(int deviceType);
DVR_API BOOL __stdcall Jx_ClientAudioVolumeSet(DWORD volume, int deviceType);
DVR_API BOOL __stdcall Jx_ClientStartCaptureFile(LONG handle, const char* path, int deviceType);
DVR_API BOOL __stdcall Jx_ClientStopCapture(LONG handle, int deviceType);

// Exports without effect: they only return their constant.
DVR_API int __stdcall Jx_Client_DVRLogin(long a, long b, long c, long d, long e);               // -1
DVR_API int __stdcall Jx_Client_DVRLogout(long a);                                              // 0
DVR_API int __stdcall Jx_ClientSetMR(long a, long b, long c, long d);                           // 0
DVR_API int __stdcall Jx_ClientSetBright(long a, long b, long c);                               // 0
DVR_API int __stdcall Jx_ClientSetContrast(long a, long b, long c);                             // 0
DVR_API int __stdcall Jx_ClientSetHue(long a, long b, long c);                                  // 0
DVR_API int __stdcall Jx_ClientSetSaturation(long a, long b, long c);                           // 0
DVR_API int __stdcall Jx_ClientInitDevice_Card(long a);                                         // -1
DVR_API int __stdcall Jx_ClientAudioStop_Card(long a);                                          // -1
DVR_API int __stdcall Jx_ClientRestoreSurface_Card(void);                                       // -1
DVR_API int __stdcall Jx_ClientClearSurface_Card(void);                                         // -1
DVR_API int __stdcall Jx_ClientRefreshSurface_Card(void);                                       // -1
DVR_API int __stdcall Jx_ClientReleaseDDraw_Card(void);                                         // -1
DVR_API int __stdcall Jx_ClientReleaseDevice_Card(void);                                        // -1
DVR_API int __stdcall Jx_HW_SetStreamOpenMode(long a, long b);                                  // -1
DVR_API int __stdcall Jx_ClientAudioStart_Card(long a, long b);                                 // -1
DVR_API int __stdcall Jx_ClientCapPicFile_Card(long a, long b);                                 // -1
DVR_API int __stdcall Jx_ClientInitDDraw_Card(long a, long b);                                  // -1
DVR_API int __stdcall Jx_ClientResetPara_Card(long a, long b);                                  // -1
DVR_API int __stdcall Jx_HW_ChannelOpen(long a, long b);                                        // -1
DVR_API int __stdcall Jx_HW_GetDecOutCount(void);                                               // 0
DVR_API int __stdcall Jx_HW_SetDisplayRegion(long a, long b, long c, long d);                   // -1
DVR_API int __stdcall Jx_HW_SetDecoderVideoOutput(long a, long b, long c, long d, long e, long f);  // -1
DVR_API int __stdcall Jx_HW_SetDecoderAudioOutput(long a, long b, long c);                      // -1
DVR_API int __stdcall Jx_ClientStart_Card(long a, long b, long c);                              // -1

#ifdef __cplusplus
}
#endif
