// The view patterns and the enlarge cycle as tables of rules.
#include "view_layout.h"

namespace lumora {
namespace {

// extra shifts the panel right and down after the halving, which rounds down: an area 801 wide
// with a 399 panel and extra 1 gives x = 201 + 1 = 202.
Rect Centred(int w, int h, int pw, int ph, int extra) { return {(w - pw) / 2 + extra, (h - ph) / 2 + extra, pw, ph}; }
Rect Whole(int w, int h) { return {1, 1, w - 2, h - 2}; }
Rect Half(int w, int h) { return Centred(w, h, (w - 1) / 2 - 1, (h - 1) / 2 - 1, 1); }

// A single view: the panel grows with the picture-size class, but never
// beyond the area.
Rect SingleView(int w, int h, int size_class) {
  switch (size_class) {
    case 1:
      // The half is taken only when it comes out at 577 by 465 or more, so it is never smaller
      // than the fixed 576 by 464 below. An area of 800 by 600 gets the fixed panel at (112, 68).
      if ((w - 1) / 2 > 577 && (h - 1) / 2 > 465) return Half(w, h);
      if (w < 578 || h < 466) return Whole(w, h);
      return Centred(w, h, 576, 464, 0);
    case 2:
      if (w < 706 || h < 578) return Whole(w, h);
      return Centred(w, h, 704, 576, 1);
    default:
      return Half(w, h);
  }
}

// Grids for three and more views: cells of (area - 1) / columns, panels one
// pixel smaller.
struct GridPattern {
  int min_views, max_views, columns, quality;
};
constexpr GridPattern kGridPatterns[] = {
    {3, 4, 2, 4},
    {5, 9, 3, 0},
    {10, 16, 4, 0},
};

}  // namespace

ViewPlacement PlaceView(int w, int h, int v, int size_class, int a) {
  if (v <= 1) return {SingleView(w, h, size_class), 6};
  if (v == 2) {
    Rect r = Half(w, h);
    r.x = a * ((w - 1) / 2) + 1;
    return {r, 4};
  }
  for (const GridPattern& g : kGridPatterns) {
    if (v < g.min_views || v > g.max_views) continue;
    int cw = (w - 1) / g.columns, ch = (h - 1) / g.columns;
    // With w = 801, h = 601, v = 9 and a = 5, cells are 266 by 200 and the port lands in column 2,
    // row 1: x = 533, y = 201, size 265 by 199.
    return {{(a % g.columns) * cw + 1, (a / g.columns) * ch + 1, cw - 1, ch - 1}, g.quality};
  }
  // More than 16 views match no pattern and give an empty rectangle with quality 0.
  return {};
}

namespace {

enum class EnlargeKind { kThreeQuarter, kWhole, kBigPicture, kKeep, kBack };

struct EnlargeRule {
  int size_class, state;
  EnlargeKind kind;
  int next_state;
};
// Looked up by size class and state. Class 2 goes from state 0 straight to 2, so its state 1 is
// met only when the caller passes it in, and then the panel keeps its place.
constexpr EnlargeRule kEnlargeRules[] = {
    {0, 0, EnlargeKind::kThreeQuarter, 1}, {0, 1, EnlargeKind::kWhole, 2}, {0, 2, EnlargeKind::kBack, 0},
    {1, 0, EnlargeKind::kBigPicture, 1},   {1, 1, EnlargeKind::kWhole, 2}, {1, 2, EnlargeKind::kBack, 0},
    {2, 0, EnlargeKind::kWhole, 2},        {2, 1, EnlargeKind::kKeep, 1},  {2, 2, EnlargeKind::kBack, 0},
};

Rect ThreeQuarter(int w, int h) { return Centred(w, h, w * 3 / 4 - 2, h * 3 / 4 - 2, 1); }

}  // namespace

EnlargeStep NextEnlargeStep(int w, int h, int size_class, int state) {
  for (const EnlargeRule& rule : kEnlargeRules) {
    if (rule.size_class != size_class || rule.state != state) continue;
    EnlargeStep step;
    step.next_state = rule.next_state;
    switch (rule.kind) {
      case EnlargeKind::kThreeQuarter: step.rect = ThreeQuarter(w, h); break;
      case EnlargeKind::kWhole: step.rect = Whole(w, h); break;
      case EnlargeKind::kBigPicture:
        if ((w - 1) / 2 > 705 && (h - 1) / 2 > 577) step.rect = Half(w, h);
        else if (w < 706 || h < 578) step.rect = Whole(w, h);
        else step.rect = Centred(w, h, 704, 576, 0);
        break;
      case EnlargeKind::kKeep: step.keep = true; break;
      case EnlargeKind::kBack: break;
    }
    return step;
  }
  // A pair without a rule gives next_state 0, and so falls back to laying all views out again.
  return {};
}

Rect EnlargedRect(int w, int h, int state) { return state == 1 ? ThreeQuarter(w, h) : Whole(w, h); }

}  // namespace lumora
