// Output formats of the chip's scaler tasks, by the packed-mode value of
// register 0x300 (task A) / 0x302 (task B): 4:2:2 packed (UYVY natively;
// YUYV through the byte swap bit of the DMA control word), Y41P, 8-bit grey,
// RGB 15/16/24/32 and the luma plane of the planar modes.
#pragma once

#include <cstdint>

namespace dvr::cardsim {

constexpr uint32_t kModePacked422 = 0x00;
constexpr uint32_t kModeY41P = 0x03;
constexpr uint32_t kModeGrey = 0x06;
constexpr uint32_t kModePlanar422 = 0x09;
constexpr uint32_t kModePlanar420 = 0x0A;
constexpr uint32_t kModeRgb24 = 0x11;
constexpr uint32_t kModeRgb32 = 0x12;
constexpr uint32_t kModeRgb565 = 0x90;
constexpr uint32_t kModeRgb555 = 0x93;

bool IsPlanarMode(uint32_t mode);
// Bytes of one output line (the luma line for planar modes); 0 for a mode
// the chip does not have.
uint32_t LineBytes(uint32_t mode, int width);
// Packs w pixels (u, v: one per pixel pair) and applies the DMA swaps.
void PackLine(uint32_t mode, bool byteSwap, bool wordSwap, const uint8_t* y, const uint8_t* u, const uint8_t* v,
              int w, uint8_t* out);
// Pixels packed together (and swapped together) in a mode: a line can be
// repacked in part from a multiple of this many pixels on.
int PixelGroup(uint32_t mode);
void ApplySwaps(bool byteSwap, bool wordSwap, uint8_t* data, uint32_t bytes);

}  // namespace dvr::cardsim
