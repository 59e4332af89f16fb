// Colour adjustment of a port's pictures: brightness, contrast, saturation
// and hue, each 0 to 128 with 64 neutral, applied to the decoded YUV planes.
#pragma once

extern "C" {
struct AVFrame;
}

namespace ravelo {

struct Colour {
  static constexpr int kMin = 0;
  static constexpr int kMax = 128;
  static constexpr int kNeutral = 64;

  int brightness = kNeutral;
  int contrast = kNeutral;
  int saturation = kNeutral;
  int hue = kNeutral;

  bool neutral() const {
    return brightness == kNeutral && contrast == kNeutral && saturation == kNeutral && hue == kNeutral;
  }
  static bool InRange(int value) { return value >= kMin && value <= kMax; }
};

// Adjusts a writable 8-bit planar YUV frame in place; false (and the frame
// unchanged) for other pixel formats.
bool ApplyColour(const Colour& colour, AVFrame* frame);

}  // namespace ravelo
