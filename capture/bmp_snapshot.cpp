// BMP snapshots: a 14-byte file header and a 40-byte information header,
// little-endian, then the BT.709 conversion of the frame.

#include "bmp_snapshot.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame_pixels.h"
#include "platform/paths.h"
#include "yuy2_rgb.h"

namespace grabon {
namespace {

// Checks a YUY2 frame, converts it to 24-bit pixels, and puts them behind BMP headers in a file or
// straight into the caller's memory. Both public functions share one check and one conversion, so
// they refuse the same frames; 352 x 288 needs 202752 bytes. No state is kept between calls.
bool Acceptable(const uint8_t* frame, size_t length, int width, int height, int format) {
  return frame && format == kSnapshotFormatYuy2 && width > 0 && height > 0 && length >= Yuy2Bytes(width, height);
}

void Convert(const uint8_t* frame, int width, int height, uint8_t* rgb) {
  const size_t pitch = size_t(width) * 2;
  ConvertYuy2ToRgb24(frame, rgb, frame + pitch * size_t(height), pitch, pitch, kConvertBt709);
}

void Put16(uint8_t* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

bool WriteBmpFile(const uint8_t* frame, size_t length, int width, int height, int format, const std::string& path) {
  if (!Acceptable(frame, length, width, height, format)) return false;
  const uint32_t pixel_bytes = uint32_t(width) * uint32_t(height) * 3;
  // Zero-filled, so the header fields not set below stay 0. A 352 x 288 frame gives 304128 pixel
  // bytes and a file of 304182.
  std::vector<uint8_t> file(kBmpHeaderBytes + pixel_bytes, 0);
  uint8_t* h = file.data();
  Put16(h + 0, 0x4D42);
  Put32(h + 2, pixel_bytes + uint32_t(kBmpHeaderBytes));
  Put32(h + 10, uint32_t(kBmpHeaderBytes));
  Put32(h + 14, 40);
  Put32(h + 18, uint32_t(width));
  // A positive height tells BMP readers that the bottom row comes first, the order Convert
  // produces.
  Put32(h + 22, uint32_t(height));
  Put16(h + 26, 1);
  Put16(h + 28, 24);
  Put32(h + 34, pixel_bytes);
  Convert(frame, width, height, h + kBmpHeaderBytes);

  FILE* f = std::fopen(dvr::ResolvePath(path).c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose stands first so that the file is closed even after a short write; it also reports a
  // failed final flush.
  return std::fclose(f) == 0 && written;
}

// The caller's destination must hold width x height x 3 bytes.
bool ConvertToMemory(const uint8_t* frame, size_t length, int width, int height, int format, uint8_t* destination) {
  if (!destination || !Acceptable(frame, length, width, height, format)) return false;
  Convert(frame, width, height, destination);
  return true;
}

}  // namespace grabon
