// Where the shown picture sits in the view and how mouse clicks zoom it.
//
// The picture's "long side" is the image control's width when the control is
// wider than high, else its height. A zoom step is one fifth of the view's
// width or height (a real number: 614 / 5 = 122.8); after each step the long
// side is truncated and the other side is taken from the truncated long side
// by the picture's aspect ratio, so repeated clicks land on the same figures
// every time.
#pragma once

#include <optional>

#include "geometry.h"

namespace tindle {

// The size a freshly loaded picture is shown at: its own size when it fits
// the view, else fitted into the view.
Size ShownSize(Size picture, Size view);

// Left click. Nothing (no size, no centring) when the image already reaches
// the view's width or height; one step larger when the view has room for a
// whole step in both directions; else fitted into the view.
std::optional<Size> ZoomIn(Size image, Size picture, Size view);

// Any other button: one step smaller, but never below one step; at two
// fifths of the view's width or height or less it becomes one step.
Size ZoomOut(Size image, Size picture, Size view);

// The image's place in the view (the view's own coordinates).
Rect PlaceInView(Size image, Size view);

}  // namespace tindle
