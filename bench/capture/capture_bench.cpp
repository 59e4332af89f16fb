// Grabon on the simulated card set: N channels captured at one size and
// rate for S seconds. Prints per channel the frames delivered to the
// capture callback against the configured rate, the gaps in the board's
// capture sequence, and the CPU used: the whole process (the card
// simulator drawing its scenes included) and the board's callback thread,
// which runs Grabon's frame road.
//
//   capture_bench --seconds=60 --channels=16 --size=352x288 --rate=25

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Grabon.h"
#include "platform/cardsim.h"
#include "platform/kernel.h"

namespace {

// Main builds simulated boards, starts capture on the requested channels and measures a window
// bounded by g_counting after a one-second warm-up. OnFrame checks the stamp and length of a
// delivered frame and adds to its channel's entry in g_figures, which main reads once capture has
// stopped. The callback thread's processor time reaches main through g_callback_thread_cpu_ns,
// because CLOCK_THREAD_CPUTIME_ID reads only the calling thread's clock. Parse fills g_options
// before capture starts, and nothing changes them afterwards.
struct Options {
  int seconds = 60;
  int channels = 16;
  int width = 352;
  int height = 288;
  int rate = 25;
};

// The counters are atomic because OnFrame adds to them and main reads them. last_sequence is plain
// since OnFrame alone touches it; 0 there means no stamp has been seen yet.
struct ChannelFigures {
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> gaps{0};
  std::atomic<uint64_t> bad_length{0};
  DWORD last_sequence = 0;
};

Options g_options;
ChannelFigures g_figures[64];
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_callback_thread_cpu_ns{0};

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void OnFrame(int channel, uint8_t* frame, int length, int, int) {
  // Stored before the g_counting test, so that warm-up frames already leave main a starting value
  // to subtract.
  g_callback_thread_cpu_ns.store(ThreadCpuNs());
  if (!g_counting.load() || channel < 0 || channel >= 64) return;
  ChannelFigures& f = g_figures[channel];
  DvrCardSimStamp stamp{};
  // A jump from sequence 5 to 8 adds one gap, not two: breaks are counted, not missing captures.
  if (DvrCardSimReadStamp(frame, DVR_SIM_PIXELS_YUYV, &stamp)) {
    // With the rate at the board's full rate every capture is delivered.
    if (f.last_sequence != 0 && g_options.rate == 25 && stamp.sequence != f.last_sequence + 1) ++f.gaps;
    f.last_sequence = stamp.sequence;
  }
  // YUYV takes two bytes a pixel, so a 352x288 frame must be 202752 bytes long.
  if (length != g_options.width * g_options.height * 2) ++f.bad_length;
  ++f.frames;
}

// The size matches only when both numbers convert, and an argument that matches nothing prints the
// usage and makes main return 2. The limit of 64 channels is the length of g_figures.
bool Parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::sscanf(a, "--seconds=%d", &g_options.seconds) == 1) continue;
    if (std::sscanf(a, "--channels=%d", &g_options.channels) == 1) continue;
    if (std::sscanf(a, "--size=%dx%d", &g_options.width, &g_options.height) == 2) continue;
    if (std::sscanf(a, "--rate=%d", &g_options.rate) == 1) continue;
    std::fprintf(stderr, "usage: capture_bench [--seconds=S] [--channels=N] [--size=WxH] [--rate=R]\n");
    return false;
  }
  return g_options.channels >= 1 && g_options.channels <= 64 && g_options.seconds >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!Parse(argc, argv)) return 2;
  const Options& o = g_options;
  DvrCardSimReset();
  int board = -1;
  for (int i = 0; i < o.channels; ++i) {
    // Every fourth channel starts a new board: channel 4 adds the second one, and channels 5 to 7
    // join it.
    if (i % 4 == 0) board = DvrCardSimAddBoard(1 + i / 4);
    DvrCardSimAddChip(board, 0x7134, 2 + i / 4, i % 4, 0);
  }
  if (YkInitDsps(nullptr) != 1 || YkGetTotalChannels() != o.channels) {
    std::fprintf(stderr, "initialisation failed\n");
    return 1;
  }
  for (int ch = 0; ch < o.channels; ++ch) {
    YkSetVideoCaptureCallback(ch, &OnFrame);
    if (YkSetVideoCaptureSizeFPS(ch, o.width, o.height, o.rate, 1) != 1 || YkStartVideoCapture(ch) != 1) {
      std::fprintf(stderr, "capture start failed on channel %d\n", ch);
      return 1;
    }
  }
  Sleep(1000);  // let every channel reach its steady rate
  const int64_t thread_start = g_callback_thread_cpu_ns.load();
  const double cpu_start = ProcessCpuSeconds(), wall_start = WallSeconds();
  g_counting = true;
  Sleep(DWORD(o.seconds) * 1000);
  g_counting = false;
  const double wall = WallSeconds() - wall_start;
  const double cpu = ProcessCpuSeconds() - cpu_start;
  // Both readings date from the latest callback before they were taken, so the difference is
  // accurate to about one frame's work at either end.
  const double thread_cpu = double(g_callback_thread_cpu_ns.load() - thread_start) / 1e9;
  for (int ch = 0; ch < o.channels; ++ch) YkStopVideoCapture(ch);
  YkDeInitDsps();

  std::printf("capture_bench: %d channels at %dx%d, rate %d, %.1f s\n", o.channels, o.width, o.height, o.rate, wall);
  uint64_t total = 0, gaps = 0, bad = 0;
  for (int ch = 0; ch < o.channels; ++ch) {
    const ChannelFigures& f = g_figures[ch];
    std::printf("  channel %2d: %6llu frames, %.2f fps, %llu gaps\n", ch, (unsigned long long)f.frames.load(),
                double(f.frames.load()) / wall, (unsigned long long)f.gaps.load());
    total += f.frames.load();
    gaps += f.gaps.load();
    bad += f.bad_length.load();
  }
  // At 16 channels, rate 25 and 60 s the full count is 24000 frames, so 23760 delivered print as
  // 99.0%.
  std::printf("delivered %.1f%% of the configured rate, %llu gaps, %llu wrong lengths\n",
              100.0 * double(total) / (double(o.rate) * wall * o.channels), (unsigned long long)gaps,
              (unsigned long long)bad);
  std::printf("CPU: process %.1f%% of one core (%.2f%% a channel, card simulator included); "
              "callback thread %.2f%% (%.3f%% a channel)\n",
              100.0 * cpu / wall, 100.0 * cpu / wall / o.channels, 100.0 * thread_cpu / wall,
              100.0 * thread_cpu / wall / o.channels);
  // A low delivery rate alone does not fail the run; gaps and wrong lengths do.
  return gaps == 0 && bad == 0 ? 0 : 1;
}
