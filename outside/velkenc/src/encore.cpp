// ZRH264_encore: create, destroy and encode, with every record copied into
// the encoder core's own version and the results copied back.
#include <xvid.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "global_init.h"
#include "image_copy.h"
#include "instance_registry.h"
#include "plugin_list.h"
#include "speed_flags.h"
#include "velkenc.h"

namespace {

constexpr int kMaxZones = 64;
constexpr int kMaxDimension = 8192;
constexpr int64_t kCostLoMax = 99999;

// The longest frame the encoder core can write for a picture: every
// coefficient of every macroblock an escape code (30 bits x 384) plus the
// macroblock's own header and vectors (120 bytes), and room for the stream
// headers a key frame carries and the core's word-wise bit writer.
constexpr size_t kMacroblockWorstBytes = 1560;
constexpr size_t kFrameHeaderRoom = 16384;

size_t WorstFrameBytes(int width, int height) {
  const size_t macroblocks = size_t((width + 15) / 16) * size_t((height + 15) / 16);
  return macroblocks * kMacroblockWorstBytes + kFrameHeaderRoom;
}

int Create(zrh264_enc_create_t* create) {
  if (create == nullptr) return ZRH264_ERR_FAIL;
  if (create->version != ZRH264_VERSION) return ZRH264_ERR_VERSION;
  create->handle = nullptr;
  if (create->width <= 0 || create->height <= 0 || create->width > kMaxDimension ||
      create->height > kMaxDimension || create->fbase <= 0 || create->fincr < 0) {
    return ZRH264_ERR_FORMAT;
  }
  if (create->num_zones < 0 || create->num_zones > kMaxZones ||
      (create->num_zones > 0 && create->zones == nullptr)) {
    return ZRH264_ERR_FORMAT;
  }

  // A zone whose base is not positive cannot be divided by; such a zone (the
  // all-zero record of a "keep the previous zone" creation that has no
  // previous one) is left out, which leaves the rate to the plug-ins.
  std::vector<xvid_enc_zone_t> zones;
  for (int i = 0; i < create->num_zones; ++i) {
    const zrh264_enc_zone_t& z = create->zones[i];
    if (z.base <= 0 || (z.mode != ZRH264_ZONE_QUANT && z.mode != ZRH264_ZONE_WEIGHT)) continue;
    zones.push_back(xvid_enc_zone_t{z.frame, z.mode, z.increment, z.base});
  }

  velkenc::CorePlugins plugins;
  int result = velkenc::TranslatePlugins(create->num_plugins, create->plugins, &plugins);
  if (result != 0) return result;

  auto instance = std::unique_ptr<velkenc::Instance>(new (std::nothrow) velkenc::Instance);
  if (!instance) return ZRH264_ERR_MEMORY;

  velkenc::EnsureInitialised(0, 0);

  xvid_enc_create_t core = {};
  core.version = XVID_VERSION;
  core.profile = create->profile;
  core.width = create->width;
  core.height = create->height;
  core.num_zones = int(zones.size());
  core.zones = zones.empty() ? nullptr : zones.data();
  core.num_plugins = int(plugins.list.size());
  core.plugins = plugins.list.empty() ? nullptr : plugins.list.data();
  core.num_threads = create->num_threads;
  core.max_bframes = create->max_bframes;
  core.global = create->global;
  core.fincr = create->fincr;
  core.fbase = create->fbase;
  core.max_key_interval = create->max_key_interval;
  core.frame_drop_ratio = create->frame_drop_ratio;
  core.bquant_ratio = create->bquant_ratio;
  core.bquant_offset = create->bquant_offset;
  for (int i = 0; i < 3; ++i) {
    core.min_quant[i] = create->min_quant[i];
    core.max_quant[i] = create->max_quant[i];
  }
  core.start_frame_num = create->start_frame_num;
  core.num_slices = create->num_slices;

  result = xvid_encore(nullptr, XVID_ENC_CREATE, &core, nullptr);
  if (result < 0) return result;
  if (core.handle == nullptr) return ZRH264_ERR_FAIL;
  instance->core = core.handle;
  instance->width = create->width;
  instance->height = create->height;
  create->handle = instance.get();
  velkenc::RegisterInstance(instance.release());
  return 0;
}

int Destroy(void* handle) {
  velkenc::Instance* instance = velkenc::UnregisterInstance(handle);
  if (instance == nullptr) return ZRH264_ERR_FAIL;
  int result = xvid_encore(instance->core, XVID_ENC_DESTROY, nullptr, nullptr);
  delete instance;
  return result;
}

// The block map rides in plane 2 of a YUY2 picture with stride 1 = its length
// in bytes + 1. Both ways the system counts a picture's blocks give the
// right length (they agree for sizes in whole blocks).
bool BlockMapLengthFits(const velkenc::Instance& instance, int map_bytes) {
  const int w = instance.width, h = instance.height;
  return map_bytes == (w * h * 2) / 64 || map_bytes == (w / 8) * (h / 8) * 2;
}

// The processors this process may run on: its affinity mask (taskset,
// container limits), or the online count when the mask cannot be read.
int64_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? online : 1;
}

