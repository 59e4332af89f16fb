// The frame road's pixel work on packed 4:2:2 frames: the copy of a board
// frame, the Y41P expansion, YUY2 black and the 2:1 decimation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grabon {

// Bytes of a YUY2 frame.
inline size_t Yuy2Bytes(int width, int height) { return size_t(width) * size_t(height) * 2; }

// Copies width x height x 2 bytes, 8 bytes at a time.
void CopyYuy2(const uint8_t* src, uint8_t* dst, int width, int height);

// Each 12-byte group U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7 (8 pixels) becomes
// Y0 U0 Y1 V0 Y2 U0 Y3 V0 Y4 U4 Y5 V4 Y6 U4 Y7 V4; width / 8 groups a line,
// source lines 3 x width / 2 bytes apart.
void ExpandY41pToYuy2(const uint8_t* src, uint8_t* dst, int width, int height);

// 16, 128, 16, 128, ... over width x height x 2 bytes.
void FillYuy2Black(uint8_t* frame, int width, int height);

// Lines 0, 2, 4, ... of the source; each 4 pixels Y0 U Y1 V Y2 U Y3 V become
// Y0 U Y2 V (the U of the first pair, the V of the second). The output is
// width / 2 x height / 2.
void DecimateYuy2(const uint8_t* src, uint8_t* dst, int width, int height);

}  // namespace grabon
