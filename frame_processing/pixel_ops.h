// The pixel routines the frame processing library shares: the
// fixed-point YUV/RGB conversions, the 4:2:2 <-> 4:2:0 repacking and the
// plane copy chosen once by the processor's features.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellux {

// The clamp table's reach: the conversions index it with -277 to 535.
constexpr int kClampMin = -288;
constexpr int kClampMax = 575;

// Entries 0..255 hold their own index, 256..575 hold 255, every index from
// kClampMin to -1 reads 0 (a real clamp: nothing lies before the table).
extern const uint8_t* const kClampTable;  // points at entry 0
inline uint8_t Clamp(int v) { return kClampTable[v]; }

// BT.601 studio range, 16-bit fixed point. out[0] = B, out[1] = G, out[2] = R.
void YuvToBgr(int y, int u, int v, uint8_t out[3]);

// Two RGB32 pixels (0x00RRGGBB words) to one YUY2 macropixel as the 32-bit
// value Y0 | U << 8 | Y1 << 16 | V << 24.
uint32_t Rgb32PairToYuy2(uint32_t rgb0, uint32_t rgb1);

// ZR_SetYuyv: sets pixel 1 (which = 2) or pixel 0 (any other value) of the
// macropixel to the colour; the other pixel passes once through RGB.
uint32_t SetYuyv(uint32_t macropixel, uint32_t rgb, int which);

// Byte order of packed 4:2:2 frames.
enum class Packing { kYuy2, kUyvy };

// Packed frame (stride width * 2) to 4:2:0 planes; chroma from even rows.
void PackedToPlanar420(const uint8_t* packed, uint8_t* y, uint8_t* u, uint8_t* v, int width, int height,
                       Packing packing);
// 4:2:0 planes to the packed frame; rows 2k and 2k + 1 share chroma row k.
void PlanarToPacked422(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* packed, int width,
                       int height, Packing packing);

// The three plane copies; each copies exactly `count` bytes.
enum class CopyRoutine { kStreaming128, kBlock64, kBytes };
void CopyStreaming128(void* dst, const void* src, size_t count);
void CopyBlock64(void* dst, const void* src, size_t count);
void CopyBytes(void* dst, const void* src, size_t count);

// The routine chosen at library load from the processor's features.
CopyRoutine ChosenCopyRoutine();
void FastCopy(void* dst, const void* src, size_t count);

}  // namespace pellux
