// Ravelo: the file and stream player of the playback client. Sixteen ports
// (0 to 15) decode record files (AVI, video "Z264" = MPEG-4 part 2 or
// "WMV3", 8 kHz 8-bit mono PCM) or a growing AVI fed as a stream, and show
// their pictures in a window (through the window's frame sink) after the
// port's draw callback has drawn over them.
//
// Every call may come from any thread, also from inside one of Ravelo's own
// callbacks. Results: non-zero is ok. Callbacks come on Ravelo's threads.
#pragma once

#include "platform/gdi.h"
#include "platform/types.h"

#if defined(RAVELO_BUILDING)
#define RAVELO_API extern "C" __attribute__((visibility("default")))
#elif defined(__cplusplus)
#define RAVELO_API extern "C"
#else
#define RAVELO_API
#endif

#define RAVELO_MAX_PORTS 16

// Called once the port's frame index is ready (total frames known).
typedef void(CALLBACK* RaveloFileRefCallBack)(LONG port, void* user);
// Called for every picture shown, with a device context over the picture.
typedef void(CALLBACK* RaveloDrawCallBack)(LONG port, HDC dc, void* user);
// Called when the stream input buffer holds fewer bytes than the threshold;
// once per arming (Jx_PlayM4_ResetSourceBufFlag re-arms).
typedef void(CALLBACK* RaveloSourceBufCallBack)(LONG port, DWORD remain, void* user, void* reserved);

RAVELO_API BOOL __stdcall Jx_PlayM4_Init(void);
RAVELO_API BOOL __stdcall Jx_PlayM4_Free(void);

RAVELO_API BOOL __stdcall Jx_PlayM4_SetFileEndMsg(LONG port, HWND window, UINT message);
RAVELO_API BOOL __stdcall Jx_PlayM4_SetFileRefCallBack(LONG port, RaveloFileRefCallBack callback, void* user,
                                                     const char* path);
RAVELO_API BOOL __stdcall Jx_PlayM4_OpenFile(LONG port, const char* path);
RAVELO_API BOOL __stdcall Jx_PlayM4_CloseFile(LONG port);

RAVELO_API BOOL __stdcall Jx_PlayM4_Play(LONG port, HWND window);
RAVELO_API BOOL __stdcall Jx_PlayM4_Stop(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_RefreshPlay(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_Pause(LONG port, DWORD pause);
// One step doubles (halves) the speed, from 1/16x up to 16x.
RAVELO_API BOOL __stdcall Jx_PlayM4_Fast(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_Slow(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_OneByOne(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_OneByOneBack(LONG port);

// 0 until the frame index is ready.
RAVELO_API DWORD __stdcall Jx_PlayM4_GetFileTotalFrames(LONG port);
RAVELO_API DWORD __stdcall Jx_PlayM4_GetCurrentFrameNum(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_SetCurrentFrameNum(LONG port, DWORD frame);
// Seconds.
RAVELO_API DWORD __stdcall Jx_PlayM4_GetFileTime(LONG port);
RAVELO_API DWORD __stdcall Jx_PlayM4_GetPlayedTime(LONG port);

// One port is audible at a time.
RAVELO_API BOOL __stdcall Jx_PlayM4_PlaySound(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_StopSound(void);

// The current picture as a 24-bit BMP file.
RAVELO_API BOOL __stdcall Jx_PlayM4_CapPicFile(LONG port, const char* path);
RAVELO_API BOOL __stdcall Jx_PlayM4_GetPictureSize(LONG port, LONG* width, LONG* height);
// 0 fastest, 4, 6 best.
RAVELO_API BOOL __stdcall Jx_PlayM4_SetPicQuality(LONG port, int quality);
// 2 drops B-frames, 0 decodes them.
RAVELO_API BOOL __stdcall Jx_PlayM4_ThrowBFrameNum(LONG port, DWORD count);
// Values 0 to 128, 64 neutral; region 0 is the whole picture.
RAVELO_API BOOL __stdcall Jx_PlayM4_SetColor(LONG port, DWORD region, int brightness, int contrast, int saturation,
                                           int hue);
RAVELO_API BOOL __stdcall Jx_PlayM4_GetColor(LONG port, DWORD region, int* brightness, int* contrast,
                                           int* saturation, int* hue);
// Processor load of the whole system in percent.
RAVELO_API int __stdcall Jx_PlayM4_GetCPUUsage(void);
RAVELO_API BOOL __stdcall Jx_PlayM4_RigisterDrawFun(LONG port, RaveloDrawCallBack callback, void* user);

// Stream mode. The head is the first bytes of the file; its length comes
// from the file's first 4 bytes (0: not a format Ravelo plays).
RAVELO_API DWORD __stdcall Jx_PlayM4_GetFileHeadLength(LONG port, const BYTE* first4);
RAVELO_API BOOL __stdcall Jx_PlayM4_SetSourceBufCallBack(LONG port, DWORD threshold, RaveloSourceBufCallBack callback,
                                                       void* user, void* reserved);
RAVELO_API BOOL __stdcall Jx_PlayM4_ResetSourceBufFlag(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_SetStreamOpenMode(LONG port, DWORD mode);
RAVELO_API BOOL __stdcall Jx_PlayM4_OpenStream(LONG port, const BYTE* head, DWORD length);
// 0 when the input buffer has no room for the whole block: offer it again.
RAVELO_API BOOL __stdcall Jx_PlayM4_InputData(LONG port, const BYTE* data, DWORD length);
RAVELO_API DWORD __stdcall Jx_PlayM4_GetSourceBufferRemain(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_ResetSourceBuffer(LONG port);
RAVELO_API BOOL __stdcall Jx_PlayM4_CloseStream(LONG port);
