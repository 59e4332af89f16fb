// The simulated card set for the end-to-end tests: a fresh set of SAA7134
// chips, one camera each, and waits for frames that the board's threads
// deliver.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cardsim.h"
#include "platform/kernel.h"

namespace grabon::test {

// chips SAA7134 chips, four to a board (the boards in slots 1, 2, ...).
// With timing DVR_SIM_TIMING_MANUAL no field runs until DvrCardSimStep.
inline void FreshCards(int chips, int timing = DVR_SIM_TIMING_THREAD) {
  DvrCardSimReset();
  DvrCardSimSetTiming(timing);
  int board = -1;
  for (int i = 0; i < chips; ++i) {
    if (i % 4 == 0) board = DvrCardSimAddBoard(1 + i / 4);
    DvrCardSimAddChip(board, 0x7134, 2 + i / 4, i % 4, 0);
  }
}

// Waits (in 5-ms sleeps, at most limit_ms of them) until done() holds.
template <typename Done>
bool WaitUntil(Done&& done, int limit_ms = 20000) {
  for (int waited = 0; waited < limit_ms; waited += 5) {
    if (done()) return true;
    Sleep(5);
  }
  return done();
}

}  // namespace grabon::test
