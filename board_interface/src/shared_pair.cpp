/*
 * Keeps at most one buffer pair for the process, tied to the device that allocated it; other
 * devices get null from SharedPairOf and cannot release it.
 */
#include "shared_pair.h"

#include <new>

#include "frame_buffer.h"
#include "saa713x_device.h"

namespace corvak {
namespace {

SharedPair* the_pair = nullptr;

}  // namespace

bool SharedPairExists() { return the_pair != nullptr; }

int CreateSharedPair(Saa713xDevice* device) {
  auto* pair = new (std::nothrow) SharedPair();
  if (!pair) return 0;
  pair->device = device;
  // Published before the buffers are allocated, so that after a partial failure ReleaseSharedPair
  // can still find the pair and free what was obtained.
  the_pair = pair;
  for (FrameBuffer*& b : pair->buffers) {
    b = new (std::nothrow) FrameBuffer();
    if (!b || !device->AllocDmaMemory(kSharedBufferBytes, &b->region)) return 0;
  }
  return 1;
}

void ReleaseSharedPair(Saa713xDevice* device) {
  SharedPair* pair = the_pair;
  if (!pair || pair->device != device) return;
  for (FrameBuffer* b : pair->buffers) {
    if (b && b->region.pages) device->FreeDmaMemory(&b->region);
    delete b;
  }
  delete pair;
  the_pair = nullptr;
}

SharedPair* SharedPairOf(Saa713xDevice* device) {
  return the_pair && the_pair->device == device ? the_pair : nullptr;
}

}  // namespace corvak
