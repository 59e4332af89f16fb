// Velkenc's plug-ins and their translation for the encoder core.
//
// The exported plug-in functions are what a caller lists by address at
// creation. Velkenc recognises them there and lists the core's own plug-in
// instead, with the parameter record copied into the core's version; when
// called directly they speak the core's plug-in protocol.
#include <xvid.h>

#include "plugin_list.h"
#include "velkenc.h"

extern "C" {

// The address of this function is what TranslateOne compares with. A direct call goes straight to
// the core's plug-in, so its parameters must then be the core's records, not the ZRH264 ones.
VELKENC_API int ZRH264_plugin_single(void* handle, int opt, void* param1, void* param2) {
  return xvid_plugin_single(handle, opt, param1, param2);
}
VELKENC_API int ZRH264_plugin_2pass1(void* handle, int opt, void* param1, void* param2) {
  return xvid_plugin_2pass1(handle, opt, param1, param2);
}
VELKENC_API int ZRH264_plugin_2pass2(void* handle, int opt, void* param1, void* param2) {
  return xvid_plugin_2pass2(handle, opt, param1, param2);
}
VELKENC_API int ZRH264_plugin_lumimasking(void* handle, int opt, void* param1, void* param2) {
  return xvid_plugin_lumimasking(handle, opt, param1, param2);
}
VELKENC_API int ZRH264_plugin_dump(void* handle, int opt, void* param1, void* param2) {
  return xvid_plugin_dump(handle, opt, param1, param2);
}

}  // extern "C"

namespace velkenc {
namespace {

// Checks a caller's record before its other fields are read. The final test looks at *error, so it
// must be 0 on entry; a null record and a wrong version set different codes, and both return null.
template <typename T>
const T* VersionedParam(const void* param, int* error) {
  const T* record = static_cast<const T*>(param);
  if (record == nullptr) {
    *error = ZRH264_ERR_FORMAT;
  } else if (record->version != ZRH264_VERSION) {
    *error = ZRH264_ERR_VERSION;
  }
  return *error == 0 ? record : nullptr;
}

// Picks the plug-in by function address. An accepted entry adds one element to out->list, which
// keeps the caller's order.
int TranslateOne(const zrh264_enc_plugin_t& in, CorePlugins* out) {
  int error = 0;
  if (in.func == ZRH264_plugin_single) {
    auto* p = VersionedParam<zrh264_plugin_single_t>(in.param, &error);
    if (p == nullptr) return error;
    // The record is stored before the list entry, because the entry needs the address of its final
    // place in the deque.
    out->single.push_back(
        {XVID_VERSION, p->bitrate, p->reaction_delay_factor, p->averaging_period, p->buffer});
    out->list.push_back({xvid_plugin_single, &out->single.back()});
  } else if (in.func == ZRH264_plugin_2pass1) {
    auto* p = VersionedParam<zrh264_plugin_2pass1_t>(in.param, &error);
    if (p == nullptr) return error;
    if (p->filename == nullptr) return ZRH264_ERR_FORMAT;
    // The name's pointer is passed on, not its characters, so the caller's string must stay valid
    // for as long as the core reads it.
    out->pass1.push_back({XVID_VERSION, p->filename});
    out->list.push_back({xvid_plugin_2pass1, &out->pass1.back()});
  } else if (in.func == ZRH264_plugin_2pass2) {
    auto* p = VersionedParam<zrh264_plugin_2pass2_t>(in.param, &error);
    if (p == nullptr) return error;
    if (p->filename == nullptr) return ZRH264_ERR_FORMAT;
    xvid_plugin_2pass2_t core = {};
    core.version = XVID_VERSION;
    core.bitrate = p->bitrate;
    core.filename = p->filename;
    core.keyframe_boost = p->keyframe_boost;
    core.curve_compression_high = p->curve_compression_high;
    core.curve_compression_low = p->curve_compression_low;
    core.overflow_control_strength = p->overflow_control_strength;
    core.max_overflow_improvement = p->max_overflow_improvement;
    core.max_overflow_degradation = p->max_overflow_degradation;
    core.kfreduction = p->kfreduction;
    core.kfthreshold = p->kfthreshold;
    core.container_frame_overhead = p->container_frame_overhead;
    core.vbv_size = p->vbv_size;
    core.vbv_initial = p->vbv_initial;
    core.vbv_maxrate = p->vbv_maxrate;
    core.vbv_peakrate = p->vbv_peakrate;
    out->pass2.push_back(core);
    out->list.push_back({xvid_plugin_2pass2, &out->pass2.back()});
  } else if (in.func == ZRH264_plugin_lumimasking) {
    // Unlike the rate plug-ins, this one may come without a record, which means method 0. A record
    // that is given must still carry the right version.
    const zrh264_plugin_lumimasking_t* p = nullptr;
    if (in.param != nullptr) {
      p = VersionedParam<zrh264_plugin_lumimasking_t>(in.param, &error);
      if (p == nullptr) return error;
    }
    out->masking.push_back({XVID_VERSION, p ? p->method : 0});
    out->list.push_back({xvid_plugin_lumimasking, &out->masking.back()});
  } else if (in.func == ZRH264_plugin_dump) {
    out->list.push_back({xvid_plugin_dump, nullptr});
  } else {
    // The core's own functions end up here too: xvid_plugin_single has a different address from
    // its exported wrapper.
    return ZRH264_ERR_FORMAT;
  }
  return 0;
}

}  // namespace

// Accepts 0 to 16 entries; with a count of 0 the pointer may be null and out stays as it was. The
// first bad entry ends the loop with earlier ones already in out, so out is of use only when the
// result is 0.
int TranslatePlugins(int count, const zrh264_enc_plugin_t* plugins, CorePlugins* out) {
  if (count < 0 || count > kMaxPlugins || (count > 0 && plugins == nullptr)) {
    return ZRH264_ERR_FORMAT;
  }
  for (int i = 0; i < count; ++i) {
    int result = TranslateOne(plugins[i], out);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace velkenc
