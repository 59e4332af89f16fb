// The PCI bus address space as the chips see it: which bus pages are
// registered (driver memory and locked caller memory) and where each lies in
// the process. Bus addresses live in the upper 2 GiB, apart from every
// address the process itself uses below 4 GiB, so mixing up a bus address
// and a memory address shows at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace dvr::cardsim {

constexpr uint32_t kPage = 4096;

class BusSpace {
 public:
  BusSpace();
  // Contiguous bus pages for `pages` pages of memory starting at `host`.
  // Returns the first bus address, 0 when the space is exhausted.
  uint32_t MapContiguous(uint8_t* host, uint32_t pages);
  // One bus page per memory page, scattered and in descending order.
  bool MapScattered(uint8_t* host, uint32_t pages, std::vector<uint32_t>* busPages);
  void Unmap(uint32_t busAddress);
  // The memory behind a bus address, or null for an unregistered page.
  uint8_t* Translate(uint32_t busAddress) const;
  void Clear();
  size_t MappedPages() const { return map_.size(); }

 private:
  uint32_t TakeRun(uint32_t pages);
  void GiveRun(uint32_t pfn, uint32_t pages);

  std::map<uint32_t, uint32_t> free_;  // first page frame -> page count
  std::unordered_map<uint32_t, uint8_t*> map_;  // page frame -> memory page
};

}  // namespace dvr::cardsim
