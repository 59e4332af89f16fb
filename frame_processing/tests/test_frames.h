// Frames for the Pellux tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pellux::test {

// A YUY2 frame of width x height with a seeded mix of gradients, edges
// and noise, every byte varied.
std::vector<uint8_t> PatternFrame(int width, int height, unsigned seed);
// Planar 4:2:0 frame (Y, U, V) of the same kind.
std::vector<uint8_t> PatternPlanar(int width, int height, unsigned seed);
// A uniform YUY2 frame.
std::vector<uint8_t> UniformFrame(int width, int height, uint8_t y, uint8_t u, uint8_t v);

// Writes an 8-bit RGB picture (rows of width x 3 bytes) as PNG; false on failure.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);
// A YUY2 frame as PNG (BT.601 studio range through the library's YuvToBgr).
bool WriteYuy2Png(const std::string& path, const uint8_t* yuy2, int width, int height);

// The build folder, where pictures for people to look at are written.
std::string BuildFolder();

}  // namespace pellux::test
