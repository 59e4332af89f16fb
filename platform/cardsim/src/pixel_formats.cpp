// Line packing for the scaler's output formats.

#include "pixel_formats.h"

#include <cstring>

namespace dvr::cardsim {
namespace {

// Turns one line of 4:2:2 samples into the bytes of an output mode. PackLine lays out the pixels
// and then lets ApplySwaps reorder the bytes over the length LineBytes gives, except in a fast
// path for packed 4:2:2 that builds the byte swap in. LineBytes, PixelGroup and PackLine each
// switch on the mode and must agree on its layout, so a new mode needs an entry in each.
uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Fixed-point conversion with 8 fraction bits from video range to full range; the 128 rounds. With
// U = V = 128, Y = 16 gives 0, and Y = 235 gives (219 * 298 + 128) >> 8 = 255.
void ToRgb(uint8_t Y, uint8_t U, uint8_t V, uint8_t* r, uint8_t* g, uint8_t* b) {
  int c = (Y - 16) * 298, d = U - 128, e = V - 128;
  *r = Clamp((c + 409 * e + 128) >> 8);
  *g = Clamp((c - 100 * d - 208 * e + 128) >> 8);
  *b = Clamp((c + 516 * d + 128) >> 8);
}

}  // namespace

bool IsPlanarMode(uint32_t mode) { return mode == kModePlanar422 || mode == kModePlanar420; }

uint32_t LineBytes(uint32_t mode, int width) {
  uint32_t w = static_cast<uint32_t>(width);
  switch (mode) {
    case kModePacked422:
    case kModeRgb565:
    case kModeRgb555:
      return w * 2;
    case kModeY41P:
      // A started group of eight pixels takes its full 12 bytes: 10 pixels need 24.
      return (w + 7) / 8 * 12;
    case kModeGrey:
    case kModePlanar422:
    case kModePlanar420:
      return w;
    case kModeRgb24:
      return w * 3;
    case kModeRgb32:
      return w * 4;
    default:
      return 0;
  }
}

// Each group fills whole 4-byte units, the span of the word swap: four RGB24 pixels are 12 bytes,
// two RGB565 pixels are 4.
int PixelGroup(uint32_t mode) {
  switch (mode) {
    case kModeY41P:
      return 8;
    case kModeGrey:
    case kModePlanar422:
    case kModePlanar420:
    case kModeRgb24:
      return 4;
    default:
      return 2;
  }
}

// With both swaps, bytes 0 1 2 3 become 1 0 3 2 and then 3 2 1 0. A tail too short for a swap
// stays as it is.
void ApplySwaps(bool byteSwap, bool wordSwap, uint8_t* data, uint32_t bytes) {
  if (byteSwap)
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
      uint8_t t = data[i];
      data[i] = data[i + 1];
      data[i + 1] = t;
    }
  if (wordSwap)
    for (uint32_t i = 0; i + 3 < bytes; i += 4) {
      uint8_t a = data[i], b = data[i + 1];
      data[i] = data[i + 2];
      data[i + 1] = data[i + 3];
      data[i + 2] = a;
      data[i + 3] = b;
    }
}

void PackLine(uint32_t mode, bool byteSwap, bool wordSwap, const uint8_t* y, const uint8_t* u, const uint8_t* v,
              int w, uint8_t* out) {
  if (mode == kModePacked422 && !wordSwap && (w & 1) == 0) {
    // The common cases in one pass: UYVY as the chip sends it, YUYV with
    // the byte swap.
    const int a = byteSwap ? 0 : 8, b = byteSwap ? 8 : 0, c = byteSwap ? 16 : 24, d = byteSwap ? 24 : 16;
    for (int x = 0; x < w; x += 2) {
      // The shifts count on a little-endian host, where the lowest byte of the word lands first in
      // memory.
      uint32_t word = (uint32_t(y[x]) << a) | (uint32_t(u[x / 2]) << b) | (uint32_t(y[x + 1]) << c) |
                      (uint32_t(v[x / 2]) << d);
      std::memcpy(out + x * 2, &word, 4);
    }
    // Must not fall through to ApplySwaps, which would undo the byte swap made by the shifts.
    return;
  }
  switch (mode) {
    case kModePacked422:
      for (int x = 0; x + 1 < w; x += 2) {
        out[x * 2] = u[x / 2];
        out[x * 2 + 1] = y[x];
        out[x * 2 + 2] = v[x / 2];
        out[x * 2 + 3] = y[x + 1];
      }
      // An odd last pixel has no partner, so only its U and Y are written.
      if (w & 1) {
        out[(w - 1) * 2] = u[(w - 1) / 2];
        out[(w - 1) * 2 + 1] = y[w - 1];
      }
      break;
    case kModeY41P:
      // U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7 for every eight pixels.
      for (int g = 0; g * 8 < w; ++g) {
        uint8_t px[8], cu[2], cv[2];
        // Pixels past the end of the line are filled with black: luma 16, chroma 128.
        for (int i = 0; i < 8; ++i) px[i] = g * 8 + i < w ? y[g * 8 + i] : 16;
        for (int i = 0; i < 2; ++i) {
          // Chroma comes from pixels 0 and 4 of the group, so every other input pair is dropped.
          int x = g * 8 + i * 4;
          cu[i] = x < w ? u[x / 2] : 128;
          cv[i] = x < w ? v[x / 2] : 128;
        }
        uint8_t* o = out + g * 12;
        o[0] = cu[0]; o[1] = px[0]; o[2] = cv[0]; o[3] = px[1];
        o[4] = cu[1]; o[5] = px[2]; o[6] = cv[1]; o[7] = px[3];
        o[8] = px[4]; o[9] = px[5]; o[10] = px[6]; o[11] = px[7];
      }
      break;
    case kModeGrey:
    case kModePlanar422:
    case kModePlanar420:
      std::memcpy(out, y, size_t(w));
      break;
    case kModeRgb24:
    case kModeRgb32:
    case kModeRgb565:
    case kModeRgb555:
      for (int x = 0; x < w; ++x) {
        uint8_t r, g, b;
        ToRgb(y[x], u[x / 2], v[x / 2], &r, &g, &b);
        if (mode == kModeRgb24) {
          out[x * 3] = b; out[x * 3 + 1] = g; out[x * 3 + 2] = r;
        } else if (mode == kModeRgb32) {
          out[x * 4] = b; out[x * 4 + 1] = g; out[x * 4 + 2] = r; out[x * 4 + 3] = 0;
        } else {
          // Example for 565: r = 255, g = 128, b = 0 gives 0xF800 | 0x0400 = 0xFC00, stored low
          // byte first.
          uint16_t p = mode == kModeRgb565 ? uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
                                           : uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
          out[x * 2] = uint8_t(p);
          out[x * 2 + 1] = uint8_t(p >> 8);
        }
      }
      break;
    default:
      return;
  }
  ApplySwaps(byteSwap, wordSwap, out, LineBytes(mode, w));
}

}  // namespace dvr::cardsim
