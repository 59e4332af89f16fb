// Per-frame cost of the burnt-in title and date (both on), and of the date
// redraw channel 0 does once a second.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "encoder_overlay.h"
#include "platform/clock.h"

namespace {

// Times two paths of the overlay with title and date both shown: drawing into a frame and marking
// the date's blocks, and rebuilding the shared date picture when the second changes. The date is
// released through a static call at the end of each benchmark, as it is not tied to one overlay
// object.
dvr::OsdSettings BothOn() {
  dvr::OsdSettings s;
  std::memset(&s, 0, sizeof(s));
  s.dateShown = 1;
  s.dateX = 80;
  s.dateY = 10;
  s.titleShown = 1;
  s.titleX = 8;
  s.titleY = 40;
  std::strcpy(s.title, "Gate 3 Entrance");
  return s;
}

void BM_DrawMain(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  encoril::EncoderOverlay overlay;
  overlay.SetOsd(BothOn(), w, h);
  std::vector<uint8_t> frame(size_t(w) * h * 2);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7);
  // One entry per 8x8 block: 44 x 36 = 1584 for 352x288.
  std::vector<uint16_t> map(size_t(w / 8) * (h / 8));
  for (auto _ : state) {
    overlay.DrawMain(frame.data(), w, h);
    overlay.MarkDateBlocks(map.data(), map.size(), w, h);
    benchmark::DoNotOptimize(frame.data());
  }
  encoril::EncoderOverlay::FreeSharedDate();
}
BENCHMARK(BM_DrawMain)->Args({352, 288})->Args({704, 576});

void BM_DateRedraw(benchmark::State& state) {
  // The fake clock lets each pass move on a second without waiting; the real one is restored at
  // the end.
  DvrClockUseFake(TRUE);
  encoril::EncoderOverlay overlay;
  overlay.SetOsd(BothOn(), 704, 576);
  for (auto _ : state) {
    DvrClockAdvance(1000);  // a new second every time
    encoril::EncoderOverlay::RefreshSharedDate();
  }
  encoril::EncoderOverlay::FreeSharedDate();
  DvrClockUseFake(FALSE);
}
BENCHMARK(BM_DateRedraw);

}  // namespace

BENCHMARK_MAIN();
