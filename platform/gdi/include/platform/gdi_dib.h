// A 32-bit DIB section of a given size in one call: the bitmap every text
// surface draws into, without each caller filling a BITMAPINFO.
#pragma once

#include "platform/gdi.h"

#ifdef __cplusplus
extern "C" {
#endif
// One copy of the layer per process (libDvrGdi.so): a device context made
// by one library can be drawn on by another.
#pragma GCC visibility push(default)

// width x height 32-bit BI_RGB pixels, bottom-up when bottomUp is non-zero
// (the first stored row is then the bottom line), else top-down; *bits
// receives the zeroed pixels. NULL (and *bits NULL) on failure.
HBITMAP DvrCreateDib32(HDC dc, int width, int height, BOOL bottomUp, uint32_t** bits);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif
