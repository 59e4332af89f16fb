// How long the board interface takes to find and open the cards, to reach a
// register through the exports and to move bytes over its bit-banged I2C
// bus, on the simulated card set (manual timing: no simulator thread runs).

#include <benchmark/benchmark.h>

#include "Corvak.h"
#include "platform/cardsim.h"

namespace {

// Two boards of four SAA7134 chips each.
void EightChips() {
  DvrCardSimReset();
  DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
  for (int b = 0; b < 2; ++b) {
    int board = DvrCardSimAddBoard(b + 1);
    for (int c = 0; c < 4; ++c) DvrCardSimAddChip(board, 0x7134, 2 + b, c, 0);
  }
}

void BM_InitAndUninit(benchmark::State& st) {
  EightChips();
  for (auto _ : st) {
    ZrInitSDK();
    benchmark::DoNotOptimize(ZrGetDeviceCount());
    ZrUninitSDK();
  }
  st.SetLabel("8 chips, no channels built; includes the 40 ms settling wait of shut-down");
  DvrCardSimReset();
}
BENCHMARK(BM_InitAndUninit)->Unit(benchmark::kMillisecond);

void BM_RegisterReadWrite(benchmark::State& st) {
  EightChips();
  ZrInitSDK();
  ZR_HANDLE device = ZrGetDeviceHandle(0);
  DWORD value = 0;
  for (auto _ : st) {
    ZrSetDeviceRegDWORD(device, 0x1C0, int(value + 1));
    ZrGetDeviceRegDWORD(device, 0x1C0, &value);
  }
  benchmark::DoNotOptimize(value);
  st.SetItemsProcessed(st.iterations() * 2);
  ZrUninitSDK();
  DvrCardSimReset();
}
BENCHMARK(BM_RegisterReadWrite);

void BM_EepromRead(benchmark::State& st) {
  EightChips();
  ZrInitSDK();
  ZR_HANDLE i2c = ZrI2COpen(ZrGetDeviceHandle(0));
  ZrI2CSetSpeed(i2c, int(st.range(0)));
  const BYTE pointer[2] = {0xA0, 0x00};
  const BYTE address = 0xA1;
  BYTE bytes[16];
  for (auto _ : st) {
    ZrI2CWrite(i2c, 2, pointer);
    ZrI2CRead(i2c, 1, &address, 16, bytes);
  }
  st.SetBytesProcessed(st.iterations() * 16);
  st.SetLabel("16 bytes a transfer, after a 2-byte address write");
  ZrUninitSDK();
  DvrCardSimReset();
}
BENCHMARK(BM_EepromRead)->Arg(100000)->Arg(400000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
