// Where the video panels stand in the video area: the five view patterns,
// the enlarge cycle of a double click and the full-screen toggle. Pure
// geometry, so the form and the time-line clicks share one set of figures.
#pragma once

namespace lumora {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int Right() const { return x + w; }
  int Bottom() const { return y + h; }
  bool operator==(const Rect&) const = default;
};

struct ViewPlacement {
  Rect rect;
  int quality = 0;  // for the player's SetPicQuality
};

// Place of the a-th assigned port (a from 0, in port order) when v ports are
// assigned, in a video area of width w and height h.
ViewPlacement PlaceView(int w, int h, int v, int size_class, int a);

// One double click on the selected port, from enlarged state `state`.
struct EnlargeStep {
  int next_state = 0;   // 0 means: lay all views out again
  bool keep = false;    // the panel stays where it is
  Rect rect;
};
EnlargeStep NextEnlargeStep(int w, int h, int size_class, int state);

// The selected panel after a full-screen toggle while enlarged (state 1 or 2).
Rect EnlargedRect(int w, int h, int state);

}  // namespace lumora
