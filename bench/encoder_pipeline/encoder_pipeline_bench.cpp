// Feeds the encoder library from one producer thread per channel at 25
// frames a second (real clock, real pacing, real codecs) and prints what
// came out: encoded and skipped main packets per second per channel, queue
// drops, governor drops, ring resets and the process's CPU share, then the
// largest channel count that kept at least 99.5% of the offered frames.
// "kept" counts frames that became a main packet (coded, or skipped as a
// static frame); "taken" also counts the frames the load governor dropped,
// so the two columns tell the pipeline's capacity from the governor's
// choices.
//
//   encoder_pipeline_bench                 3 s per configuration
//   encoder_pipeline_bench --seconds=60    the long runs
//   --channels=1,4,8  --sizes=352,704  --scenes=surveillance,busy

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Encoril.h"
#include "channel_table.h"
#include "platform/paths.h"
#include "camera_scene.h"
#include "testkit.h"

namespace {

using encoril::ChannelTable;
using dvr::testkit::Scene;
using dvr::testkit::SceneKind;

constexpr int kFrameRate = 25;
constexpr int kRenderedFrames = 50;

struct ChannelCounters {
  std::atomic<int64_t> key{0}, other{0}, skip{0}, sub{0}, motion{0};
};
ChannelCounters g_counters[32];

int __stdcall CountPacket(int channel, const void* data, int length, unsigned type) {
  if (channel < 0 || channel >= 32) return 0;
  ChannelCounters& c = g_counters[channel];
  static const uint8_t kZero[4] = {0, 0, 0, 0};
  switch (type) {
    case 0x00000000u: c.key++; break;
    case 0x01000000u:
      if (length == 4 && std::memcmp(data, kZero, 4) == 0) c.skip++; else c.other++;
      break;
    case 0x08000000u: c.motion++; break;
    default: c.sub++; break;
  }
  return 0;
}

double CpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
  double encoded_per_s = 0, skipped_per_s = 0;  // per channel
  int64_t offered = 0, queue_drops = 0, governor_drops = 0, ring_resets = 0, processed = 0;
  double cpu_cores = 0;
  // Offered frames that became a main packet (coded or skipped as static).
  double kept() const { return offered ? double(processed - governor_drops) / double(offered) : 0; }
  // Offered frames the encoder threads took in at all (governor drops too).
  double taken() const { return offered ? double(processed) / double(offered) : 0; }
};

