// Preview start and stop of a channel in both stream modes: the preview
// size chosen from the window (full-window or not, half-size surfaces for
// large captures), the board's frame size and rate while previewing, the
// deinterlacer, resizer and overlay the preview needs, and whether the
// renderer is rebuilt or only rebound to a new window.
#pragma once

#include "device_manager.h"

namespace grabon {

// What preview start knows about the target window and the system.
struct PreviewWindowFacts {
  int window_width = 0;
  int parent_width = 0;  // the parent's width, or 1024 without a parent
  int channels = 0;
  int largest_width = 352;
  int largest_height = 288;
  bool safe = false;
};

struct PreviewPlan {
  int width = 0, height = 0;  // preview size: the board's frame size meanwhile
  bool full_window = false;
  int surface_width = 0, surface_height = 0;
};

PreviewPlan PlanSingleStreamPreview(const PreviewWindowFacts& facts, int capture_width, int capture_height);
// Field-2 mode: the preview stream's size; the surface has the same size.
PreviewPlan PlanField2Preview(const PreviewWindowFacts& facts, int preview_width, int preview_height);

// YkStartVideoPreview and YkStopVideoPreview, by the manager's stream mode.
int StartVideoPreview(DeviceManager& m, int channel, HWND window);
int StopVideoPreview(DeviceManager& m, int channel);

}  // namespace grabon
