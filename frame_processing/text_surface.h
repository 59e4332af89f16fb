// A 240 x 24 text surface: a memory device context with a
// bottom-up 32-bit bitmap, the overlay's two fonts, a black brush, black
// background and red text, drawn with the platform's text layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gdi.h"

namespace pellux {

// The red of text pixels in the masks.
constexpr uint32_t kTextPixel = 0x00FF0000;

enum class OverlayFont { kLarge, kSmall };

// The overlay's fonts: large "System", -9 points at the device's vertical
// resolution, weight 700, default quality; small "Arial", -9 pixels,
// weight 500, non-antialiased. Null when the face cannot be made.
HFONT MakeOverlayFont(OverlayFont which, HDC dc);

class TextSurface {
 public:
  // A surface with both fonts (the title's) or one (a date surface); the
  // first font given is selected. Null when any object cannot be made.
  static std::unique_ptr<TextSurface> Make(bool withLarge, bool withSmall);
  ~TextSurface();
  TextSurface(const TextSurface&) = delete;
  TextSurface& operator=(const TextSurface&) = delete;

  void Select(OverlayFont which);
  OverlayFont selected() const { return selected_; }
  SIZE Measure(const std::string& text) const;
  // Paints [0, w) x [0, h) black (clipped to the bitmap).
  void Clear(int w, int h);
  // Draws the text at (0, 0), red on black.
  void Draw(const std::string& text);
  // 240 x 24 words, bottom-up: mask row r is bitmap line 23 - r.
  const uint32_t* bits() const { return bits_; }

 private:
  TextSurface() = default;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HFONT large_ = nullptr, small_ = nullptr;
  HBRUSH brush_ = nullptr;
  uint32_t* bits_ = nullptr;
  OverlayFont selected_ = OverlayFont::kLarge;
};

}  // namespace pellux
