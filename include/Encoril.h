// Encoril: the encoder and stream library. One process-wide table of 32
// encoder channels; each open channel takes YUY2 frames into a four-slot
// queue, encodes a main stream (and, when on, a sub stream) on its own
// thread, detects motion, burns in the date and title, and hands every
// packet to the host's stream-read callback on its reader thread.
//
// Channel handles are the addresses of the table's records (pointer-sized);
// they stay valid until the library unloads. Every call checks that the
// handle is one of the table's and open; a closed handle gets the call's
// failure code. Results: 0 success unless a call says otherwise.
#pragma once

#include "osd_settings.h"
#include "platform/export.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ZRHANDLE;

// Called on the channel's reader thread for every packet: data (valid only
// during the call) and length of the payload, and the frame type as the
// tag's upper half: 0x00000000 main key frame, 0x01000000 main other frame
// (also a skipped frame: 4 zero bytes), 0x10000000 / 0x11000000 the same for
// the sub stream, 0x08000000 a 102-byte motion report. The result is ignored.
typedef int(__stdcall* StreamReadCallback)(int channel, const void* data, int length,
                                           unsigned int frameType);

// Channel id: board type * 1000 + subtype * 100 + channel (0..31). Board
// types 9 (Grabon), 6 (Pondrix), 7 (Glimmet). Returns the handle, or 0.
DVR_API ZRHANDLE __stdcall ZRChannelOpen(int channelId);
DVR_API int __stdcall ZRChannelClose(ZRHANDLE handle);

// codec 0: the Velkenc (Xvid-interface) encoder, FOURCC "Z264"; any other
// value: Windows Media Video 9 through the video compression manager.
DVR_API int __stdcall ZRStartVideoCapture(ZRHANDLE handle);
DVR_API int __stdcall ZRStartVideoCaptureEx(ZRHANDLE handle, int codec, int totalChannels);
DVR_API int __stdcall ZRStopVideoCapture(ZRHANDLE handle);

// 0 queued, 2 queue full (frame dropped), 1 refused.
DVR_API int __stdcall ZRWriteYUVFrame(ZRHANDLE handle, const void* yuy2, int length);
DVR_API int __stdcall ZRWriteYUVFrameEx(ZRHANDLE handle, const void* yuy2, int length,
                                        const void* blockMap, int mapLength);
DVR_API int __stdcall ZRWriteYUVFrameResize(ZRHANDLE handle, const void* yuy2, int length, int width,
                                            int height, int newWidth, int newHeight, int flags);

DVR_API int __stdcall ZRRegisterStreamReadCallback(ZRHANDLE handle, StreamReadCallback callback);
DVR_API int __stdcall ZRRegisterMessageNotifyHandle(HWND window, UINT message);
DVR_API int __stdcall ZRReadStreamData(ZRHANDLE handle, void* buffer, int* length, int* type);

// 0 for an even size from 2x2 to 4096x4096 (Velkenc encodes every one of
// them, and the output buffer holds the longest frame of the size), 1
// otherwise.
DVR_API int __stdcall ZRSetVidCapSize(ZRHANDLE handle, int width, int height);
DVR_API int __stdcall ZRSetEncodePictureType(ZRHANDLE handle, int type);
DVR_API int __stdcall ZRSetIBPMode(ZRHANDLE handle, int keyInterval, int bFrames, int pFrames,
                                   int frameRate);
DVR_API int __stdcall ZRSetBitrateControlMode(ZRHANDLE handle, int mode);
DVR_API int __stdcall ZRSetDefaultQuant(ZRHANDLE handle, int quantiser, int unused1, int unused2);
DVR_API int __stdcall ZRSetupBitrateControl(ZRHANDLE handle, int kbps);
DVR_API int __stdcall ZRSetHybridBitRate(ZRHANDLE handle, int a, int b);
DVR_API int __stdcall ZRSetStreamType(ZRHANDLE handle, int type);
DVR_API int __stdcall ZRGetStreamType(ZRHANDLE handle, int* type);
// The fixed 40-byte header; *length = 40.
DVR_API int __stdcall ZRGetSystemHeader(ZRHANDLE handle, void* buffer, int* length);

// Motion detection: 0 or -1.
DVR_API int __stdcall ZRStartMotionDetection(ZRHANDLE handle);
DVR_API int __stdcall ZRStopMotionDetection(ZRHANDLE handle);
DVR_API int __stdcall ZRAdjustMotionDetectionPrecision(ZRHANDLE handle, int level, int drawMarkers);
DVR_API int __stdcall ZRSetupMotionDetection(ZRHANDLE handle, const RECT* regions, int count);
DVR_API int __stdcall ZRMotionAnalyzer(ZRHANDLE handle, void* a, void* b);

