/*
 * Runs the core's global initialisation under a once flag, so concurrent first callers wait for it
 * and later callers get the stored result.
 */
#include "global_init.h"

#include <xvid.h>

#include <mutex>

namespace velkenc {

int EnsureInitialised(unsigned int cpu_flags, int debug) {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [&] {
    xvid_gbl_init_t init = {};
    init.version = XVID_VERSION;
    init.cpu_flags = cpu_flags;
    init.debug = debug;
    result = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
  });
  return result;
}

}  // namespace velkenc
