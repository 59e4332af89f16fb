// Per-frame cost of the temporal noise filter (scalar and SSE2) and of the
// block-map analysis and motion detection, on a camera-like scene with
// sensor noise and one moving object, at CIF and 4CIF.
//
//   build-*/bin/encoder_filters_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "filters/block_map.h"
#include "filters/motion_detector.h"
#include "filters/noise_filter.h"

namespace {

using dvr::encoril::NoiseFilter;
using dvr::encoril::NoiseFilterImpl;

// A short loop of camera-like frames: gradient, texture, a moving box, noise.
std::vector<std::vector<uint8_t>> SceneFrames(int w, int h, int count, int noise) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> d(-noise, noise);
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < count; ++n) {
    std::vector<uint8_t> f(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &f[(size_t(y) * w + x) * 2];
        int luma = 60 + 120 * y / h + int(12 * std::sin(x * 0.3) * std::cos(y * 0.2));
        const bool box = x >= (n * 6) % (w - 64) && x < (n * 6) % (w - 64) + 64 && y >= h / 3 &&
                         y < h / 3 + 48;
        if (box) luma = 210;
        p[0] = uint8_t(std::clamp(luma + d(rng), 0, 255));
        p[1] = uint8_t(std::clamp(128 + (x & 1 ? 10 : -10) + d(rng), 0, 255));
      }
    frames.push_back(std::move(f));
  }
  return frames;
}

void BM_NoiseFilter(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto impl = NoiseFilterImpl(state.range(2));
  const auto frames = SceneFrames(w, h, 16, 3);
  NoiseFilter filter(w, h, dvr::encoril::kEncoderNoiseFilterMode, impl);
  std::vector<uint8_t> work(frames[0].size());
  size_t n = 0;
  for (auto _ : state) {
    // The copy stands for the queue slot the encoder filters in place; its
    // cost is BM_FrameCopy's.
    const auto& next = frames[n++ % frames.size()];
    std::copy(next.begin(), next.end(), work.begin());
    filter.Filter(work.data(), w, h, dvr::encoril::NoiseThresholdsForLevel(1));
    benchmark::DoNotOptimize(filter.map());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(impl == NoiseFilterImpl::kAverageSse2 ? "sse2" : "scalar");
}
BENCHMARK(BM_NoiseFilter)
    ->Args({352, 288, int(NoiseFilterImpl::kAverageScalar)})
    ->Args({352, 288, int(NoiseFilterImpl::kAverageSse2)})
    ->Args({704, 576, int(NoiseFilterImpl::kAverageScalar)})
    ->Args({704, 576, int(NoiseFilterImpl::kAverageSse2)})
    ->Unit(benchmark::kMicrosecond);

void BM_FrameCopy(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto frames = SceneFrames(w, h, 16, 3);
  std::vector<uint8_t> work(frames[0].size());
  size_t n = 0;
  for (auto _ : state) {
    const auto& next = frames[n++ % frames.size()];
    std::copy(next.begin(), next.end(), work.begin());
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_FrameCopy)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMicrosecond);

// Analysis, noise level and motion detection over 100 regions, with markers.
void BM_AnalysisAndMotion(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto frames = SceneFrames(w, h, 16, 3);
  NoiseFilter filter(w, h, dvr::encoril::kEncoderNoiseFilterMode);
  std::vector<std::vector<uint16_t>> maps;
  for (auto f : frames) {
    filter.Filter(f.data(), w, h, dvr::encoril::NoiseThresholdsForLevel(0));
    maps.emplace_back(filter.map(), filter.map() + filter.map_entries());
  }
  std::vector<RECT> regions;
  for (int i = 0; i < 100; ++i) {
    const int x = (i % 10) * w / 10, y = (i / 10) * h / 10;
    regions.push_back({x, y, x + w / 8, y + h / 8});
  }
  dvr::encoril::MotionDetector motion;
  motion.SetRegions(regions.data(), 100, w, h);
  motion.SetPrecision(10, true);
  motion.Enable(true);
  std::vector<uint16_t> previous(maps[0].size());
  std::vector<uint8_t> picture = frames[0];
  dvr::encoril::MotionReport report;
  uint32_t n = 0;
  int level = 0;
  for (auto _ : state) {
    const auto& map = maps[n % maps.size()];
    const auto a = dvr::encoril::AnalyseBlockMap(map.data(), map.size());
    motion.ProcessFrame(map.data(), w, h, a.change_count, a.noisy, picture.data());
    level = dvr::encoril::NextNoiseLevel(level, map.data(), previous.data(), w, h);
    std::copy(map.begin(), map.end(), previous.begin());
    benchmark::DoNotOptimize(motion.TakeReport(++n, 25, &report));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalysisAndMotion)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
