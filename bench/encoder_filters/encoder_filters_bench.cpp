// Per-frame cost of the temporal noise filter (scalar and SSE2) and of the
// block-map analysis and motion detection, on the test kit's surveillance
// scene (sensor noise, small moving objects), at CIF and 4CIF.
//
//   build-*/bin/encoder_filters_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "camera_scene.h"
#include "filters/block_map.h"
#include "filters/motion_detector.h"
#include "filters/noise_filter.h"

namespace {

using encoril::NoiseFilter;
using encoril::NoiseFilterImpl;

// A short loop of the test kit's surveillance scene: still background,
// small moving objects, sensor noise.
std::vector<std::vector<uint8_t>> SceneFrames(int w, int h, int count) {
  const dvr::testkit::Scene scene(w, h, dvr::testkit::SceneKind::kSurveillance, 42);
  std::vector<std::vector<uint8_t>> frames;
  for (int n = 0; n < count; ++n) frames.push_back(scene.Frame(n));
  return frames;
}

void BM_NoiseFilter(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto impl = NoiseFilterImpl(state.range(2));
  const auto frames = SceneFrames(w, h, 16);
  NoiseFilter filter(w, h, encoril::kEncoderNoiseFilterMode, impl);
  std::vector<uint8_t> work(frames[0].size());
  size_t n = 0;
  for (auto _ : state) {
    // The copy stands for the queue slot the encoder filters in place; its
    // cost is BM_FrameCopy's.
    const auto& next = frames[n++ % frames.size()];
    std::copy(next.begin(), next.end(), work.begin());
    filter.Filter(work.data(), w, h, encoril::NoiseThresholdsForLevel(1));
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
  const auto frames = SceneFrames(w, h, 16);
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
  const auto frames = SceneFrames(w, h, 16);
  NoiseFilter filter(w, h, encoril::kEncoderNoiseFilterMode);
  std::vector<std::vector<uint16_t>> maps;
  for (auto f : frames) {
    filter.Filter(f.data(), w, h, encoril::NoiseThresholdsForLevel(0));
    maps.emplace_back(filter.map(), filter.map() + filter.map_entries());
  }
  std::vector<RECT> regions;
  for (int i = 0; i < 100; ++i) {
    const int x = (i % 10) * w / 10, y = (i / 10) * h / 10;
    regions.push_back({x, y, x + w / 8, y + h / 8});
  }
  encoril::MotionDetector motion;
  motion.SetRegions(regions.data(), 100, w, h);
  motion.SetPrecision(10, true);
  motion.Enable(true);
  std::vector<uint16_t> previous(maps[0].size());
  std::vector<uint8_t> picture = frames[0];
  encoril::MotionReport report;
  uint32_t n = 0;
  int level = 0;
  for (auto _ : state) {
    const auto& map = maps[n % maps.size()];
    const auto a = encoril::AnalyseBlockMap(map.data(), map.size());
    motion.ProcessFrame(map.data(), w, h, a.change_count, a.noisy, picture.data());
    level = encoril::NextNoiseLevel(level, map.data(), previous.data(), w, h);
    std::copy(map.begin(), map.end(), previous.begin());
    benchmark::DoNotOptimize(motion.TakeReport(++n, 25, &report));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalysisAndMotion)->Args({352, 288})->Args({704, 576})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
