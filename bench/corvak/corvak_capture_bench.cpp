// Frames per second delivered per channel and the processor time the board
// interface spends on them: eight channels on two simulated boards capture
// PAL 352x288 YUYV through the exports for a while on the real clock. The
// cards are stepped by this program's main thread (manual timing), so the
// time of the main thread is the simulator's and the rest of the process's
// is the library's threads and the callbacks.
//
//   corvak_capture_bench [seconds]      (default 60)

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Corvak.h"
#include "platform/cardsim.h"

namespace {

constexpr int kChannels = 8;

std::atomic<uint64_t> frames[kChannels];
std::atomic<uint64_t> gaps{0};
uint32_t last_sequence[kChannels];

int __stdcall OnVideo(int channel, void* data, int, int, int, void*, DWORD, DWORD) {
  if (channel < 0 || channel >= kChannels) return 0;
  DvrCardSimStamp stamp{};
  if (DvrCardSimReadStamp(data, DVR_SIM_PIXELS_YUYV, &stamp)) {
    if (last_sequence[channel] && stamp.sequence != last_sequence[channel] + 1) ++gaps;
    last_sequence[channel] = stamp.sequence;
  }
  ++frames[channel];
  return 0;
}

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  DvrCardSimReset();
  DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
  for (int b = 0; b < 2; ++b) {
    int board = DvrCardSimAddBoard(b + 1);
    for (int c = 0; c < 4; ++c) DvrCardSimAddChip(board, 0x7134, 2 + b, c, 0);
  }
  ZrRegisterVideoStreamCallback(&OnVideo, nullptr);
  ZrInitSDK();
  int channels = ZrGetChannelCount();
  if (channels != kChannels) {
    std::fprintf(stderr, "expected %d channels, found %d\n", kChannels, channels);
    return 1;
  }
  // The signal check needs two assist cycles before capture can start.
  auto start = std::chrono::steady_clock::now();
  auto step_until = [&](std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until) {
      DvrCardSimStep(5);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  step_until(start + std::chrono::milliseconds(600));
  for (int i = 0; i < kChannels; ++i) ZrStartVideoCapture(ZrChannelOpen(i));
  step_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
  for (auto& f : frames) f = 0;
  gaps = 0;

  double process_before = CpuSeconds(RUSAGE_SELF), main_before = CpuSeconds(RUSAGE_THREAD);
  auto t0 = std::chrono::steady_clock::now();
  // The cards follow the real clock in 5-ms steps.
  auto next = t0;
  while (next < t0 + std::chrono::seconds(seconds)) {
    next += std::chrono::milliseconds(5);
    std::this_thread::sleep_until(next);
    DvrCardSimStep(5);
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double library = (CpuSeconds(RUSAGE_SELF) - process_before) - (CpuSeconds(RUSAGE_THREAD) - main_before);
  ZrUninitSDK();
  DvrCardSimReset();

  std::printf("corvak capture: %d channels, PAL 352x288 YUYV, %.1f s\n", kChannels, wall);
  for (int i = 0; i < kChannels; ++i)
    std::printf("  channel %d: %.2f frames/s\n", i, double(frames[i].load()) / wall);
  std::printf("  sequence gaps: %llu\n", static_cast<unsigned long long>(gaps.load()));
  std::printf("  board interface CPU: %.2f%% of one core in all, %.3f%% per channel\n", 100.0 * library / wall,
              100.0 * library / wall / kChannels);
  return 0;
}
