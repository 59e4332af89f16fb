// Allocations below 4 GiB (MAP_32BIT keeps them in the low 2 GiB).

#include <sys/mman.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/low_memory.h"

namespace {
// Hands out zero-filled memory pages that lie below 4 GiB and remembers each block's address and
// size in a map guarded by this mutex. Freeing and size queries look the address up there, so they
// accept only the exact start of a live block.
std::mutex g_mutex;
std::map<uintptr_t, size_t>& Blocks() {
  static auto* m = new std::map<uintptr_t, size_t>;
  return *m;
}
}  // namespace

void* DvrAllocLow(size_t bytes) {
  if (bytes == 0) return nullptr;
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 5000 bytes become 8192. DvrLowSize reports
  // this rounded size.
  size_t size = (bytes + page - 1) / page * page;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) + size > 0x100000000ULL) {
    munmap(p, size);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  Blocks()[reinterpret_cast<uintptr_t>(p)] = size;
  return p;
}

BOOL DvrFreeLow(void* memory) {
  if (!memory) return FALSE;
  size_t size;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Blocks().find(reinterpret_cast<uintptr_t>(memory));
    if (it == Blocks().end()) return FALSE;
    size = it->second;
    // The entry goes before the unmapping. Once unmapped, the address may be given to another
    // thread, whose new entry must not be the one erased.
    Blocks().erase(it);
  }
  munmap(memory, size);
  return TRUE;
}

size_t DvrLowSize(const void* memory) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Blocks().find(reinterpret_cast<uintptr_t>(memory));
  return it == Blocks().end() ? 0 : it->second;
}

uint32_t DvrLowAddress(const void* memory) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(memory));
}
