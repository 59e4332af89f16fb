// Binding Pelluxpp, and the repack around pp_postprocess.

#include "deinterlace_filter.h"

#include <atomic>
#include <mutex>

#include "platform/module.h"

namespace pellux {
namespace {

std::mutex g_nameLock;
std::string g_libraryName = "Pelluxpp.dll";
std::atomic<int> g_liveBindings{0};

bool EnsurePlane(AlignedBuffer& b, size_t size) {
  if (b && b.size() >= size) return true;
  return b.Allocate(size, 32);
}

}  // namespace

const char* const kPostProcNames[kPostProcNameCount] = {
    "init_mplayer",    "pp_get_context",  "pp_postprocess",  "pp_free_context",      "sws_getGaussianVec",
    "sws_getConstVec", "sws_normalizeVec", "sws_freeVec",    "sws_getDefaultFilter", "sws_freeFilter",
    "sws_getContext",  "sws_scale",       "sws_scale_ordered", "sws_freeContext",    "MP3_Init",
    "MP3_DecodeFrame", "MP3_Done",        "palette8torgb32", "palette8tobgr32",      "palette8torgb24",
    "palette8tobgr24", "palette8torgb16", "palette8tobgr16", "palette8torgb15",      "palette8tobgr15",
    "decCPUCount",     "incCPUCount",
};

void SetPostProcLibraryName(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_nameLock);
  g_libraryName = name;
}

std::string PostProcLibraryName() {
  std::lock_guard<std::mutex> lock(g_nameLock);
  return g_libraryName;
}

int LiveBindings() { return g_liveBindings.load(); }

PostProcLibrary::PostProcLibrary() {
  ++g_liveBindings;
  module_ = LoadLibrary(PostProcLibraryName().c_str());
  all_resolved_ = module_ != nullptr;
  for (int i = 0; i < kPostProcNameCount; ++i) {
    addresses_[i] = module_ ? GetProcAddress(module_, kPostProcNames[i]) : nullptr;
    if (!addresses_[i]) all_resolved_ = false;
  }
  capabilities_ = 7;
  if (all_resolved_) {
    const int c = capabilities_;
    reinterpret_cast<PelluxppInitMplayer>(addresses_[0])(c & 1, c & 2, c & 0x10, c & 0x20, c & 4, c & 8);
  }
}

PostProcLibrary::~PostProcLibrary() {
  if (module_) FreeLibrary(module_);
  --g_liveBindings;
}

int PostProcLibrary::ContextFlags() const {
  uint32_t flags = PELLUXPP_FORMAT_420;
  if (capabilities_ & 1) flags |= PELLUXPP_CPU_CAPS_MMX;
  if (capabilities_ & 2) flags |= PELLUXPP_CPU_CAPS_MMX2;
  if (capabilities_ & 16) flags |= PELLUXPP_CPU_CAPS_3DNOW;
  return int(flags);
}

DeinterlaceFilter::DeinterlaceFilter() {
  mode_.lumMode = PELLUXPP_MEDIAN_DEINT;
  mode_.chromMode = 0;
  mode_.error = 0;
  mode_.minAllowedY = 1;
  mode_.maxAllowedY = 255;
  mode_.maxClippedThreshold = 0.01f;
  mode_.maxTmpNoise[0] = 700;
  mode_.maxTmpNoise[1] = 1500;
  mode_.maxTmpNoise[2] = 3000;
  mode_.baseDcDiff = 128;
  mode_.flatnessThreshold = 7;
  mode_.forcedQuant = 0;
}

DeinterlaceFilter::~DeinterlaceFilter() {
  if (context_ && binding_ && binding_->freeContext()) binding_->freeContext()(context_);
  context_ = nullptr;
  if (binding_ && --binding_->users <= 0) delete binding_;
  binding_ = nullptr;
}

bool DeinterlaceFilter::EnsureOutputPlanes(size_t luma, size_t chroma) {
  return EnsurePlane(out_y_, luma) && EnsurePlane(out_u_, chroma) && EnsurePlane(out_v_, chroma);
}

int DeinterlaceFilter::Process(uint8_t* frame, int width, int height, Packing packing, WorkPlanes& planes) {
  const size_t luma = size_t(width) * height;
  const size_t chroma = luma / 4;
  // 1. The channel's work planes.
  if (!EnsurePlane(planes.y, luma) || !EnsurePlane(planes.u, chroma) || !EnsurePlane(planes.v, chroma)) return -1;
  // 2. Packed to planes; the chroma of odd rows is dropped.
  PackedToPlanar420(frame, planes.y.data(), planes.u.data(), planes.v.data(), width, height, packing);
  // 3. The binding and the context, at the first frame.
  if (!first_frame_seen_) {
    first_frame_seen_ = true;
    if (!binding_) {
      binding_ = new PostProcLibrary;
      ++binding_->users;
    }
    if (binding_->canPostprocess()) {
      context_ = binding_->getContext()(width, height, binding_->ContextFlags());
      context_width_ = width, context_height_ = height;
    }
  }
  // Without the library, its three calls or a context the frame passes as
  // it came; a null context counts as a missing library.
  if (!binding_ || !binding_->canPostprocess() || !context_) return 0;
  if (width != context_width_ || height != context_height_) {
    // A frame of another size gets a context of its own size: libpostproc's
    // buffers are laid out for the context's picture.
    binding_->freeContext()(context_);
    context_ = binding_->getContext()(width, height, binding_->ContextFlags());
    context_width_ = width, context_height_ = height;
    if (!context_) return 0;
  }
  // 4. The filter's output planes, then the filter.
  if (!EnsureOutputPlanes(luma, chroma)) return -1;
  const uint8_t* src[3] = {planes.y.data(), planes.u.data(), planes.v.data()};
  uint8_t* dst[3] = {out_y_.data(), out_u_.data(), out_v_.data()};
  const int strides[3] = {width, width / 2, width / 2};
  binding_->postprocess()(src, strides, dst, strides, width, height, nullptr, 256, &mode_, context_, 0);
  // 5. Back over the work planes with the fast copy.
  FastCopy(planes.y.data(), out_y_.data(), luma);
  FastCopy(planes.u.data(), out_u_.data(), chroma);
  FastCopy(planes.v.data(), out_v_.data(), chroma);
  // 6. Planes to the caller's frame, in its byte order.
  PlanarToPacked422(planes.y.data(), planes.u.data(), planes.v.data(), frame, width, height, packing);
  return 0;
}

}  // namespace pellux
