// Fixed-point YUY2 to 24-bit RGB (blue, green, red) with the ITU-R BT.601
// and BT.709 coefficient sets; the picture comes out bottom-up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grabon {

constexpr int kConvertBt709 = 1;  // flag bit 0; without it BT.601

// Converts whole lines from the last one (src_end - pitch) back to the
// first (src), writing destination rows one after the other, each
// line_bytes / 2 x 3 bytes.
void ConvertYuy2ToRgb24(const uint8_t* src, uint8_t* dst, const uint8_t* src_end, size_t pitch, size_t line_bytes,
                        int flags);

}  // namespace grabon