// Key frame at the next encoded frame of the main or the sub stream: 0 or -1.
DVR_API int __stdcall ZRCaptureIFrame(ZRHANDLE handle);
DVR_API int __stdcall ZRCaptureSubIFrame(ZRHANDLE handle);
DVR_API int __stdcall ZRLowDownCPUResource(ZRHANDLE handle, int on);

// Overlay of date and title in the encoded picture (one body for both).
DVR_API int __stdcall ZRSetOsdLogoDisplayMode(ZRHANDLE handle, const dvr::OsdSettings* osd);
DVR_API int __stdcall ZRSetPreviewOsdLogoDisplayMode(ZRHANDLE handle, const dvr::OsdSettings* osd);

// Sub stream: only while capture runs (0 and no effect otherwise).
DVR_API int __stdcall ZRSetupSubChannel(ZRHANDLE handle, int on);
DVR_API int __stdcall ZRSetupSubChannelEx(ZRHANDLE handle, int on, int divisor, int frameRate,
                                          int quantiser, int kbps, int keyInterval);

// A plain AVI file of a channel's main stream: the host hands each main
// packet of its stream-read callback to the write call. The video stream is
// "WMV3" at the channel's size and frame rate as they are at create.
//
// Create: the channel handle must be an open channel's and the path
// non-null and under 256 characters; a path that does not end in ".avi"
// (from its last ".", in any case) is written as path + ".avi" and given the
// path itself at close, unless a file of that name exists (then it keeps
// the ".avi" name). 32 files can be open at once; the 33rd create returns 0.
//
// Write: type 0 key frame, 1 other frame, 5 or 6 audio; -1 for any other
// type, a null AVI handle, a null data pointer with a non-zero length or a
// negative length. Otherwise 0 or an AVI file error code: 0x8004406C bad
// handle (not open), 0x80044070 no video stream, 0x800440C7 an earlier write
// failed (the file takes no more but can be closed), 0x8004406A bad
// parameter, 0x80044066 bad format (audio to a file made by create, which
// carries no audio format), or the code of the write that failed.
//
// Close: 0 (also for a file already closed), 1 for a null or foreign handle.
// Files still open when the library unloads are closed and named then.
typedef void* ZRAVIHANDLE;
DVR_API ZRAVIHANDLE __stdcall ZRCreateAVIFile(ZRHANDLE handle, const char* path);
DVR_API int __stdcall ZRWriteFrameToAVIFile(ZRAVIHANDLE aviHandle, const void* data, int length, int type);
DVR_API int __stdcall ZRCloseAVIFile(ZRAVIHANDLE aviHandle);

// Part of the interface that hosts may call; they do nothing and return 0.
DVR_API int __stdcall ZRGetFramesStatistics(ZRHANDLE handle, void* out);
DVR_API int __stdcall ZRGetSubChannelStreamType(ZRHANDLE handle, void* out);
DVR_API int __stdcall ZRRegisterLogRecordCallback(ZRHANDLE handle, void* callback);
DVR_API int __stdcall ZRSetEncoderPictureFormat(ZRHANDLE handle, int format);
DVR_API int __stdcall ZRSetOsd(ZRHANDLE handle, void* osd);
DVR_API int __stdcall ZRSetupNotifyThreshold(ZRHANDLE handle, int threshold);
DVR_API int __stdcall ZRGetLastErrorNum(ZRHANDLE handle, int* a, int* b);
DVR_API int __stdcall ZRStopLogo(ZRHANDLE handle);
DVR_API int __stdcall ZRSetLogo(ZRHANDLE handle, int a, int b, int c, int d, void* e);
DVR_API int __stdcall ZRSetOsdDisplayMode(ZRHANDLE handle, int a, int b, int c, int d, void* e);
DVR_API int __stdcall ZRSetLogoDisplayMode(ZRHANDLE handle, int a, int b, int c);
// The Windows interface exports this body under its decorated name
// "_ZRAdjustMotionDetectPrecision@16" too; GetProcAddress maps that name here.
DVR_API int __stdcall ZRAdjustMotionDetectPrecision(ZRHANDLE handle, int a, int b, int c);

#ifdef __cplusplus
}
#endif
