// Grabon: the capture-card library. The per-channel capture layer over the
// board interface (Corvak): one process-wide device manager brought up by
// YkInitDsps, frames copied (and Y41P expanded) on the board's callback
// thread, picked by the channel's capture rate, resized to the capture size
// and handed to the host's capture callback; snapshots of the next captured
// frame as 24-bit BMP files or bottom-up RGB pictures in memory; preview and
// listening controls. At most 64 channels.
//
// All exports are __stdcall (empty on this platform). Results: 1 success;
// -1 not initialised (every export before YkInitDsps and after
// YkDeInitDsps), and the initialisation failures; -8 the channel has no
// preview object; -9 channel outside 0..N-1, no board handle, bad argument,
// time-out or board failure; 0 where an export says so.
#pragma once

#include <stdint.h>

#include "osd_settings.h"
#include "platform/export.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Host callbacks. Pointers handed to them are valid only during the call and
// the memory belongs to the library. The two capture callbacks are cdecl.
// frame: YUY2 at the capture size, length = width x height x 2; the last two
// arguments are 0.
typedef void (*YkVideoCaptureCallback)(int channel, uint8_t* frame, int length, int reserved1, int reserved2);
typedef void (*YkAudioCaptureCallback)(int channel, uint8_t* data, int length);
// The frame as shown (preview width x height x 2 bytes).
typedef void(__stdcall* YkDisplayCallback)(int channel, uint8_t* frame, int length);

// Initialisation. 1; -1 no devices, no channels or no manager; -9 board
// interface failure, more than 64 channels, or a channel that cannot be opened.
DVR_API int __stdcall YkInitDsps(HWND parent);
DVR_API int __stdcall YkDeInitDsps(void);
// Appends text to "Grabon.txt" in the program folder, with the local time
// first when prefix is non-zero. 1 written, -2 no text, -1 not opened.
DVR_API int __stdcall WriteCaptureLog(const char* text, int prefix);

DVR_API int __stdcall YkGetTotalDSPs(void);
DVR_API int __stdcall YkGetTotalChannels(void);
DVR_API int __stdcall YkChannelOpen(int channel);
DVR_API int __stdcall YkChannelClose(int channel);

// standard 2: NTSC (rate 0..30); any other value: PAL (rate 0..25). A rate
// outside its standard's range gives -9.
DVR_API int __stdcall YkSetVideoCaptureSizeFPS(int channel, int width, int height, int rate, int standard);
// Only the rate is used: it becomes the frame rate asked of the board.
DVR_API int __stdcall YkSetVideoPreviewSizeFPS(int channel, int width, int height, int rate, int standard);
DVR_API int __stdcall YkStartVideoPreview(int channel, HWND window, int unused1, int unused2, int unused3,
                                          int unused4);
DVR_API int __stdcall YkStopVideoPreview(int channel);
DVR_API int __stdcall YkUpdateOverlayWnd(HWND window, int channel);
DVR_API int __stdcall YkStartVideoCapture(int channel);
DVR_API int __stdcall YkStopVideoCapture(int channel);
DVR_API int __stdcall YkStartAudioCapture(int channel);
DVR_API int __stdcall YkStopAudioCapture(int channel);
DVR_API int __stdcall YkStartAudioPreview(int channel);
DVR_API int __stdcall YkStopAudioPreview(int channel);
// Values above 255 use their low byte.
DVR_API int __stdcall YkSetVideoPara(int channel, int brightness, int contrast, int saturation, int hue);
DVR_API int __stdcall YkSetVideoCaptureCallback(int channel, YkVideoCaptureCallback callback);
DVR_API int __stdcall YkSetAudioCaptureCallback(int channel, YkAudioCaptureCallback callback);
// The 68-byte record is copied; null changes nothing.
DVR_API int __stdcall YkSetPreviewOsdLogoDisplayMode(int channel, const dvr::OsdSettings* settings);
// Asks for a BMP file of the next captured frame and returns at once. -9 for
// a null path or one of 256 characters or more.
DVR_API int __stdcall YkSaveToBmpFile(int channel, const char* path);
// Converts the next captured frame into buffer (width x height x 3 bytes,
// bottom row first, blue green red) and waits for it up to 5000 ms; the
// capture size is stored through width and height first. -9 for null
// pointers or a time-out, after which the buffer is never written.
DVR_API int __stdcall YkSaveToBmpMem(int channel, uint8_t* buffer, int* width, int* height);
DVR_API int __stdcall YkSetDisplayCallback(int channel, YkDisplayCallback callback);
DVR_API int __stdcall YkGetVideoSignal(int channel);
DVR_API int __stdcall YkSetRecState(int channel, int state);

// Board registers and GPIO are not reached through this library; these
// answer as their callers expect.
DVR_API int __stdcall YkGetGPIO_Mode(int a, int b);
DVR_API int __stdcall YkSetGPIO_Mode(int a, int b);
DVR_API int __stdcall YkGetGPIO_Value(int a);
DVR_API int __stdcall YkWriteReg(int a, int b);
DVR_API int __stdcall YkReadReg(int a, int b);
DVR_API int __stdcall YkSetGPIO_Type(int a, int b);
DVR_API int __stdcall YkGetGPIO_Type(int a);
DVR_API int __stdcall YkGetDSPType(int a);

#ifdef __cplusplus
}
#endif
