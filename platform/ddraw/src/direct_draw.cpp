// The DirectDraw object, its surfaces and clippers. Surfaces live in memory:
// an off-screen surface is a YUY2 pixel block with a pitch wider than its
// rows, the primary surface has no pixels of its own and turns every blit
// into the newest picture of its clipper's window.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "ddraw_internal.h"
#include "platform/window.h"

// Hands out reference-counted DirectDraw objects whose pixels are plain memory. DirectDrawCreateEx
// makes the root object, which in turn creates surfaces and clippers. A caller writes pixels
// between Lock and Unlock of an off-screen surface, then calls Blt on the primary, which finds the
// window through its clipper and lets the source surface pass its rectangle to StorePicture. The
// primary therefore needs a clipper with a window before the first blit. Each surface has its own
// locked flag, which keeps a blit from reading pixels that a caller may still be writing.
const IID IID_IDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

namespace dvr::ddraw {
namespace {

// The first letter lands in the lowest byte, giving 0x32595559.
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
// Keeps sizes small: at most 8192 bytes a row times 4096 rows, 32 MiB.
constexpr int kLargestSide = 4096;
// Rows start on this boundary, as display memory lays them out, so writers
// that ignore the pitch show up in tests.
constexpr int kPitchAlign = 256;

// The count starts at one, which belongs to whoever receives the new object, so the create methods
// don't call AddRef.
template <typename Interface>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return ULONG(++references_); }
  ULONG Release() override {
    // Kept in a local because the member is gone after the delete. The atomic decrement lets just
    // one of several releasing threads see zero.
    const int left = --references_;
    if (left == 0) delete this;
    return ULONG(left);
  }

 private:
  std::atomic<int> references_{1};
};

// Stores the handle unchecked; Blt finds out whether the window still exists. The mutex allows the
// window to change while another thread blits.
class Clipper final : public RefCounted<IDirectDrawClipper> {
 public:
  HRESULT SetHWnd(DWORD, HWND window) override {
    std::lock_guard<std::mutex> guard(lock_);
    window_ = window;
    return DD_OK;
  }
  HRESULT GetHWnd(HWND* window) override {
    if (!window) return DDERR_INVALIDPARAMS;
    std::lock_guard<std::mutex> guard(lock_);
    *window = window_;
    return DD_OK;
  }

 private:
  std::mutex lock_;
  HWND window_ = nullptr;
};

// Right and bottom are exclusive, so {0, 0, width, height} passes, while an empty or reversed
// rectangle fails.
bool Inside(const RECT& r, int width, int height) {
  return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width &&
         r.bottom <= height;
}

// Plays both roles, told apart by the width. A held surface is marked by locked_, not by keeping
// the mutex, so Lock can return to the caller with the mutex free.
class Surface final : public RefCounted<IDirectDrawSurface7> {
 public:
  // A primary surface when width is 0.
  Surface(int width, int height, std::vector<uint8_t> memory, int pitch)
      : width_(width), height_(height), pitch_(pitch), memory_(std::move(memory)) {}
  ~Surface() override {
    if (clipper_) clipper_->Release();
  }

  HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE) override {
    // The size is checked first because FillDesc overwrites the whole structure.
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    if (Primary()) return DDERR_UNSUPPORTED;
    const RECT whole{0, 0, width_, height_};
    const RECT r = rect ? *rect : whole;
    if (!Inside(r, width_, height_)) return DDERR_INVALIDRECT;
    std::unique_lock<std::mutex> guard(lock_);
    if (locked_ && !(flags & DDLOCK_WAIT)) return DDERR_SURFACEBUSY;
    // Returns at once when the surface is free. Otherwise another thread has to call Unlock, since
    // this one sleeps here.
    unlocked_.wait(guard, [&] { return !locked_; });
    locked_ = true;
    FillDesc(desc);
    // Must follow FillDesc, which clears the pointer. With a pitch of 768, top 10 and left 4 give
    // offset 7680 + 8 = 7688.
    desc->lpSurface = memory_.data() + size_t(r.top) * size_t(pitch_) + size_t(r.left) * 2;
    return DD_OK;
  }

  // The rectangle is ignored: a lock covers the whole surface, whatever part was asked for.
  HRESULT Unlock(RECT*) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (!locked_) return DDERR_NOTLOCKED;
    locked_ = false;
    unlocked_.notify_all();
    return DD_OK;
  }

  HRESULT Blt(RECT* dest, IDirectDrawSurface7* source, RECT* source_rect, DWORD flags, DDBLTFX*) override {
    if (!Primary() || !source) return DDERR_UNSUPPORTED;
    HWND window = nullptr;
    {
      // Held while the clipper is used, so SetClipper can't release it meanwhile, and dropped
      // before the copy, which may wait for the source.
      std::lock_guard<std::mutex> guard(lock_);
      if (!clipper_) return DDERR_NOCLIPPERATTACHED;
      clipper_->GetHWnd(&window);
    }
    RECT window_rect{};
    if (!window || !GetWindowRect(window, &window_rect)) return DDERR_NOCLIPLIST;
    const RECT d = dest ? *dest : window_rect;
    // Only an empty destination is refused; it may reach beyond the window.
    if (d.left >= d.right || d.top >= d.bottom) return DDERR_INVALIDRECT;
    // The cast requires a source created by this layer. CopyTo refuses a primary source.
    return static_cast<Surface*>(source)->CopyTo(window, source_rect, d, flags);
  }

  HRESULT SetClipper(IDirectDrawClipper* clipper) override {
    // Taken before the old reference is released, so setting the same clipper again can't destroy
    // it. Null detaches the clipper.
    if (clipper) clipper->AddRef();
    std::lock_guard<std::mutex> guard(lock_);
    if (clipper_) clipper_->Release();
    clipper_ = clipper;
    return DD_OK;
  }

  HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override {
    if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return DDERR_INVALIDPARAMS;
    // Needs no lock, because FillDesc reads only members that are fixed at construction.
    FillDesc(desc);
    return DD_OK;
  }

 private:
  // Unambiguous, since CreateSurface refuses an off-screen width of zero.
  bool Primary() const { return width_ == 0; }

  void FillDesc(DDSURFACEDESC2* desc) const {
    std::memset(desc, 0, sizeof(*desc));
    desc->dwSize = sizeof(DDSURFACEDESC2);
    desc->ddsCaps.dwCaps = DDSCAPS_VIDEOMEMORY | (Primary() ? DDSCAPS_PRIMARYSURFACE : DDSCAPS_OFFSCREENPLAIN);
    desc->dwFlags = DDSD_CAPS;
    if (Primary()) return;
    desc->dwFlags |= DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = DWORD(width_);
    desc->dwHeight = DWORD(height_);
    desc->lPitch = pitch_;
    desc->ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    desc->ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
    desc->ddpfPixelFormat.dwFourCC = kYuy2;
    desc->ddpfPixelFormat.dwYUVBitCount = 16;
  }

  // Off-screen side of a blit: the source rectangle into the window.
  HRESULT CopyTo(HWND window, const RECT* source_rect, const RECT& dest, DWORD flags) {
    if (Primary()) return DDERR_UNSUPPORTED;
    const RECT whole{0, 0, width_, height_};
    RECT s = source_rect ? *source_rect : whole;
    if (!Inside(s, width_, height_)) return DDERR_INVALIDRECT;
    s.left &= ~1;  // YUY2 pairs share their chroma
    std::unique_lock<std::mutex> guard(lock_);
    if (locked_ && !(flags & DDBLT_WAIT)) return DDERR_SURFACEBUSY;
    unlocked_.wait(guard, [&] { return !locked_; });
    // The mutex stays held during the copy, so no Lock can succeed until it ends. The width is
    // rounded down to whole pairs: columns 3 to 9 become 2 to 9, and 6 of those 7 pixels are
    // copied.
    StorePicture(window, memory_.data() + size_t(s.top) * size_t(pitch_) + size_t(s.left) * 2, pitch_,
                 int(s.right - s.left) & ~1, int(s.bottom - s.top), dest);
    return DD_OK;
  }

  const int width_, height_, pitch_;
  std::vector<uint8_t> memory_;
  std::mutex lock_;
  std::condition_variable unlocked_;
  bool locked_ = false;
  // Holds one reference, given back by SetClipper or the destructor.
  IDirectDrawClipper* clipper_ = nullptr;
};

