// Print-size arithmetic. Products are taken in 64 bits before the truncating
// division, so the figures are exact for any page a printer reports.
#include "print_layout.h"

#include <cstdint>

namespace tindle {

namespace {
// Scales integer sizes between picture, printer page and dialog outline, cutting fractions off; a
// zero divisor yields 0. The page shapes the outline, the outline bounds the preview, and the
// preview leads back to printer dots. That round trip can lose a few dots to truncation.
int MulDiv(int a, int b, int c) { return c == 0 ? 0 : static_cast<int>(int64_t{a} * b / c); }
}  // namespace

Size PhysicalSize(Size picture, int printer_dpi_x, int printer_dpi_y, int screen_ppi) {
  return {MulDiv(printer_dpi_x, picture.width, screen_ppi), MulDiv(printer_dpi_y, picture.height, screen_ppi)};
}

Rect PageOutline(Size page) {
  Rect outline = kOutlineBox;
  if (IsEmpty(page)) return outline;
  if (page.width < page.height) {
    // A 2100 x 2970 page gets 2100 * 310 / 2970 = 219 pixels of width and a left edge of (310 -
    // 219) / 2 + 3 = 48.
    outline.width = MulDiv(page.width, kOutlineBox.width, page.height);
    outline.left = (kOutlineBox.width - outline.width) / 2 + kOutlineBox.left;
  } else {
    outline.height = MulDiv(page.height, kOutlineBox.height, page.width);
    outline.top = (kOutlineBox.height - outline.height) / 2 + kOutlineBox.top;
  }
  return outline;
}

Rect PreviewAtPhysicalSize(Size print, Size page, Rect outline) {
  Size preview;
  // Both sides must be strictly smaller; a print exactly as wide as the page is fitted instead.
  if (print.width < page.width && print.height < page.height)
    preview = {MulDiv(print.width, outline.width, page.width), MulDiv(print.height, outline.height, page.height)};
  else
    preview = FitInto(print, outline.size());
  return CentreIn(preview, outline);
}

std::optional<Rect> ScaledPreview(Size base, int item, Rect outline) {
  if (item < 0 || item >= kScaleItems) return std::nullopt;
  const int k = item - kScaleOne;
  // Shifting by a negative count is undefined, hence the two branches; a 155 x 100 base becomes 38
  // x 25 for item 0.
  const Size scaled = k >= 0 ? Size{base.width << k, base.height << k} : Size{base.width >> -k, base.height >> -k};
  if (scaled.height > outline.height || scaled.width > outline.width) return std::nullopt;
  return CentreIn(scaled, outline);
}

Size PrintSizeFromPreview(Size preview, Size page, Rect outline) {
  return {MulDiv(preview.width, page.width, outline.width), MulDiv(preview.height, page.height, outline.height)};
}

Rect PrintRect(Size page, Size print) {
  return CentreIn(print, Rect{0, 0, page.width, page.height});
}

}  // namespace tindle
