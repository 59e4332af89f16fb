// The encoder preset ladder, and Velkenc against libxvidcore called directly.
//
// Encodes the same YUY2 frames (a surveillance scene: still background,
// small moving objects, sensor noise; and a busy scene) at 352x288 and
// 704x576, at each preset 1..5, through Encoril's codec-0 back-end and
// libVelkenc, and through libxvidcore with exactly the flags Velkenc passes
// it. All ten encoders of a scene run side by side on one thread and take
// turns frame by frame, so whatever else loads the machine falls on all of
// them alike; each encode is timed by the thread's CPU clock, so the figures
// are frames per second of one core.
//
// Then the reason for Velkenc's own speed bits: libxvidcore given the raw
// preset words codes presets 1..3 alike and 4..5 alike (same checksum).
//
// Last, the cost word Velkenc reports per frame (the load governor's input)
// for one encoder alone and for as many encoders as the machine has cores,
// and twice as many, all at once: contention raises it.
//
// Usage: velkenc_bench [frames (default 100)] [passes over them (default 3)]
#include <sched.h>
#include <time.h>
#include <xvid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "backends/velkenc_backend.h"
#include "camera_scene.h"
#include "speed_flags.h"

namespace {

using encoril::CodecOutputRoom;
using encoril::CodecSettings;
using dvr::testkit::Scene;
using dvr::testkit::SceneKind;

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

CodecSettings ChannelDefaults(int w, int h) {
  CodecSettings s;  // the channel's defaults: 25 fps, quantiser 5, 384 kbit/s
  s.width = w;
  s.height = h;
  s.key_interval = 25;
  return s;
}

// One encoder of the comparison; Encode returns the coded length.
class BenchEncoder {
 public:
  virtual ~BenchEncoder() = default;
  virtual int Encode(const uint8_t* yuy2, bool key) = 0;
};

// Encoril's path: the codec-0 back-end over libVelkenc.
class ThroughVelkenc : public BenchEncoder {
 public:
  ThroughVelkenc(int w, int h, int preset) : preset_(preset), out_(CodecOutputRoom(w, h)) {
    if (!encoder_.Recreate(ChannelDefaults(w, h))) {
      std::fprintf(stderr, "Velkenc creation failed\n");
      std::exit(1);
    }
  }
  int Encode(const uint8_t* yuy2, bool key) override {
    return encoder_.Encode(yuy2, nullptr, 0, out_.data(), out_.size(), key, preset_, &result_);
  }

 private:
  int preset_;
  std::vector<uint8_t> out_;
  encoril::VelkencEncoder encoder_;
  encoril::EncodedFrame result_;
};

// The same set-up straight on libxvidcore, with the flags Velkenc would pass.
class Direct : public BenchEncoder {
 public:
  // raw: pass the preset's words to the core unchanged.
  Direct(int w, int h, int preset, bool raw = false) : w_(w), out_(CodecOutputRoom(w, h)) {
    const CodecSettings s = ChannelDefaults(w, h);
    xvid_gbl_init_t init = {};
    init.version = XVID_VERSION;
    xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    xvid_enc_zone_t zone = {0, XVID_ZONE_QUANT, s.quantiser * 100, 100};
    xvid_plugin_single_t single = {};
    single.version = XVID_VERSION;
    single.bitrate = s.bitrate_kbps * 1024;
    single.reaction_delay_factor = 16;
    single.averaging_period = 5;
    single.buffer = 100;
    xvid_enc_plugin_t plugin = {xvid_plugin_single, &single};
    xvid_enc_create_t create = {};
    create.version = XVID_VERSION;
    create.profile = 0xF4;
    create.width = w;
    create.height = h;
    create.num_zones = 1;
    create.zones = &zone;
    create.num_plugins = 1;
    create.plugins = &plugin;
    create.fincr = 1;
    create.fbase = s.frame_rate;
    create.max_key_interval = s.key_interval;
    create.bquant_ratio = 150;
    create.bquant_offset = 100;
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) != 0) {
      std::fprintf(stderr, "libxvidcore creation failed\n");
      std::exit(1);
    }
    handle_ = create.handle;
    const encoril::PresetFlags p = encoril::PresetFlagsFor(preset);
    flags_ = raw ? velkenc::CoreFlags{int(p.vop_flags), int(p.motion_flags)}
                 : velkenc::ToCoreFlags(int(p.vop_flags), int(p.motion_flags));
  }
  const uint8_t* output() const { return out_.data(); }
  ~Direct() override { xvid_encore(handle_, XVID_ENC_DESTROY, nullptr, nullptr); }
  int Encode(const uint8_t* yuy2, bool key) override {
    xvid_enc_frame_t frame = {};
    frame.version = XVID_VERSION;
    frame.vop_flags = flags_.vop_flags;
    frame.motion = flags_.motion;
    frame.input.csp = XVID_CSP_YUY2;
    frame.input.plane[0] = const_cast<uint8_t*>(yuy2);
    frame.input.stride[0] = 2 * w_;
    frame.type = key ? XVID_TYPE_IVOP : XVID_TYPE_AUTO;
    frame.bitstream = out_.data();
    frame.length = -1;
    xvid_enc_stats_t stats = {};
    stats.version = XVID_VERSION;
    return xvid_encore(handle_, XVID_ENC_ENCODE, &frame, &stats);
  }

 private:
  int w_;
  std::vector<uint8_t> out_;
  void* handle_ = nullptr;
  velkenc::CoreFlags flags_;
};

struct Tally {
  double seconds = 0;
  size_t bytes = 0;
};

