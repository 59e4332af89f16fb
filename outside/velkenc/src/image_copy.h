// Picture records between Velkenc's interface and the encoder core.
#pragma once

#include <xvid.h>

#include "velkenc.h"

namespace velkenc {

inline void CopyImage(const zrh264_image_t& in, xvid_image_t* out) {
  out->csp = in.csp;
  for (int i = 0; i < 4; ++i) {
    out->plane[i] = in.plane[i];
    out->stride[i] = in.stride[i];
  }
}

// True when the planes a colour space reads are all given.
inline bool ImageHasPlanes(const zrh264_image_t& image) {
  const int csp = image.csp & ~int(ZRH264_CSP_VFLIP);
  if (csp == ZRH264_CSP_NULL) return true;
  // Planar pictures may come as one buffer (plane 0) or three planes.
  return image.plane[0] != nullptr;
}

}  // namespace velkenc
