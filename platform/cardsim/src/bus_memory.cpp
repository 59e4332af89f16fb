// Bus address allocation and translation for the simulated DMA engines.

#include "bus_memory.h"

namespace dvr::cardsim {
namespace {
constexpr uint32_t kFirstPfn = 0x80000;   // bus address 0x80000000
constexpr uint32_t kEndPfn = 0xFFFFF;     // last page left out: the top is never used
}  // namespace

BusSpace::BusSpace() { Clear(); }

void BusSpace::Clear() {
  free_.clear();
  map_.clear();
  free_[kFirstPfn] = kEndPfn - kFirstPfn;
}

uint32_t BusSpace::TakeRun(uint32_t pages) {
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    if (it->second < pages) continue;
    uint32_t pfn = it->first;
    uint32_t left = it->second - pages;
    free_.erase(it);
    if (left) free_[pfn + pages] = left;
    return pfn;
  }
  return 0;
}

void BusSpace::GiveRun(uint32_t pfn, uint32_t pages) {
  auto [it, inserted] = free_.emplace(pfn, pages);
  if (!inserted) return;
  auto next = std::next(it);
  if (next != free_.end() && it->first + it->second == next->first) {
    it->second += next->second;
    free_.erase(next);
  }
  if (it != free_.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second == it->first) {
      prev->second += it->second;
      free_.erase(it);
    }
  }
}

uint32_t BusSpace::MapContiguous(uint8_t* host, uint32_t pages) {
  if (pages == 0) return 0;
  uint32_t pfn = TakeRun(pages);
  if (!pfn) return 0;
  for (uint32_t i = 0; i < pages; ++i) map_[pfn + i] = host + size_t(i) * kPage;
  return pfn << 12;
}

bool BusSpace::MapScattered(uint8_t* host, uint32_t pages, std::vector<uint32_t>* busPages) {
  // Take twice the run and use every other page from the top down; the pages
  // in between go back to the pool, so neighbours in memory are never
  // neighbours on the bus.
  busPages->clear();
  if (pages == 0) return false;
  uint32_t pfn = TakeRun(pages * 2);
  if (!pfn) return false;
  for (uint32_t i = 0; i < pages; ++i) {
    uint32_t page = pfn + 2 * (pages - 1 - i) + 1;
    map_[page] = host + size_t(i) * kPage;
    busPages->push_back(page << 12);
  }
  for (uint32_t i = 0; i < pages; ++i) GiveRun(pfn + 2 * i, 1);
  return true;
}

void BusSpace::Unmap(uint32_t busAddress) {
  uint32_t pfn = busAddress >> 12;
  if (map_.erase(pfn)) GiveRun(pfn, 1);
}

uint8_t* BusSpace::Translate(uint32_t busAddress) const {
  auto it = map_.find(busAddress >> 12);
  if (it == map_.end()) return nullptr;
  return it->second + (busAddress & 0xFFF);
}

}  // namespace dvr::cardsim
