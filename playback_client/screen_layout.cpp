// Design figures scaled by truncation, as the form was laid out at 1024 x 768.
#include "screen_layout.h"

#include <algorithm>

namespace lumora {
namespace {

struct Scale {
  int sw, sh;
  // Multiplying before dividing keeps the fraction until the end: 740 on a 1280-wide screen is 740
  // * 1280 / 1024 = 925. Position and size are truncated separately, so scaled neighbours can
  // differ by a pixel.
  int X(int v) const { return v * sw / kDesignWidth; }
  int Y(int v) const { return v * sh / kDesignHeight; }
  Rect R(int x, int y, int w, int h) const { return {X(x), Y(y), X(w), Y(h)}; }
};

constexpr int kGridHeight = 110;
constexpr int kGridFirstColumn = 72;
constexpr int kGridRow = 15;
constexpr int kGridColumns = 12;
// Taken off the grid width in screen pixels, unscaled, like the two maximum sizes below.
constexpr int kGridScrollRoom = 20;
constexpr int kLabelWidth = 190 / 6;
constexpr int kLabelHeight = 125 / 6;
constexpr int kChannelPanelTop = 230;
constexpr int kChannelPanelMaxHeight = 250;
constexpr int kBigPlayMaxWidth = 150;

}  // namespace

Rect NormalVideoArea(int screen_width, int screen_height) {
  return Scale{screen_width, screen_height}.R(5, 5, 740, 576);
}

ScreenLayout ScaleLayout(int sw, int sh) {
  Scale s{sw, sh};
  ScreenLayout l;
  l.video_area = NormalVideoArea(sw, sh);
  l.right_panel = {l.video_area.Right() + 1, 0, sw - (l.video_area.Right() + 1), sh};
  l.state_grid = {l.video_area.x, l.video_area.Bottom() + s.Y(2), l.video_area.w, s.Y(kGridHeight)};
  l.grid_first_column = s.X(kGridFirstColumn);
  l.grid_row = s.Y(kGridRow);
  // At 1024 wide this is (740 - 72 - 20) / 12 = 54; the division's remainder stays unused at the
  // right.
  l.grid_column = (l.state_grid.w - l.grid_first_column - kGridScrollRoom) / kGridColumns;
  // Starts at the left edge of column 1 and below the head row, so it covers the time cells and
  // not the channel heads.
  l.play_marker = {l.state_grid.x + l.grid_first_column, l.state_grid.y + l.grid_row, 2,
                   l.state_grid.h - l.grid_row};
  int panel_height = std::min(kChannelPanelMaxHeight, l.right_panel.w - 85);
  l.channel_panel = {0, s.Y(kChannelPanelTop), l.right_panel.w, panel_height};
  for (int i = 0; i < kChannelLabelCount; ++i) {
    // Six labels to a row with one unit between them, in design units that R scales afterwards.
    // Label 7 is column 1, row 1: x = 32 + 30 = 62, y = 21 + 10 = 31.
    int x = (i % 6) * (kLabelWidth + 1) + 30, y = (i / 6) * (kLabelHeight + 1) + 10;
    l.channel_labels[i] = s.R(x, y, kLabelWidth, kLabelHeight);
  }
  int play_width = std::min(kBigPlayMaxWidth, l.right_panel.w / 2);
  // Under the maximum-view box, where file-list mode has its search controls.
  l.big_play = {(l.right_panel.w - play_width) / 2, l.channel_panel.Bottom() + 38, play_width,
                play_width * 85 / 100};
  return l;
}

}  // namespace lumora
