// How fast the simulated card set runs its fields: every chip capturing at
// full rate into locked buffers through page tables, in manual timing, and
// the share of real time that took. Usage: cardsim_field_rate [chips] [width]
// [height].

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "card_driver.h"
#include "platform/low_memory.h"

using namespace dvr::testkit::card_driver;

// Builds the card set in manual timing, opens each chip and points its task A at a locked buffer
// of its own, then times one two-second step. Captures start only once every chip is set up,
// because no field runs before that step. Bad arguments return 2, a failed open, lock or
// allocation returns 1.
int main(int argc, char** argv) {
  int chips = argc > 1 ? std::atoi(argv[1]) : 36;
  int width = argc > 2 ? std::atoi(argv[2]) : 352;
  int height = argc > 3 ? std::atoi(argv[3]) : 288;
  if (chips < 1 || chips > 128 || width < 16 || width > 720 || height < 16 || height > 576) {
    std::fprintf(stderr, "usage: cardsim_field_rate [chips 1..128] [width] [height]\n");
    return 2;
  }
  DvrCardSimReset();
  DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
  // Rounds up to four chips a board: 5 chips give two boards, the second holding one chip.
  for (int b = 0; b < (chips + 3) / 4; ++b) {
    int board = DvrCardSimAddBoard(b + 1);
    for (int c = 0; c < 4 && b * 4 + c < chips; ++c) DvrCardSimAddChip(board, 0x7134, 2 + b, c, 0);
  }
  auto all = Enumerate();
  std::vector<Device> devices(all.size());
  std::vector<void*> memory;
  uint32_t pitch = uint32_t(width) * 2;
  for (size_t i = 0; i < all.size(); ++i) {
    Device& d = devices[i];
    if (!d.Open(all[i].path)) return 1;
    uint8_t* block = d.MapStreamBlock(0);
    uint32_t words[60];
    VideoProgramWords(d, words);
    InstallProgram(d, words);
    // Fits the largest picture allowed: 720 x 576 at two bytes a pixel is 829440 bytes, under
    // 0xD8000 (884736).
    void* buffer = DvrAllocLow(0xD8000);
    memory.push_back(buffer);
    Region locked, table;
    if (!d.Lock(buffer, 0xD8000, &locked) || !d.Alloc(4096, &table)) return 1;
    FillPageTable(table, locked, 0xD8000);
    ProgramTaskA(d, table, width, height, pitch, 1);
    BlockPut(block, 104, height > 288 ? 2 : 1);
    BlockPut(block, 112, table.entries[0] >> 12);
    EnableTaskA(d);
  }
  auto start = std::chrono::steady_clock::now();
  // The step runs on this thread, so the elapsed time is the simulation's own cost; 0.5 s would
  // print as 25%.
  DvrCardSimStep(2000);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  DvrCardSimChipStats st;
  DvrCardSimGetChipStats(0, &st);
  std::printf("%d chips, %dx%d YUYV: 2 s of fields in %.3f s (%.1f%% of real time), %u captures per chip\n", chips,
              width, height, seconds, seconds / 2 * 100, st.captures[0]);
  // Buffers are freed last, since their locked regions outlive the handles until the reset.
  for (auto& d : devices) d.Close();
  DvrCardSimReset();
  for (void* m : memory) DvrFreeLow(m);
  return 0;
}
