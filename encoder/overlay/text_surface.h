// One 252 x 30 text bitmap with its drawing context, font and black brush:
// red text on black, ready to be blended into pictures.
#pragma once

#include <cstdint>
#include <memory>

#include "overlay_blend.h"
#include "platform/gdi.h"

namespace encoril {

// A font of the overlay, in points at the screen's vertical resolution.
struct OverlayFont {
  int points;
  int width;  // average character width in pixels, 0 for the face's own
  int weight;
  DWORD quality;
  const char* face;
};

// The font the texts of a width x height picture are drawn in.
const OverlayFont& FontForPicture(int width, int height);
// The small font of the sub picture and of the small date bitmap.
const OverlayFont& SmallFont();
// True when FontForPicture gives a font larger than the small one.
bool UsesLargeFont(int width, int height);

class TextSurface {
 public:
  // Null when any of the objects cannot be made (nothing is left behind).
  static std::unique_ptr<TextSurface> Make(const OverlayFont& font);
  ~TextSurface();
  TextSurface(const TextSurface&) = delete;
  TextSurface& operator=(const TextSurface&) = delete;

  // Clears the whole bitmap and draws `text` (UTF-8) at the top-left corner.
  void Draw(const char* text);
  // The text's extent in this surface's font.
  SIZE Measure(const char* text) const;
  // kTextBitmapPixels words, bottom-up.
  const uint32_t* bits() const { return bits_; }

 private:
  TextSurface() = default;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HFONT font_ = nullptr;
  HBRUSH brush_ = nullptr;
  uint32_t* bits_ = nullptr;
};

}  // namespace encoril
