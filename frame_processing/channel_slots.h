// The process-wide channel slots, one record per channel 0..63 holding
// the channel's overlay, resizer and output buffer, filter and work planes. Not locked: the caller
// never runs two calls for one channel at once.
#pragma once

#include <memory>

#include "aligned_buffer.h"
#include "deinterlace_filter.h"
#include "frame_resizer.h"

namespace pellux {

class ChannelOverlay;

constexpr int kChannelCount = 64;

struct ChannelSlot {
  ChannelSlot();
  ~ChannelSlot();
  std::unique_ptr<ChannelOverlay> overlay;
  AlignedBuffer resizeOutput;  // 128-byte aligned
  std::unique_ptr<FrameResizer> resizer;
  WorkPlanes planes;  // deinterlace work planes Y, U, V
  std::unique_ptr<DeinterlaceFilter> filter;
};

// Built at library load; nothing of it is freed at unload.
ChannelSlot* Slot(int channel);  // null outside 0..63

}  // namespace pellux