Result Run(int channels, int width, int height, SceneKind kind, double seconds,
           const std::vector<std::vector<uint8_t>>& frames) {
  for (auto& c : g_counters) c.key = c.other = c.skip = c.sub = c.motion = 0;
  std::vector<ZRHANDLE> handles;
  for (int ch = 0; ch < channels; ++ch) {
    ZRHANDLE h = ZRChannelOpen(9100 + ch);
    if (!h) {
      std::fprintf(stderr, "open of channel %d failed\n", ch);
      std::exit(1);
    }
    ZRSetVidCapSize(h, width, height);
    ZRSetIBPMode(h, 100, 0, 0, kFrameRate);
    ZRRegisterStreamReadCallback(h, &CountPacket);
    if (ZRStartVideoCaptureEx(h, 0, channels) != 0) {
      std::fprintf(stderr, "start of channel %d failed\n", ch);
      std::exit(1);
    }
    handles.push_back(h);
  }
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int64_t>> offered(channels), dropped(channels);
  std::vector<std::thread> producers;
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = CpuSeconds();
  for (int ch = 0; ch < channels; ++ch) {
    producers.emplace_back([&, ch] {
      auto next = std::chrono::steady_clock::now();
      for (int n = 0; !stop.load(); ++n) {
        const auto& f = frames[size_t((n + ch * 7) % int(frames.size()))];
        const int r = ZRWriteYUVFrame(handles[size_t(ch)], f.data(), int(f.size()));
        offered[size_t(ch)]++;
        if (r == 2) dropped[size_t(ch)]++;
        next += std::chrono::microseconds(1000000 / kFrameRate);
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : producers) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  // Let the encoders finish what is queued before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  Result r;
  ChannelTable& table = ChannelTable::Instance();
  int64_t encoded = 0, skipped = 0;
  for (int ch = 0; ch < channels; ++ch) {
    r.offered += offered[size_t(ch)];
    r.queue_drops += dropped[size_t(ch)];
    if (auto* e = table.config(ch).encoder) {
      r.processed += e->stats().frames.load();
      r.governor_drops += e->stats().governor_drops.load();
    }
    r.ring_resets += table.reader(ch).ring_resets();
    encoded += g_counters[ch].key + g_counters[ch].other;
    skipped += g_counters[ch].skip;
  }
  r.encoded_per_s = double(encoded) / wall / channels;
  r.skipped_per_s = double(skipped) / wall / channels;
  r.cpu_cores = cpu / wall;
  for (ZRHANDLE h : handles) ZRChannelClose(h);
  (void)kind;
  return r;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  std::vector<int> channel_counts = {1, 4, 8, 16, 24, 32};
  std::vector<int> sizes = {352, 704};
  std::vector<std::string> scenes = {"surveillance", "busy"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* key) -> const char* {
      const size_t n = std::strlen(key);
      return a.compare(0, n, key) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = value("--seconds=")) seconds = std::atof(v);
    else if (const char* v = value("--channels=")) {
      channel_counts.clear();
      for (auto& s : Split(v)) channel_counts.push_back(std::atoi(s.c_str()));
    } else if (const char* v = value("--sizes=")) {
      sizes.clear();
      for (auto& s : Split(v)) sizes.push_back(std::atoi(s.c_str()));
    } else if (const char* v = value("--scenes=")) {
      scenes = Split(v);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds=S] [--channels=1,4] [--sizes=352,704] [--scenes=surveillance,busy]\n",
                   argv[0]);
      return 2;
    }
  }

  // A program folder of its own, with the stand-in of the capture library's
  // count export linked in as "libGrabon.so".
  dvr::testkit::TempHome home;
  const std::string bin = dvr::testkit::BinFolder();
  symlink(dvr::JoinPath(bin, "libDvrTestGrabon.so").c_str(), home.File("libGrabon.so").c_str());
  {
    std::string ini = "[Grabon]\nTotalChannels=32\n";
    dvr::testkit::WriteFile(home.File("GrabonStub.ini"), ini);
  }

  std::printf("encoder pipeline: %d fps, %.0f s per configuration, %u hardware threads\n",
              kFrameRate, seconds, std::thread::hardware_concurrency());
  std::printf("%-12s %-8s %3s | %9s %9s | %8s %8s %8s %7s | %6s %6s %5s\n", "scene", "size", "N", "enc/s/ch",
              "skip/s/ch", "offered", "q-drops", "gov-drop", "resets", "kept%", "taken%", "cores");
  for (const std::string& scene_name : scenes) {
    const SceneKind kind = scene_name == "busy" ? SceneKind::kBusy : SceneKind::kSurveillance;
    for (int width : sizes) {
      const int height = width == 704 ? 576 : 288;
      Scene scene(width, height, kind);
      std::vector<std::vector<uint8_t>> frames;
      for (int i = 0; i < kRenderedFrames; ++i) frames.push_back(scene.Frame(i));
      int held = 0;
      int taken_held = 0;
      for (int n : channel_counts) {
        const Result r = Run(n, width, height, kind, seconds, frames);
        char size[16];
        std::snprintf(size, sizeof(size), "%dx%d", width, height);
        std::printf("%-12s %-8s %3d | %9.2f %9.2f | %8lld %8lld %8lld %7lld | %6.2f %6.2f %5.2f\n",
                    scene_name.c_str(), size, n, r.encoded_per_s, r.skipped_per_s, (long long)r.offered,
                    (long long)r.queue_drops, (long long)r.governor_drops, (long long)r.ring_resets,
                    100.0 * r.kept(), 100.0 * r.taken(), r.cpu_cores);
        std::fflush(stdout);
        if (r.kept() >= 0.995) held = n;
        if (r.taken() >= 0.995) taken_held = n;
      }
      std::printf("%-12s %dx%d over %.0f s: largest N with >= 99.5%% of offered frames encoded: %d; "
                  "taken in by the encoder threads (governor drops included): %d\n",
                  scene_name.c_str(), width, height, seconds, held, taken_held);
    }
  }
  return 0;
}
