// A shown picture: 0x00RRGGBB words, rows top-down (the layout of a 32-bit
// DIB section and of a window's frame sink), made from a decoded frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "colour.h"

extern "C" {
struct AVFrame;
struct SwsContext;
}

namespace ravelo {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

// Converts decoded frames of one port (keeps its scaler between frames).
class PictureMaker {
 public:
  PictureMaker();
  ~PictureMaker();
  PictureMaker(const PictureMaker&) = delete;
  PictureMaker& operator=(const PictureMaker&) = delete;

  // `quality` 0, 4 or 6 picks the scaler's filter.
  bool Make(const AVFrame* frame, const Colour& colour, int quality, Picture* out);

 private:
  SwsContext* sws_ = nullptr;
  AVFrame* adjusted_;
};

// The picture as a 24-bit bottom-up BMP file.
bool WriteBmp24(const std::string& path, const Picture& picture);

}  // namespace ravelo