// Mean cost word over the frames of one encoder, with `parallel` encoders
// running at the same time.
double MeanCost(const std::vector<std::vector<uint8_t>>& frames, int w, int h, int parallel) {
  std::vector<double> means(size_t(parallel), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < parallel; ++t) {
    threads.emplace_back([&, t] {
      encoril::VelkencEncoder encoder;
      if (!encoder.Recreate(ChannelDefaults(w, h))) return;
      std::vector<uint8_t> out(CodecOutputRoom(w, h));
      encoril::EncodedFrame result;
      double sum = 0;
      for (size_t i = 0; i < frames.size(); ++i) {
        encoder.Encode(frames[i].data(), nullptr, 0, out.data(), out.size(), i == 0, 4, &result);
        sum += double(result.cost_word() % 100000);
      }
      means[size_t(t)] = sum / double(frames.size());
    });
  }
  for (auto& t : threads) t.join();
  double total = 0;
  for (double m : means) total += m;
  return total / parallel;
}

}  // namespace

int main(int argc, char** argv) {
  const int frame_count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{352, 288}, {704, 576}};
  const struct {
    SceneKind kind;
    const char* name;
  } scenes[] = {{SceneKind::kSurveillance, "surveillance"}, {SceneKind::kBusy, "busy"}};

  std::printf("%d frames x %d passes, one core (thread CPU time)\n", frame_count, passes);
  std::printf("%-13s %-8s %-6s %12s %12s %7s %9s %9s\n", "scene", "size", "preset", "velkenc fps",
              "direct fps", "ratio", "kB/frame", "vs above");
  double ratio_sum = 0, ratio_min = 1e9;
  int ratio_count = 0;
  for (const auto& scene_kind : scenes) {
    for (const Size& size : sizes) {
      Scene scene(size.w, size.h, scene_kind.kind, 3);
      std::vector<std::vector<uint8_t>> frames;
      for (int i = 0; i < frame_count; ++i) frames.push_back(scene.Frame(i));
      std::unique_ptr<BenchEncoder> velkenc[6], direct[6];
      for (int p = 1; p <= 5; ++p) {
        velkenc[p] = std::make_unique<ThroughVelkenc>(size.w, size.h, p);
        direct[p] = std::make_unique<Direct>(size.w, size.h, p);
      }
      Tally tv[6], td[6];
      for (int pass = 0; pass < passes; ++pass) {
        for (int i = 0; i < frame_count; ++i) {
          const bool key = pass == 0 && i == 0;
          for (int p = 5; p >= 1; --p) {
            // Alternate which path goes first so neither gets the warmer cache.
            BenchEncoder* order[2] = {velkenc[p].get(), direct[p].get()};
            Tally* tallies[2] = {&tv[p], &td[p]};
            if (i & 1) {
              std::swap(order[0], order[1]);
              std::swap(tallies[0], tallies[1]);
            }
            for (int k = 0; k < 2; ++k) {
              const double begin = ThreadSeconds();
              const int n = order[k]->Encode(frames[size_t(i)].data(), key);
              tallies[k]->seconds += ThreadSeconds() - begin;
              if (n > 0) tallies[k]->bytes += size_t(n);
            }
          }
        }
      }
      const double total_frames = double(frame_count) * passes;
      for (int p = 5; p >= 1; --p) {
        const double fps = total_frames / tv[p].seconds;
        const double direct_fps = total_frames / td[p].seconds;
        const double ratio = fps / direct_fps;
        ratio_sum += ratio;
        ratio_min = std::min(ratio_min, ratio);
        ++ratio_count;
        char step[16] = "";
        if (p < 5) std::snprintf(step, sizeof(step), "x%.2f", tv[p + 1].seconds / tv[p].seconds);
        std::printf("%-13s %4dx%-3d %-6d %12.1f %12.1f %7.3f %9.2f %9s%s\n", scene_kind.name,
                    size.w, size.h, p, fps, direct_fps, ratio,
                    double(tv[p].bytes) / total_frames / 1024.0, step,
                    tv[p].bytes == td[p].bytes ? "" : "  (output differs)");
      }
    }
  }
  std::printf("ratio velkenc/direct: mean %.3f, lowest %.3f\n", ratio_sum / ratio_count, ratio_min);

  {
    std::printf("\nlibxvidcore with the raw preset words, 352x288 busy scene, %d frames\n",
                frame_count);
    Scene scene(352, 288, SceneKind::kBusy, 3);
    for (int p = 5; p >= 1; --p) {
      Direct raw(352, 288, p, true);
      uint32_t checksum = 2166136261u;
      size_t bytes = 0;
      for (int i = 0; i < frame_count; ++i) {
        const std::vector<uint8_t> frame = scene.Frame(i);
        const int n = raw.Encode(frame.data(), i == 0);
        for (int k = 0; k < n; ++k) checksum = (checksum ^ raw.output()[k]) * 16777619u;
        if (n > 0) bytes += size_t(n);
      }
      std::printf("  preset %d: %8zu bytes, checksum %08x\n", p, bytes, checksum);
    }
  }

  // The processors this process may run on, as Velkenc counts them.
  cpu_set_t affinity;
  CPU_ZERO(&affinity);
  const int cores = sched_getaffinity(0, sizeof(affinity), &affinity) == 0
                        ? std::max(1, CPU_COUNT(&affinity))
                        : int(std::max(1u, std::thread::hardware_concurrency()));
  Scene scene(352, 288, SceneKind::kSurveillance, 3);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < frame_count; ++i) frames.push_back(scene.Frame(i));
  std::printf("\ncost word at 352x288, preset 4 (units: microseconds x 4 / usable processors)\n");
  for (int parallel : {1, cores, 2 * cores}) {
    std::printf("  %3d encoders at once: %8.1f\n", parallel, MeanCost(frames, 352, 288, parallel));
  }
  return 0;
}
