// Fitting and centring shared by the view and the print preview.
#include "geometry.h"

#include <cstdint>

namespace tindle {

Size FitInto(Size picture, Size box) {
  if (IsEmpty(picture) || IsEmpty(box)) return picture;
  const int64_t pw = picture.width, ph = picture.height;
  // box.width / pw <= box.height / ph, compared without rounding.
  if (int64_t{box.width} * ph <= int64_t{box.height} * pw)
    return {box.width, static_cast<int>(box.width * ph / pw)};
  return {static_cast<int>(box.height * pw / ph), box.height};
}

Rect CentreIn(Size inner, Rect box) {
  return {(box.width - inner.width) / 2 + box.left, (box.height - inner.height) / 2 + box.top, inner.width,
          inner.height};
}

}  // namespace tindle
