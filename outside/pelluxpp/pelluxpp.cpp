// Pelluxpp over libpostproc: the context wraps libpostproc's own and keeps
// the libpostproc modes made from the mode records it has been given.

#include "pelluxpp.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/export.h"

namespace {

// Carries frame filtering over to libpostproc, turning the caller's mode record into libpostproc's
// mode text on the way. pp_get_context makes the Context that the other two calls take.
// pp_postprocess finds or builds the mode for the record, then runs the filter or copies the
// planes, and pp_free_context releases the modes and the context together. The library is loaded
// once, on first use, and shared by all contexts. A context exists only when all five functions
// were found, so the later calls use them without checking again.
struct FilterName {
  int mask;
  const char* name;
};

// Table order is the order of the filters in the mode text. Bits that are not listed here have no
// effect.
constexpr FilterName kFilters[] = {
    {PELLUXPP_LINEAR_IPOL_DEINT, "li"},  {PELLUXPP_LINEAR_BLEND_DEINT, "lb"}, {PELLUXPP_CUBIC_IPOL_DEINT, "ci"},
    {PELLUXPP_MEDIAN_DEINT, "md"},       {PELLUXPP_FFMPEG_DEINT, "fd"},       {PELLUXPP_LOWPASS5_DEINT, "l5"},
};

// libpostproc itself, reached through its own handle: its names are the
// ones this library exports, so a plain call would come back here.
struct PostProc {
  void* (*getContext)(int, int, int) = nullptr;
  void (*postprocess)(const uint8_t* [3], const int[3], uint8_t* [3], const int[3], int, int, const int8_t*, int,
                      void*, void*, int) = nullptr;
  void (*freeContext)(void*) = nullptr;
  void* (*getMode)(const char*, int) = nullptr;
  void (*freeMode)(void*) = nullptr;
  // True only when all five pointers were found; pp_get_context gives out no context otherwise.
  bool ok = false;
};

constexpr int kQualityMax = 6;  // PP_QUALITY_MAX

const PostProc& Lib() {
  // The static runs its initializer once, even with several threads calling. A failed load is kept
  // as well: later calls see ok as false and do not try again.
  static const PostProc lib = [] {
    PostProc p;
    // RTLD_LOCAL keeps libpostproc's names out of the global scope, where they would meet the
    // equal names exported here. RTLD_NOW makes an unresolved symbol fail at this point instead of
    // in the middle of a frame.
    void* h = dlopen(PELLUXPP_POSTPROC_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!h) return p;
    p.getContext = reinterpret_cast<decltype(p.getContext)>(dlsym(h, "pp_get_context"));
    p.postprocess = reinterpret_cast<decltype(p.postprocess)>(dlsym(h, "pp_postprocess"));
    p.freeContext = reinterpret_cast<decltype(p.freeContext)>(dlsym(h, "pp_free_context"));
    p.getMode = reinterpret_cast<decltype(p.getMode)>(dlsym(h, "pp_get_mode_by_name_and_quality"));
    p.freeMode = reinterpret_cast<decltype(p.freeMode)>(dlsym(h, "pp_free_mode"));
    p.ok = p.getContext && p.postprocess && p.freeContext && p.getMode && p.freeMode;
    return p;  // the handle stays open for the process
  }();
  return lib;
}

// Owns the libpostproc context and every non-null mode in the list; pp_free_context gives them all
// back.
struct Context {
  void* pp = nullptr;
  // (lumMode, chromMode) -> libpostproc mode; null when no filter is set.
  std::vector<std::pair<std::pair<int, int>, void*>> modes;
};

// libpostproc's mode text for the record's filter words: "md:y" filters
// luma only, "md:n:c" chroma only, "md:c" both.
std::string ModeText(int lum, int chrom) {
  std::string text;
  for (const FilterName& f : kFilters) {
    const bool l = (lum & f.mask) != 0, c = (chrom & f.mask) != 0;
    if (!l && !c) continue;
    // Filters are joined by a slash. With lum 0xA0000 and chrom 0x80000, the blend bit is set for
    // luma only and the median bit for both, which gives "lb:y/md:c".
    if (!text.empty()) text += "/";
    text += f.name;
    text += l && c ? ":c" : l ? ":y" : ":n:c";
  }
  return text;
}

// The two filter words alone form the key, so records that differ in other fields share one mode.
// The result belongs to the context and must not be freed by the caller.
[[maybe_unused]] void* ModeFor(Context* ctx, const PelluxppMode* mode) {
  const std::pair<int, int> key{mode->lumMode, mode->chromMode};
  for (auto& entry : ctx->modes) {
    if (entry.first == key) return entry.second;
  }
  const std::string text = ModeText(mode->lumMode, mode->chromMode);
  // Null stands for an empty text and also for a null from getMode; pp_postprocess then copies the
  // planes. The null is stored too, so the same words are not worked out again.
  void* made = text.empty() ? nullptr : Lib().getMode(text.c_str(), kQualityMax);
  ctx->modes.emplace_back(key, made);
  return made;
}

[[maybe_unused]] void CopyPlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height) {
  // Goes row by row because the two strides may differ; bytes past the width in each destination
  // row stay untouched.
  for (int y = 0; y < height; ++y) std::memcpy(dst + size_t(y) * dstStride, src + size_t(y) * srcStride, size_t(width));
}