// The cost word is the encode call's wall time in units of a quarter of
// one processor's share of the machine: microseconds x 4 / the processors
// the process may run on.
// The encoder library's budgets were set for all channels sharing one CPU;
// spreading the figure over the processors keeps them meaning "the machine
// is nearly full" here, and contention still raises it because it is wall
// time. Packed as hi * 100000 + lo.
int PackCost(int64_t microseconds) {
  static const int64_t cpus = UsableProcessors();
  if (microseconds <= 0) return 0;
  int64_t units = microseconds * 4 / cpus;
  if (units < 1) units = 1;
  const int64_t hi = units / (kCostLoMax + 1), lo = units % (kCostLoMax + 1);
  return int((hi > 20000 ? 20000 : hi) * (kCostLoMax + 1) + lo);
}

int Encode(void* handle, zrh264_enc_frame_t* frame, zrh264_enc_stats_t* stats) {
  velkenc::Instance* instance = velkenc::FindInstance(handle);
  if (instance == nullptr) return ZRH264_ERR_FAIL;
  if (frame == nullptr) return ZRH264_ERR_FAIL;
  if (frame->version != ZRH264_VERSION) return ZRH264_ERR_VERSION;
  if (stats != nullptr && stats->version != ZRH264_VERSION) return ZRH264_ERR_VERSION;
  if (frame->bitstream == nullptr || frame->length < -1) return ZRH264_ERR_FORMAT;
  if (!velkenc::ImageHasPlanes(frame->input)) return ZRH264_ERR_FORMAT;

  xvid_enc_frame_t core = {};
  core.version = XVID_VERSION;
  core.vol_flags = frame->vol_flags;
  core.quant_intra_matrix = frame->quant_intra_matrix;
  core.quant_inter_matrix = frame->quant_inter_matrix;
  core.par = frame->par;
  core.par_width = frame->par_width;
  core.par_height = frame->par_height;
  core.fincr = frame->fincr;
  const velkenc::CoreFlags flags = velkenc::ToCoreFlags(frame->vop_flags, frame->motion);
  core.vop_flags = flags.vop_flags;
  core.motion = flags.motion;
  velkenc::CopyImage(frame->input, &core.input);
  const int csp = frame->input.csp & ~int(ZRH264_CSP_VFLIP);
  if (csp == ZRH264_CSP_YUY2 || csp == ZRH264_CSP_UYVY || csp == ZRH264_CSP_YVYU) {
    if (core.input.stride[0] == 0) core.input.stride[0] = 2 * instance->width;
    if (frame->input.plane[2] != nullptr) {
      if (!BlockMapLengthFits(*instance, frame->input.stride[1] - 1)) return ZRH264_ERR_FORMAT;
      // The map is checked and then kept from the core. Using it as a
      // per-macroblock quantiser hint (libxvidcore's dquant table) crashes
      // the library when several encoders run at once, so it only tells
      // the caller's picture apart from a malformed one.
      core.input.plane[2] = nullptr;
      core.input.stride[1] = 0;
    }
  }
  core.type = frame->type;
  core.quant = frame->quant;
  core.bframe_threshold = frame->bframe_threshold;
  // The core writes without looking at the length. A buffer shorter than
  // the worst frame gets the frame through the instance's own buffer, and
  // only when it fits.
  const size_t worst = WorstFrameBytes(instance->width, instance->height);
  const bool through_scratch = frame->length != -1 && size_t(frame->length) < worst;
  if (through_scratch && instance->scratch.size() < worst) {
    try {
      instance->scratch.resize(worst);
    } catch (const std::bad_alloc&) {
      return ZRH264_ERR_MEMORY;
    }
  }
  core.bitstream = through_scratch ? instance->scratch.data() : frame->bitstream;
  core.length = through_scratch ? int(worst) : frame->length;

  xvid_enc_stats_t core_stats = {};
  core_stats.version = XVID_VERSION;

  const auto begin = std::chrono::steady_clock::now();
  const int result = xvid_encore(instance->core, XVID_ENC_ENCODE, &core, &core_stats);
  const auto spent = std::chrono::steady_clock::now() - begin;

  if (through_scratch && result > 0) {
    if (result > frame->length) return ZRH264_ERR_LENGTH;
    std::memcpy(frame->bitstream, instance->scratch.data(), size_t(result));
  }

  frame->out_flags = core.out_flags;
  if (stats != nullptr) {
    stats->type = core_stats.type;
    stats->quant = core_stats.quant;
    stats->vol_flags = core_stats.vol_flags;
    stats->vop_flags = core_stats.vop_flags;
    stats->length = core_stats.length;
    stats->hlength = core_stats.hlength;
    stats->kblks = core_stats.kblks;
    stats->mblks = core_stats.mblks;
    stats->ublks = core_stats.ublks;
    stats->sse_y = core_stats.sse_y;
    stats->sse_u = core_stats.sse_u;
    stats->sse_v = PackCost(std::chrono::duration_cast<std::chrono::microseconds>(spent).count());
  }
  return result;
}

}  // namespace

extern "C" VELKENC_API int ZRH264_encore(void* handle, int opt, void* param1, void* param2) {
  switch (opt) {
    case ZRH264_ENC_CREATE:
      return Create(static_cast<zrh264_enc_create_t*>(param1));
    case ZRH264_ENC_DESTROY:
      return Destroy(handle);
    case ZRH264_ENC_ENCODE:
      return Encode(handle, static_cast<zrh264_enc_frame_t*>(param1),
                    static_cast<zrh264_enc_stats_t*>(param2));
    default:
      return ZRH264_ERR_FAIL;
  }
}
