// Per-frame cost of the frame processing library's resizer (YUY2, the 2:1
// shortcut and the general 2x enlargement; planar 4:2:0) and of the median
// deinterlacer through Pelluxpp, each beside the outside library doing the
// same job directly: libswscale's bilinear scaler and libpostproc.
//
//   build-rel/bin/frame_processing_bench
#include <benchmark/benchmark.h>

extern "C" {
#include <libpostproc/postprocess.h>
#include <libswscale/swscale.h>
}

#include <random>
#include <vector>

#include "Pellux.h"
#include "frame_resizer.h"
#include "pixel_ops.h"

namespace {

// Times two pairs of jobs on synthetic frames and reports microseconds per frame. Each benchmark
// builds its context, source and destination before the timed loop, so set-up and allocation stay
// out of the figures, and counts one item per iteration. The resize pair shares one argument table
// and the deinterlace pair one frame size, so their rows can be read side by side. The noise
// generator has a fixed seed, so both resizers get identical pixels for equal arguments.
std::vector<uint8_t> Frame(int w, int h, size_t bytes) {
  std::mt19937 rng(7);
  std::vector<uint8_t> f(bytes);
  for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t((i * 3 + (i / (w * 2)) * 5 + rng() % 16) & 255);
  return f;
}

// args: source w, h, destination w, h, packed
void BM_PelluxResize(benchmark::State& state) {
  const int sw = int(state.range(0)), sh = int(state.range(1)), dw = int(state.range(2)), dh = int(state.range(3));
  const bool packed = state.range(4) != 0;
  auto r = pellux::FrameResizer::Make(sw, sh, dw, dh, packed);
  // Two bytes a pixel is the full YUY2 size; a planar 4:2:0 frame fills only the first three
  // quarters, 152064 of 202752 bytes at 352x288.
  const auto src = Frame(sw, sh, size_t(sw) * sh * 2);
  std::vector<uint8_t> dst(size_t(dw) * dh * 2);
  for (auto _ : state) {
    r->Resize(src.data(), dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Shortcut() is asked first, so a shortcut run is labelled as one whether its frames are packed
  // or planar.
  state.SetLabel(r->Shortcut() ? "shortcut" : packed ? "yuy2" : "planar");
}

void BM_SwscaleBilinear(benchmark::State& state) {
  const int sw = int(state.range(0)), sh = int(state.range(1)), dw = int(state.range(2)), dh = int(state.range(3));
  const bool packed = state.range(4) != 0;
  const AVPixelFormat fmt = packed ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_YUV420P;
  SwsContext* ctx = sws_getContext(sw, sh, fmt, dw, dh, fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
  const auto src = Frame(sw, sh, size_t(sw) * sh * 2);
  std::vector<uint8_t> dst(size_t(dw) * dh * 2);
  const uint8_t* sp[3];
  uint8_t* dp[3];
  int ss[3], ds[3];
  if (packed) {
    sp[0] = src.data(), ss[0] = sw * 2, dp[0] = dst.data(), ds[0] = dw * 2;
  } else {
    // The planes lie end to end: at 352x288 the second starts at byte 101376 and the third at
    // 126720, each a quarter of the first in size.
    sp[0] = src.data(), sp[1] = sp[0] + sw * sh, sp[2] = sp[1] + sw * sh / 4;
    ss[0] = sw, ss[1] = ss[2] = sw / 2;
    dp[0] = dst.data(), dp[1] = dp[0] + dw * dh, dp[2] = dp[1] + dw * dh / 4;
    ds[0] = dw, ds[1] = ds[2] = dw / 2;
  }
  for (auto _ : state) {
    sws_scale(ctx, sp, ss, 0, sh, dp, ds);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(ctx);
  state.SetItemsProcessed(state.iterations());
}

void ResizeArgs(benchmark::internal::Benchmark* b) {
  // The last value picks packed (1) or planar (0); each layout gets one halving and one doubling.
  b->Args({704, 576, 352, 288, 1})->Args({352, 288, 704, 576, 1})->Args({704, 576, 352, 288, 0})->Args(
      {352, 288, 704, 576, 0});
}

BENCHMARK(BM_PelluxResize)->Apply(ResizeArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwscaleBilinear)->Apply(ResizeArgs)->Unit(benchmark::kMicrosecond);

constexpr int kW = 704, kH = 576;

// The whole export: repack, Pelluxpp's pp_postprocess, copies, repack.
void BM_PelluxDeinterlace(benchmark::State& state) {
  ZR_InitVideoProc(0);
  const auto original = Frame(kW, kH, size_t(kW) * kH * 2);
  auto frame = original;
  for (auto _ : state) {
    // The call gets frame through a writable pointer, so every iteration first restores the same
    // pixels; that 811008-byte copy is kept off the clock.
    state.PauseTiming();
    frame = original;
    state.ResumeTiming();
    ZR_PutFrameVideoProc(0, frame.data(), kW, kH, 0, 0x10000);
    benchmark::DoNotOptimize(frame.data());
  }
  ZR_ReleaseVideoProc(0);
  state.SetItemsProcessed(state.iterations());
}

// libpostproc's median deinterlacer, luma only, on the planes directly.
void BM_LibpostprocMedian(benchmark::State& state) {
  pp_context* ctx = pp_get_context(kW, kH, int(PP_CPU_CAPS_MMX | PP_CPU_CAPS_MMX2 | PP_FORMAT_420));
  pp_mode* mode = pp_get_mode_by_name_and_quality("md:y", PP_QUALITY_MAX);
  const auto src = Frame(kW, kH, size_t(kW) * kH * 3 / 2);
  std::vector<uint8_t> dst(src.size());
  const uint8_t* sp[3] = {src.data(), src.data() + kW * kH, src.data() + kW * kH * 5 / 4};
  uint8_t* dp[3] = {dst.data(), dst.data() + kW * kH, dst.data() + kW * kH * 5 / 4};
  const int strides[3] = {kW, kW / 2, kW / 2};
  for (auto _ : state) {
    // Source and destination are separate buffers, so nothing needs restoring between iterations.
    // With a null quantiser table libpostproc falls back to one of its own.
    pp_postprocess(sp, strides, dp, strides, kW, kH, nullptr, 256, mode, ctx, 0);
    benchmark::DoNotOptimize(dst.data());
  }
  pp_free_mode(mode);
  pp_free_context(ctx);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PelluxDeinterlace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibpostprocMedian)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