int g_switches[6] = {};
long g_initCalls = 0;

}  // namespace

extern "C" {

DVR_EXPORT void init_mplayer(int mmx, int mmx2, int amd3dnow, int amd3dnowExt, int sse, int sse2) {
  const int s[6] = {mmx, mmx2, amd3dnow, amd3dnowExt, sse, sse2};
  std::memcpy(g_switches, s, sizeof(s));
  ++g_initCalls;
}

DVR_EXPORT void* pp_get_context(int width, int height, int flags) {
  // Lib().ok is tested before getContext is used, since the pointers may be null when loading
  // failed.
  if (width <= 0 || height <= 0 || !Lib().ok) return nullptr;
  void* pp = Lib().getContext(width, height, flags);
  if (!pp) return nullptr;
  auto* ctx = new Context;
  ctx->pp = pp;
  return ctx;
}

#ifndef PELLUXPP_OMIT_POSTPROCESS
DVR_EXPORT void pp_postprocess(const uint8_t* src[3], const int srcStride[3], uint8_t* dst[3], const int dstStride[3],
                               int width, int height, const int8_t* qpStore, int qpStride, void* mode, void* context,
                               int pictType) {
  auto* ctx = static_cast<Context*>(context);
  const auto* record = static_cast<const PelluxppMode*>(mode);
  // A rejected call leaves the destination planes as they were.
  if (!ctx || !record || !src || !dst || width <= 0 || height <= 0) return;
  void* m = ModeFor(ctx, record);
  if (!m) {  // no filter: the planes pass unchanged
    CopyPlane(src[0], srcStride[0], dst[0], dstStride[0], width, height);
    // The chroma planes are taken as half size both ways: a 720x576 picture copies 360x288 bytes
    // from each.
    CopyPlane(src[1], srcStride[1], dst[1], dstStride[1], width / 2, height / 2);
    CopyPlane(src[2], srcStride[2], dst[2], dstStride[2], width / 2, height / 2);
    return;
  }
  // libpostproc gets its own mode and context here, never the caller's record or the wrapper
  // around them.
  Lib().postprocess(src, srcStride, dst, dstStride, width, height, qpStore, qpStride, m, ctx->pp, pictType);
}
#endif

DVR_EXPORT void pp_free_context(void* context) {
  auto* ctx = static_cast<Context*>(context);
  if (!ctx) return;
  for (auto& entry : ctx->modes) {
    // Entries for records without a filter hold null and have nothing to free.
    if (entry.second) Lib().freeMode(entry.second);
  }
  Lib().freeContext(ctx->pp);
  delete ctx;
}

// Test control of the stand-in: the switches of the last init_mplayer call
// and the number of calls.
DVR_EXPORT long PelluxppInitCalls(int switches[6]) {
  // Null asks for the count alone; otherwise the array must have room for six ints.
  if (switches) std::memcpy(switches, g_switches, sizeof(g_switches));
  return g_initCalls;
}

// The names the binding looks up but nothing calls: present, doing nothing.
#ifndef PELLUXPP_OMIT_SCALING
DVR_EXPORT void* sws_getGaussianVec(double, double) { return nullptr; }
DVR_EXPORT void* sws_getConstVec(double, int) { return nullptr; }
DVR_EXPORT void sws_normalizeVec(void*, double) {}
DVR_EXPORT void sws_freeVec(void*) {}
DVR_EXPORT void* sws_getDefaultFilter(float, float, float, float, float, float, int) { return nullptr; }
DVR_EXPORT void sws_freeFilter(void*) {}
DVR_EXPORT void* sws_getContext(int, int, int, int, int, int, void*, void*) { return nullptr; }
DVR_EXPORT int sws_scale(void*, uint8_t**, int*, int, int, uint8_t**, int*) { return 0; }
DVR_EXPORT int sws_scale_ordered(void*, uint8_t**, int*, int, int, uint8_t**, int*) { return 0; }
DVR_EXPORT void sws_freeContext(void*) {}
#endif
DVR_EXPORT void MP3_Init(int) {}
DVR_EXPORT int MP3_DecodeFrame(unsigned char*, short) { return 0; }
DVR_EXPORT void MP3_Done(void) {}
DVR_EXPORT void palette8torgb32(const uint8_t*, uint8_t*, long, const uint8_t*) {}
DVR_EXPORT void palette8tobgr32(const uint8_t*, uint8_t*, long, const uint8_t*) {}
DVR_EXPORT void palette8torgb24(const uint8_t*, uint8_t*, long, const uint8_t*) {}
DVR_EXPORT void palette8tobgr24(const uint8_t*, uint8_t*, long, const uint8_t*) {}
DVR_EXPORT void palette8torgb16(const uint8_t*, uint8_t*, long, const uint8_t*) {}
DVR_EXPORT void palette8tobgr16(const uint8_t*, uint8_t*, long, const uint8_t*) {}
DVR_EXPORT void palette8torgb15(const uint8_t*, uint8_t*, long, const uint8_t*) {}
DVR_EXPORT void palette8tobgr15(const uint8_t*, uint8_t*, long, const uint8_t*) {}
DVR_EXPORT void decCPUCount(void) {}
DVR_EXPORT void incCPUCount(void) {}

}  // extern "C"
