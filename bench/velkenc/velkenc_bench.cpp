// The encoder preset ladder, and Velkenc against libxvidcore called directly.
//
// Encodes the same YUY2 frames (a surveillance scene: still background,
// small moving objects, sensor noise; and a busy scene) at 352x288 and
// 704x576, at each preset 1..5, once through Encoril's codec-0 back-end and
// libVelkenc and once through libxvidcore with exactly the flags Velkenc
// passes it. Both run single-threaded and are timed by the thread's CPU
// clock, so the figures are frames per second per core and other load on the
// machine moves them little. Each figure is the best of several rounds that
// alternate the two paths and the presets.
//
// Usage: velkenc_bench [frames per round (default 100)] [rounds (default 3)]
#include <xvid.h>

#include <algorithm>
#include <time.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "backends/velkenc_backend.h"
#include "scene.h"
#include "speed_flags.h"

namespace {

using dvr::encoril::CodecOutputRoom;
using dvr::encoril::CodecSettings;
using dvr::testscene::Scene;
using dvr::testscene::SceneKind;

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

// Seconds for encoding all frames through Velkenc.
double RunVelkenc(const std::vector<std::vector<uint8_t>>& frames, int w, int h, int preset,
                  size_t* bytes) {
  dvr::encoril::VelkencEncoder encoder;
  if (!encoder.Recreate(ChannelDefaults(w, h))) {
    std::fprintf(stderr, "Velkenc creation failed\n");
    std::exit(1);
  }
  std::vector<uint8_t> out(CodecOutputRoom(w, h));
  dvr::encoril::EncodedFrame result;
  *bytes = 0;
  const double begin = ThreadSeconds();
  for (size_t i = 0; i < frames.size(); ++i) {
    int n = encoder.Encode(frames[i].data(), nullptr, 0, out.data(), out.size(), i == 0, preset,
                           &result);
    if (n > 0) *bytes += size_t(n);
  }
  return ThreadSeconds() - begin;
}

// The same encoder set-up and frames straight through libxvidcore.
double RunDirect(const std::vector<std::vector<uint8_t>>& frames, int w, int h, int preset,
                 size_t* bytes) {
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
  const dvr::encoril::PresetFlags preset_flags = dvr::encoril::PresetFlagsFor(preset);
  const velkenc::CoreFlags flags =
      velkenc::ToCoreFlags(int(preset_flags.vop_flags), int(preset_flags.motion_flags));
  std::vector<uint8_t> out(CodecOutputRoom(w, h));
  *bytes = 0;
  const double begin = ThreadSeconds();
  for (size_t i = 0; i < frames.size(); ++i) {
    xvid_enc_frame_t frame = {};
    frame.version = XVID_VERSION;
    frame.vop_flags = flags.vop_flags;
    frame.motion = flags.motion;
    frame.input.csp = XVID_CSP_YUY2;
    frame.input.plane[0] = const_cast<uint8_t*>(frames[i].data());
    frame.input.stride[0] = 2 * w;
    frame.type = i == 0 ? XVID_TYPE_IVOP : XVID_TYPE_AUTO;
    frame.bitstream = out.data();
    frame.length = -1;
    xvid_enc_stats_t stats = {};
    stats.version = XVID_VERSION;
    int n = xvid_encore(create.handle, XVID_ENC_ENCODE, &frame, &stats);
    if (n > 0) *bytes += size_t(n);
  }
  const double seconds = ThreadSeconds() - begin;
  xvid_encore(create.handle, XVID_ENC_DESTROY, nullptr, nullptr);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int frame_count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{352, 288}, {704, 576}};
  const struct {
    SceneKind kind;
    const char* name;
  } scenes[] = {{SceneKind::kSurveillance, "surveillance"}, {SceneKind::kBusy, "busy"}};

  std::printf("%d frames per round, best of %d rounds, one core\n", frame_count, rounds);
  std::printf("%-13s %-8s %-6s %12s %12s %7s %10s %10s\n", "scene", "size", "preset",
              "velkenc fps", "direct fps", "ratio", "kB/frame", "vs next");
  for (const auto& scene_kind : scenes) {
    for (const Size& size : sizes) {
      Scene scene(size.w, size.h, scene_kind.kind, 3);
      std::vector<std::vector<uint8_t>> frames;
      for (int i = 0; i < frame_count; ++i) frames.push_back(scene.Frame(i));
      double best_velkenc[6], best_direct[6];
      size_t bytes[6] = {}, direct_bytes[6] = {};
      for (int p = 1; p <= 5; ++p) best_velkenc[p] = best_direct[p] = 1e9;
      for (int r = 0; r < rounds; ++r) {
        for (int p = 5; p >= 1; --p) {
          best_velkenc[p] =
              std::min(best_velkenc[p], RunVelkenc(frames, size.w, size.h, p, &bytes[p]));
          best_direct[p] =
              std::min(best_direct[p], RunDirect(frames, size.w, size.h, p, &direct_bytes[p]));
        }
      }
      for (int p = 5; p >= 1; --p) {
        const double fps = frame_count / best_velkenc[p];
        const double direct_fps = frame_count / best_direct[p];
        char step[16] = "";
        if (p < 5) std::snprintf(step, sizeof(step), "x%.2f", best_velkenc[p + 1] / best_velkenc[p]);
        std::printf("%-13s %4dx%-3d %-6d %12.1f %12.1f %7.3f %10.2f %10s%s\n", scene_kind.name,
                    size.w, size.h, p, fps, direct_fps, fps / direct_fps,
                    double(bytes[p]) / frame_count / 1024.0, step,
                    bytes[p] == direct_bytes[p] ? "" : "  (output differs)");
      }
    }
  }
  return 0;
}
