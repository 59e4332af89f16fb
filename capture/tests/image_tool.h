// ImageMagick as an independent reader of the BMP files the library writes:
// identify for the format, convert for single pixels and for PNG copies
// that a person can look at.
#pragma once

#include <cstdio>
#include <string>

namespace grabon::test {

inline std::string RunTool(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// "BMP3 352x288 8-bit" (a Windows 3 bitmap: 40-byte information header).
inline std::string Identify(const std::string& path) {
  return RunTool(std::string(GRABON_IDENTIFY) + " -format '%m %wx%h %z-bit' '" + path + "'");
}

// "r,g,b" of one pixel (x, y from the top-left), as the image tool reads it.
inline std::string PixelAt(const std::string& path, int x, int y) {
  return RunTool(std::string(GRABON_CONVERT) + " '" + path + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                 std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                 "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]' info:");
}

// A PNG copy in the build folder; true when the tool made it.
inline bool ConvertToPng(const std::string& bmp, const std::string& name) {
  const std::string png = std::string(GRABON_BUILD_DIR) + "/" + name;
  std::remove(png.c_str());
  RunTool(std::string(GRABON_CONVERT) + " '" + bmp + "' '" + png + "'");
  FILE* f = std::fopen(png.c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

}  // namespace grabon::test
