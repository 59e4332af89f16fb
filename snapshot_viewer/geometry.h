// Plain sizes and rectangles of the picture viewer's geometry. The zoom and
// print computations work on these, without any widget, so their figures can
// be checked on their own.
#pragma once

namespace tindle {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
  Size size() const { return {width, height}; }
};

inline bool IsEmpty(Size s) { return s.width <= 0 || s.height <= 0; }

// `picture` scaled to fill `box` in the direction that limits it first (the
// smaller of the two scales), the other side following the picture's aspect
// ratio and truncated. An empty picture or box gives the picture unchanged.
Size FitInto(Size picture, Size box);

// Centres `inner` in `box` (integer halves, truncating).
Rect CentreIn(Size inner, Rect box);

}  // namespace tindle
