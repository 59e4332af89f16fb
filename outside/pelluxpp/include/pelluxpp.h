// Pelluxpp: the post-processing library of the recorder installation, our
// stand-in over Debian's libpostproc. It exports the 27 names the frame
// processing library looks up; the three post-processing calls
// forward to libpostproc, init_mplayer keeps its switches, and the scaling,
// MP3 and palette names are present but do nothing.
//
// The mode record is the library's own layout (the mplayer-era PPMode); of
// it only the filter words count: each deinterlace filter bit of lumMode
// and chromMode selects that libpostproc filter for luma and for chroma.
// Chroma mode 0 leaves the chroma planes as they came (copied).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PelluxppMode {
  int lumMode;
  int chromMode;
  int error;
  int minAllowedY;
  int maxAllowedY;
  float maxClippedThreshold;
  int maxTmpNoise[3];
  int baseDcDiff;
  int flatnessThreshold;
  int forcedQuant;
} PelluxppMode;

// Filter words of the mode record (libpostproc's values).
#define PELLUXPP_LINEAR_IPOL_DEINT 0x10000
#define PELLUXPP_LINEAR_BLEND_DEINT 0x20000
#define PELLUXPP_CUBIC_IPOL_DEINT 0x40000
#define PELLUXPP_MEDIAN_DEINT 0x80000
#define PELLUXPP_FFMPEG_DEINT 0x400000
#define PELLUXPP_LOWPASS5_DEINT 0x800000

// Flags of pp_get_context (libpostproc's values).
#define PELLUXPP_CPU_CAPS_MMX 0x80000000u
#define PELLUXPP_CPU_CAPS_MMX2 0x20000000u
#define PELLUXPP_CPU_CAPS_3DNOW 0x40000000u
#define PELLUXPP_FORMAT_420 0x19

typedef void (*PelluxppInitMplayer)(int mmx, int mmx2, int amd3dnow, int amd3dnowExt, int sse, int sse2);
typedef void* (*PelluxppGetContext)(int width, int height, int flags);
typedef void (*PelluxppPostprocess)(const uint8_t* src[3], const int srcStride[3], uint8_t* dst[3],
                                    const int dstStride[3], int width, int height, const int8_t* qpStore,
                                    int qpStride, void* mode, void* context, int pictType);
typedef void (*PelluxppFreeContext)(void* context);

#ifdef __cplusplus
}
#endif
