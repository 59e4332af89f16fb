// Looking up the library's FILE resources by name.

#include "resources.h"

#include <atomic>
#include <cstring>

namespace pellux {
namespace {
// Resolves a name by an exact, case-sensitive scan of the compiled-in table, where the first match
// wins; one process-wide atomic flag can make each lookup fail.
std::atomic<bool> g_hidden{false};
}  // namespace

bool FindFileResource(const char* name, const unsigned char** data, size_t* size) {
  if (!name || g_hidden.load()) return false;
  for (int i = 0; i < kFileResourceCount; ++i) {
    if (std::strcmp(kFileResources[i].name, name) == 0) {
      *data = kFileResources[i].data;
      *size = kFileResources[i].size;
      return true;
    }
  }
  // A failed lookup leaves both outputs as they were.
  return false;
}

void HideFileResourcesForTest(bool hide) { g_hidden.store(hide); }

}  // namespace pellux
