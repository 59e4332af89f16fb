// DvrCreateDib32: the BITMAPINFO of a 32-bit section, filled once here.

#include "platform/gdi_dib.h"

// Wraps CreateDIBSection for 32-bit pixels, clearing *bits first so that it stays null on every
// failure.
extern "C" HBITMAP DvrCreateDib32(HDC dc, int width, int height, BOOL bottomUp, uint32_t** bits) {
  if (bits) *bits = nullptr;
  if (!bits || width <= 0 || height <= 0) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // The sign carries the row order: a top-down bitmap 50 lines high is requested as -50.
  info.bmiHeader.biHeight = bottomUp ? height : -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  if (!bitmap) return nullptr;
  *bits = static_cast<uint32_t*>(pixels);
  return bitmap;
}
