// Live encoder instances. The handle Velkenc hands out is its own instance
// record, checked against this registry on every call, so a stale or foreign
// handle is refused instead of being followed into the encoder core.
#pragma once

#include <xvid.h>

#include <vector>


namespace velkenc {

struct Instance {
  void* core = nullptr;  // the encoder core's handle
  int width = 0;
  int height = 0;
  // Where a frame is coded when the caller's buffer is shorter than the
  // worst frame of this size (made at the first such frame).
  std::vector<unsigned char> scratch;
};

void RegisterInstance(Instance* instance);
// Removes and returns the instance, or null when `handle` is not live.
Instance* UnregisterInstance(void* handle);
// The live instance behind `handle`, or null.
Instance* FindInstance(void* handle);

}  // namespace velkenc
