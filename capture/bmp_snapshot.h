// Snapshots of a YUY2 frame: a 24-bit bottom-up BMP file, or the same
// pixels (bottom row first, blue green red, no row padding) in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace grabon {

constexpr int kSnapshotFormatYuy2 = 15;
constexpr size_t kBmpHeaderBytes = 54;

// Both refuse (false) a format other than YUY2, a size below 1 x 1 or a
// frame shorter than width x height x 2 bytes.
bool WriteBmpFile(const uint8_t* frame, size_t length, int width, int height, int format, const std::string& path);
bool ConvertToMemory(const uint8_t* frame, size_t length, int width, int height, int format, uint8_t* destination);

}  // namespace grabon
