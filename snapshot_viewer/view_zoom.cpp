// Zoom steps of the picture view.
#include "view_zoom.h"

#include <cstdint>

namespace tindle {

namespace {

// A square picture counts as tall, so its height leads.
bool WidthIsLong(Size image) { return image.width > image.height; }

// The long side set to `side` (truncated), the other one following the
// picture's aspect ratio.
Size WithLongSide(bool width_long, double side, Size picture) {
  const int64_t pw = picture.width, ph = picture.height;
  if (width_long) {
    // Truncated first, so the other side follows the whole number: 442.8 becomes 442, and 442 *
    // 240 / 320 gives 331. The 64-bit factors keep the product from overflowing.
    const int w = static_cast<int>(side);
    return {w, static_cast<int>(w * ph / pw)};
  }
  const int h = static_cast<int>(side);
  return {static_cast<int>(h * pw / ph), h};
}

double Step(bool width_long, Size view) { return (width_long ? view.width : view.height) / 5.0; }

}  // namespace

Size ShownSize(Size picture, Size view) {
  if (picture.width > view.width || picture.height > view.height) return FitInto(picture, view);
  return picture;
}

std::optional<Size> ZoomIn(Size image, Size picture, Size view) {
  if (IsEmpty(picture) || IsEmpty(view)) return std::nullopt;
  // One side at the view's edge is enough to stop.
  if (image.width >= view.width || image.height >= view.height) return std::nullopt;
  const bool width_long = WidthIsLong(image);
  // A fifth of the view must be free in both directions. In a 614 x 524 view, 442 x 331 still
  // grows to 564 x 423, but 564 + 122.8 exceeds 614, so the next click fits the picture to the
  // view.
  const bool room = view.width > image.width + view.width / 5.0 && view.height > image.height + view.height / 5.0;
  if (!room) return FitInto(picture, view);
  const int long_side = width_long ? image.width : image.height;
  return WithLongSide(width_long, long_side + Step(width_long, view), picture);
}

Size ZoomOut(Size image, Size picture, Size view) {
  if (IsEmpty(picture) || IsEmpty(view)) return image;
  const bool width_long = WidthIsLong(image);
  const double step = Step(width_long, view);
  // The lower limit is one step: 245 is within two fifths of 614 (245.6), so it becomes 122, and
  // further clicks stay there.
  if (image.width <= view.width * 2 / 5.0 || image.height <= view.height * 2 / 5.0)
    return WithLongSide(width_long, step, picture);
  const int long_side = width_long ? image.width : image.height;
  return WithLongSide(width_long, long_side - step, picture);
}

Rect PlaceInView(Size image, Size view) { return CentreIn(image, Rect{0, 0, view.width, view.height}); }

}  // namespace tindle
