// Pellux: the frame processing library. Per-channel services on packed
// 4:2:2 frames for the capture-card library: median deinterlacing through
// the post-processing library Pelluxpp, resizing, the preview overlay of
// date, time, title, privacy shades, logo and no-signal picture, and two
// colour conversions. 64 channel slots (0..63), no thread of its own.
//
// Results: 0 for success; -1 for a channel outside 0..63, an argument out
// of range, a null pointer, or a missing per-channel object. Frames have a
// stride of exactly width x 2 bytes; odd widths and heights are refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osd_settings.h"
#include "platform/export.h"
#include "platform/types.h"

namespace dvr {

// OsdSettings followed by three flags (each 0 or 1).
#pragma pack(push, 1)
struct OsdSettingsEx {
  OsdSettings base;
  uint32_t timeHidden;    // 68
  uint32_t weekdayShown;  // 72
  uint32_t chineseDate;   // 76
};
#pragma pack(pop)
static_assert(sizeof(OsdSettingsEx) == 80);
static_assert(offsetof(OsdSettingsEx, timeHidden) == 68);

}  // namespace dvr

#ifdef __cplusplus
extern "C" {
#endif

// --- Deinterlacer (median, luma only) ----------------------------------------
#define PELLUX_METHOD_MEDIAN 0x10000
#define PELLUX_PACKING_UYVY 1

DVR_API int __stdcall ZR_InitVideoProc(int channel);
// Deinterlaces in place when height > 288, width >= 352 and method is
// PELLUX_METHOD_MEDIAN; else 0 with the frame untouched. packing 1 = UYVY,
// any other value YUY2. Without Pelluxpp the frame passes unchanged (0).
DVR_API int __stdcall ZR_PutFrameVideoProc(int channel, uint8_t* frame, int width, int height, int packing,
                                           int method);
DVR_API int __stdcall ZR_ReleaseVideoProc(int channel);

// --- Resizer -------------------------------------------------------------------
#define PELLUX_RESIZE_MAGIC 4096

// Source 160..1024 x 120..768, destination 96..2048 x 64..1100, all even.
// packed non-zero: YUY2 (warped); 0: planar 4:2:0 (Y, U, V planes, linear).
DVR_API int __stdcall ZR_InitVideoResizer(int channel, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                                          int packed);
// Sizes and mode must equal the init's; magic other than 4096: 0, nothing
// done. Stores the channel's output buffer (valid until its next resize,
// init or release) in *out.
DVR_API int __stdcall ZR_PutFrameVideoResize(int channel, const uint8_t* src, uint8_t** out, int srcWidth,
                                             int srcHeight, int dstWidth, int dstHeight, int packed, int magic);
DVR_API int __stdcall ZR_ReleaseVideoResizer(int channel);

// --- Preview overlay -------------------------------------------------------------
// Positions are in a 352 x 288 frame. The first 68 bytes of the record are read.
DVR_API int __stdcall ZR_StartPreviewOsdLogo(int channel, const dvr::OsdSettings* settings);
DVR_API int __stdcall ZR_StartPreviewOsdLogoEx(int channel, const dvr::OsdSettingsEx* settings);
DVR_API int __stdcall ZR_StopPreviewOsdLogo(int channel);
// Width 96..1024 (even), height 64..768; draws into the YUY2 frame in place.
DVR_API int __stdcall ZR_PutFrameVideoSetOsdLogo(int channel, uint8_t* frame, int width, int height, int reserved,
                                                 int drawText, int drawShades, int noSignal, int drawLogo);
// slot 0..99, x and width 0..720, y and height 0..576.
DVR_API int __stdcall ZR_SetPreviewShade(int channel, int slot, int x, int y, int width, int height);
DVR_API int __stdcall ZR_StopPreviewShade(int channel);
// image: YUY2, width x height x 2 bytes, copied.
DVR_API int __stdcall ZR_SetLogo(int channel, int x, int y, int width, int height, const uint8_t* image);
DVR_API int __stdcall ZR_StopLogo(int channel);
// language 0 Simplified Chinese, 2 Traditional Chinese, any other English.
DVR_API int __stdcall ZR_SetNoVideoLogo(int channel, int language);
DVR_API int __stdcall ZR_StopNoVideoLogo(int channel);

// --- Conversions -------------------------------------------------------------------
// Two RGB32 pixels (0x00RRGGBB) to one YUY2 macropixel (Y0 | U << 8 | Y1 << 16 | V << 24).
DVR_API void __stdcall ZR_RGB32toYUY2(const uint32_t* rgb, uint32_t* yuy2);
// Sets the second pixel (which = 2) or the first (any other value) of the
// macropixel to the colour; the other pixel keeps its colour.
DVR_API void __stdcall ZR_SetYuyv(uint32_t* yuy2, uint32_t rgb, int which);

#ifdef __cplusplus
}
#endif
