// The per-channel median deinterlacer and its binding of the
// post-processing library Pelluxpp, loaded by name at a filter's first frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "aligned_buffer.h"
#include "pelluxpp.h"
#include "pixel_ops.h"
#include "platform/types.h"

namespace pellux {

constexpr int kDeinterlaceMethod = 0x10000;
constexpr int kPostProcNameCount = 27;
// The names looked up, in this order.
extern const char* const kPostProcNames[kPostProcNameCount];

// The library's file name ("Pelluxpp.dll"); tests point it elsewhere.
void SetPostProcLibraryName(const std::string& name);
std::string PostProcLibraryName();
// Bindings alive in the process (one per filter that has seen a frame).
int LiveBindings();

class PostProcLibrary {
 public:
  PostProcLibrary();  // loads and looks up; see loaded() and allResolved()
  ~PostProcLibrary();
  PostProcLibrary(const PostProcLibrary&) = delete;
  PostProcLibrary& operator=(const PostProcLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }
  bool allResolved() const { return all_resolved_; }
  int capabilities() const { return capabilities_; }
  void* address(int i) const { return addresses_[i]; }
  // The three post-processing calls, null when missing.
  PelluxppGetContext getContext() const { return reinterpret_cast<PelluxppGetContext>(addresses_[1]); }
  PelluxppPostprocess postprocess() const { return reinterpret_cast<PelluxppPostprocess>(addresses_[2]); }
  PelluxppFreeContext freeContext() const { return reinterpret_cast<PelluxppFreeContext>(addresses_[3]); }
  bool canPostprocess() const { return getContext() && postprocess() && freeContext(); }
  // pp_get_context's flags from the capability word.
  int ContextFlags() const;

  int users = 0;

 private:
  HMODULE module_ = nullptr;
  void* addresses_[kPostProcNameCount] = {};
  bool all_resolved_ = false;
  int capabilities_ = 7;  // MMX, MMX2, SSE
};

// A channel's three work planes.
struct WorkPlanes {
  AlignedBuffer y, u, v;
  void Release() {
    y.Reset();
    u.Reset();
    v.Reset();
  }
};

class DeinterlaceFilter {
 public:
  DeinterlaceFilter();
  ~DeinterlaceFilter();  // frees the context, drops the binding, frees the planes
  DeinterlaceFilter(const DeinterlaceFilter&) = delete;
  DeinterlaceFilter& operator=(const DeinterlaceFilter&) = delete;

  // Deinterlaces a qualifying frame in place (the caller checked size and
  // method). 0, or -1 when the work planes cannot be allocated.
  int Process(uint8_t* frame, int width, int height, Packing packing, WorkPlanes& planes);

  const PelluxppMode& mode() const { return mode_; }
  bool bound() const { return binding_ != nullptr; }
  void* context() const { return context_; }

 private:
  bool EnsureOutputPlanes(size_t luma, size_t chroma);

  PostProcLibrary* binding_ = nullptr;
  bool first_frame_seen_ = false;
  void* context_ = nullptr;
  int context_width_ = 0, context_height_ = 0;
  PelluxppMode mode_{};
  AlignedBuffer out_y_, out_u_, out_v_;
};

}  // namespace pellux