// Its lifetime counts as one presenter holder. Surfaces and clippers hold neither this object nor
// the presenter.
class DirectDraw final : public RefCounted<IDirectDraw7> {
 public:
  DirectDraw() { RetainPresenter(); }
  ~DirectDraw() override { ReleasePresenter(); }

  HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation) override {
    // Either pointer may be null, and both structures get the same answer.
    for (DDCAPS* caps : {driver, emulation}) {
      if (!caps) continue;
      if (caps->dwSize != sizeof(DDCAPS)) return DDERR_INVALIDPARAMS;
      std::memset(caps, 0, sizeof(*caps));
      caps->dwSize = sizeof(DDCAPS);
      caps->dwCaps = DDCAPS_BLT | DDCAPS_BLTFOURCC | DDCAPS_BLTSTRETCH;
      caps->dwNumFourCCCodes = 1;
    }
    return DD_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD flags) override {
    // An exact match: any further flag is refused.
    return flags == DDSCL_NORMAL ? DD_OK : DDERR_UNSUPPORTED;
  }

  HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, IUnknown* outer) override {
    if (!desc || !surface || outer || desc->dwSize != sizeof(DDSURFACEDESC2) || !(desc->dwFlags & DDSD_CAPS))
      return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    const DWORD caps = desc->ddsCaps.dwCaps;
    // Tested first, so size and pixel format are ignored for a primary surface.
    if (caps & DDSCAPS_PRIMARYSURFACE) {
      *surface = new Surface(0, 0, {}, 0);
      return DD_OK;
    }
    if (!(caps & DDSCAPS_OFFSCREENPLAIN)) return DDERR_UNSUPPORTED;
    if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
    const DDPIXELFORMAT& format = desc->ddpfPixelFormat;
    if (!(desc->dwFlags & DDSD_PIXELFORMAT) || !(format.dwFlags & DDPF_FOURCC) || format.dwFourCC != kYuy2)
      return DDERR_INVALIDPIXELFORMAT;
    const int width = int(desc->dwWidth), height = int(desc->dwHeight);
    // A DWORD too big for int turns negative and is refused too. Odd widths would split a YUY2
    // pair.
    if (width <= 0 || height <= 0 || (width & 1) || width > kLargestSide || height > kLargestSide)
      return DDERR_INVALIDPARAMS;
    // Rounds up to a multiple of 256: width 352 needs 704 bytes and gets 768, while 640 needs 1280
    // and gets no padding.
    const int pitch = (width * 2 + kPitchAlign - 1) / kPitchAlign * kPitchAlign;
    std::vector<uint8_t> memory;
    try {
      // Pixels start as zeros. If the allocation fails, the caller's pointer is already null.
      memory.assign(size_t(pitch) * size_t(height), 0);
    } catch (const std::bad_alloc&) {
      return DDERR_OUTOFMEMORY;
    }
    *surface = new Surface(width, height, std::move(memory), pitch);
    return DD_OK;
  }

  // The new clipper has no window, so blits through it return DDERR_NOCLIPLIST until SetHWnd is
  // called.
  HRESULT CreateClipper(DWORD, IDirectDrawClipper** clipper, IUnknown* outer) override {
    if (!clipper || outer) return DDERR_INVALIDPARAMS;
    *clipper = new Clipper;
    return DD_OK;
  }
};

bool SameIid(const IID& a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

}  // namespace
}  // namespace dvr::ddraw

HRESULT WINAPI DirectDrawCreateEx(GUID* driver, void** out, const IID& iid, IUnknown* outer) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  // Only the default display driver, no aggregation and this one interface are accepted; on
  // refusal the caller's pointer stays null.
  if (driver || outer || !dvr::ddraw::SameIid(iid, IID_IDirectDraw7)) return DDERR_INVALIDPARAMS;
  *out = static_cast<IDirectDraw7*>(new dvr::ddraw::DirectDraw);
  return DD_OK;
}
