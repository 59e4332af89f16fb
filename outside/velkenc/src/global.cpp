// ZRH264_global: initialisation, information and colour conversion, with
// every record copied into the encoder core's own version and back.
#include <xvid.h>

#include "global_init.h"
#include "image_copy.h"
#include "velkenc.h"

namespace {

// A null record still initialises the core, with zero flags. Since the core is set up once per
// process, flags given after an earlier call change nothing and that first result comes back.
int GlobalInit(zrh264_gbl_init_t* init) {
  if (init == nullptr) return velkenc::EnsureInitialised(0, 0);
  if (init->version != ZRH264_VERSION) return ZRH264_ERR_VERSION;
  return velkenc::EnsureInitialised(init->cpu_flags, init->debug);
}

int GlobalInfo(zrh264_gbl_info_t* info) {
  if (info == nullptr) return ZRH264_ERR_FAIL;
  if (info->version != ZRH264_VERSION) return ZRH264_ERR_VERSION;
  xvid_gbl_info_t core = {};
  core.version = XVID_VERSION;
  int result = xvid_global(nullptr, XVID_GBL_INFO, &core, nullptr);
  // The caller's fields are written only after the core has answered, so a failed query leaves
  // them as they were.
  if (result < 0) return result;
  info->actual_version = core.actual_version;
  info->build = core.build;
  info->cpu_flags = core.cpu_flags;
  info->num_threads = core.num_threads;
  return result;
}

int GlobalConvert(zrh264_gbl_convert_t* convert) {
  if (convert == nullptr) return ZRH264_ERR_FAIL;
  if (convert->version != ZRH264_VERSION) return ZRH264_ERR_VERSION;
  if (convert->width <= 0 || convert->height <= 0) return ZRH264_ERR_FORMAT;
  if (!velkenc::ImageHasPlanes(convert->input) || !velkenc::ImageHasPlanes(convert->output)) {
    return ZRH264_ERR_FORMAT;
  }
  // A conversion may be the first call a process makes, so the core's routines have to be set up
  // before it.
  velkenc::EnsureInitialised(0, 0);
  xvid_gbl_convert_t core = {};
  core.version = XVID_VERSION;
  // Only pointers and strides are copied: the core works directly on the caller's buffers.
  velkenc::CopyImage(convert->input, &core.input);
  velkenc::CopyImage(convert->output, &core.output);
  core.width = convert->width;
  core.height = convert->height;
  core.interlacing = convert->interlacing;
  return xvid_global(nullptr, XVID_GBL_CONVERT, &core, nullptr);
}

}  // namespace

// The operations are process-wide, so handle is not used. The type of param1 follows from opt, and
// an unknown opt is refused without reading it.
extern "C" VELKENC_API int ZRH264_global(void* handle, int opt, void* param1, void* param2) {
  switch (opt) {
    case ZRH264_GBL_INIT:
      return GlobalInit(static_cast<zrh264_gbl_init_t*>(param1));
    case ZRH264_GBL_INFO:
      return GlobalInfo(static_cast<zrh264_gbl_info_t*>(param1));
    case ZRH264_GBL_CONVERT:
      return GlobalConvert(static_cast<zrh264_gbl_convert_t*>(param1));
    default:
      return ZRH264_ERR_FAIL;
  }
}
