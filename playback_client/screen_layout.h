// The main form's geometry, scaled from its 1024 x 768 design to the screen:
// the video area, the right panel, the state grid with its column widths,
// the play-position marker, the 6 x 6 block of channel labels and the big
// play button. The time-line clicks read positions back through these
// figures, so they live apart from the widgets.
#pragma once

#include "view_layout.h"

namespace lumora {

inline constexpr int kDesignWidth = 1024;
inline constexpr int kDesignHeight = 768;
inline constexpr int kChannelLabelCount = 36;

struct ScreenLayout {
  Rect video_area;
  Rect right_panel;
  Rect state_grid;
  int grid_first_column = 0;  // width of column 0 (the channel heads)
  int grid_column = 0;        // width of each of columns 1 to 12
  int grid_row = 0;
  Rect play_marker;
  Rect channel_panel;         // in the right panel
  Rect channel_labels[kChannelLabelCount];  // in the channel panel
  Rect big_play;              // in the right panel
};

ScreenLayout ScaleLayout(int screen_width, int screen_height);

// The video area's normal place, also where a full-screen toggle returns it.
Rect NormalVideoArea(int screen_width, int screen_height);

}  // namespace lumora
