// Sixteen ports of libRavelo.so playing 352x288 record files at once, each
// into an offscreen window: first at normal speed for a while (do they keep
// real time?), then at 16x to the files' end (how fast can each port decode
// and show?). Prints frames a second per port, the process's processor share
// and the system load Ravelo reports.
//
//   ravelo_bench [seconds at normal speed, default 10]

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Ravelo.h"
#include "platform/window.h"
#include "record_file.h"
#include "testkit.h"

namespace {

// Measures playback in two phases that reuse the same open ports and panels. CountFrame is each
// panel's frame sink and raises its port's entry in g_frames, which main reads and clears; the end
// of a file arrives as a message to the main window. Ports get their sink, end message and file
// before Play, and main gathers frames and seconds per port, plus processor time, for Report to
// print after each phase.
constexpr int kPorts = RAVELO_MAX_PORTS;
constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr UINT kEndMessage = 0x421;

// Atomic, so the sink may count on another thread while main reads or clears an entry.
std::atomic<int> g_frames[kPorts];

void WINAPI CountFrame(HWND, const void*, int, int, int, void* user) {
  // The user pointer is not an address: it carries the port number that main cast into it, which
  // must stay below kPorts.
  ++g_frames[reinterpret_cast<intptr_t>(user)];
}

// Sums user and system time over all threads of the process, so a difference can exceed the wall
// time.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Report(const char* phase, const std::vector<int>& frames, const std::vector<double>& seconds, double cpu,
            double wall, int system_load) {
  std::printf("%s\n  port  frames  fps\n", phase);
  double total = 0;
  for (int p = 0; p < kPorts; ++p) {
    const double fps = seconds[size_t(p)] > 0 ? frames[size_t(p)] / seconds[size_t(p)] : 0;
    total += fps;
    std::printf("  %4d  %6d  %6.1f\n", p, frames[size_t(p)], fps);
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // Eight processor seconds in ten of wall time on four cores print as 80% of one core and 20.0%
  // of 4.
  std::printf("  all ports: %.1f fps; process CPU %.0f%% of one core, %.1f%% of %ld; system load (GetCPUUsage) %d%%\n\n",
              total, 100 * cpu / wall, 100 * cpu / wall / double(cpus), cpus, system_load);
}

}  // namespace

int main(int argc, char** argv) {
  const double normal_seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  // The file outlasts the first phase by 100 frames, 4 s at 25 fps: ten seconds give 350 frames,
  // about 250 of them played at normal speed.
  const int file_frames = int(normal_seconds * 25) + 100;
  dvr::testkit::TempDir dir;
  const std::string path = dir.path() + "/bench.avi";
  dvr::testkit::RecordFileShape shape;
  shape.width = kWidth;
  shape.height = kHeight;
  shape.frames = file_frames;
  if (std::string error = dvr::testkit::WriteRecordFile(path, shape); !error.empty()) {
    std::fprintf(stderr, "cannot write the record file: %s\n", error.c_str());
    return 1;
  }
  std::printf("16 ports, %dx%d \"Z264\" record file of %d frames at 25 fps with 8 kHz PCM\n\n", kWidth, kHeight,
              file_frames);

  Jx_PlayM4_Init();
  RECT rect{0, 0, kWidth, kHeight};
  HWND main_window = DvrCreateWindow("RaveloBench", "main", &rect, TRUE, nullptr, nullptr);
  std::vector<HWND> panels;
  for (intptr_t p = 0; p < kPorts; ++p) {
    HWND panel = DvrCreateWindow("TPanel", "panel", &rect, TRUE, nullptr, nullptr);
    DvrSetWindowFrameSink(panel, &CountFrame, reinterpret_cast<void*>(p));
    panels.push_back(panel);
    if (!Jx_PlayM4_SetFileEndMsg(LONG(p), main_window, kEndMessage) || !Jx_PlayM4_OpenFile(LONG(p), path.c_str()) ||
        !Jx_PlayM4_SetPicQuality(LONG(p), 0)) {
      std::fprintf(stderr, "port %d does not open the file\n", int(p));
      return 1;
    }
  }
  Jx_PlayM4_PlaySound(0);

  // Normal speed.
  Jx_PlayM4_GetCPUUsage();
  double cpu0 = CpuSeconds(), t0 = Now();
  for (int p = 0; p < kPorts; ++p) Jx_PlayM4_Play(p, panels[size_t(p)]);
  usleep(useconds_t(normal_seconds * 1e6));
  double wall = Now() - t0;
  std::vector<int> frames(kPorts);
  std::vector<double> seconds(kPorts, wall);
  for (int p = 0; p < kPorts; ++p) frames[size_t(p)] = g_frames[p].load();
  Report("normal speed (25 fps is real time):", frames, seconds, CpuSeconds() - cpu0, wall, Jx_PlayM4_GetCPUUsage());

  // 16x to the end of the files: the decoding rate itself.
  for (int p = 0; p < kPorts; ++p) {
    // Cleared before speeding up, so the first phase's frames are left out; 16x is two to the
    // fourth, hence four calls.
    g_frames[p] = 0;
    for (int i = 0; i < 4; ++i) Jx_PlayM4_Fast(p);
  }
  cpu0 = CpuSeconds();
  t0 = Now();
  std::vector<bool> ended(kPorts, false);
  for (int left = kPorts; left > 0;) {
    MSG msg{};
    if (!DvrGetMessage(main_window, &msg, 120000)) break;
    // The range test must come before ended is indexed, and a repeated end message is dropped so
    // that left falls once per port.
    if (msg.message != kEndMessage || msg.wParam >= WPARAM(kPorts) || ended[msg.wParam]) continue;
    ended[msg.wParam] = true;
    // Ports finish at different moments, so each gets its own time in place of the shared wall
    // time.
    seconds[msg.wParam] = Now() - t0;
    frames[msg.wParam] = g_frames[msg.wParam].load();
    --left;
  }
  wall = Now() - t0;
  Report("16x to the end (decode and show as fast as the schedule allows):", frames, seconds, CpuSeconds() - cpu0,
         wall, Jx_PlayM4_GetCPUUsage());

  // Ports are freed before the panels they play into are destroyed.
  Jx_PlayM4_Free();
  for (HWND panel : panels) DestroyWindow(panel);
  DestroyWindow(main_window);
  return 0;
}
