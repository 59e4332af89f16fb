// The channel slots, built when the library is loaded (with the clamp
// table and the copy choice, which are static tables).

#include "channel_slots.h"

#include "preview_overlay.h"

namespace pellux {
namespace {

// Never destroyed: the caller releases every channel before unloading, and
// a frame thread may still run while the process ends.
ChannelSlot* const g_slots = new ChannelSlot[kChannelCount];

}  // namespace

ChannelSlot::ChannelSlot() = default;
ChannelSlot::~ChannelSlot() = default;

ChannelSlot* Slot(int channel) {
  if (channel < 0 || channel >= kChannelCount) return nullptr;
  return &g_slots[channel];
}

namespace {
int g_failAllocation = 0;
}  // namespace

void FailAllocationForTest(int n) { g_failAllocation = n; }

bool AllocationFails() {
  if (g_failAllocation <= 0) return false;
  return --g_failAllocation == 0;
}

}  // namespace pellux
