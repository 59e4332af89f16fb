// The library's own FILE resources (the overlay's no-signal pictures),
// compiled in from the pictures generated at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pellux {

struct FileResource {
  const char* name;
  const unsigned char* data;
  size_t size;
};

extern const FileResource kFileResources[];
extern const int kFileResourceCount;

// The resource of type "FILE" with that name; false when there is none.
bool FindFileResource(const char* name, const unsigned char** data, size_t* size);
// Tests: make every lookup fail (as in a library built without them).
void HideFileResourcesForTest(bool hide);

}  // namespace pellux
