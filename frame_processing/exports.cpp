// The 18 exports, their argument checks and result codes; the work is in
// the units behind them.

#include "Pellux.h"
#include "channel_slots.h"
#include "pixel_ops.h"
#include "preview_overlay.h"

using pellux::ChannelSlot;
using pellux::Slot;

namespace {

// The failure code of the checks below. 0 also covers a frame left as it came, so 0 does not prove
// that a frame was processed.
constexpr int kFail = -1;

bool Even(int v) { return (v & 1) == 0; }

// Source 160..1024 x 120..768, destination 96..2048 x 64..1100, all even
// (odd sizes would overrun the planes).
bool ResizeSizesOk(int sw, int sh, int dw, int dh) {
  // The lower bounds also keep the resizer's table divisions by dstWidth - 1 and dstHeight - 1
  // away from zero.
  return sw >= 160 && sw <= 1024 && sh >= 120 && sh <= 768 && dw >= 96 && dw <= 2048 && dh >= 64 && dh <= 1100 &&
         Even(sw) && Even(sh) && Even(dw) && Even(dh);
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Null both for a channel outside the range and for one with no overlay started, so callers that
// test the result need no channel check of their own.
pellux::ChannelOverlay* OverlayOf(int channel) {
  ChannelSlot* s = Slot(channel);
  return s ? s->overlay.get() : nullptr;
}

}  // namespace

// --- Deinterlacer ----------------------------------------------------------------

DVR_API int __stdcall ZR_InitVideoProc(int channel) {
  ChannelSlot* s = Slot(channel);
  if (!s) return kFail;
  // The old filter goes first, giving back its context and binding before a new one exists. The
  // work planes stay in the slot for the next filter to reuse.
  s->filter.reset();
  // With nothrow, lack of memory gives null and so kFail, not an exception crossing the exported
  // call. The post-processing library is not loaded until the first frame.
  s->filter.reset(new (std::nothrow) pellux::DeinterlaceFilter);
  return s->filter ? 0 : kFail;
}

DVR_API int __stdcall ZR_PutFrameVideoProc(int channel, uint8_t* frame, int width, int height, int packing,
                                           int method) {
  ChannelSlot* s = Slot(channel);
  if (!s || !frame || !s->filter) return kFail;
  // Frames that do not qualify succeed unchanged, and this comes before the evenness test: 704 x
  // 288 returns 0, 704 x 576 with the median method is filtered, and 353 x 480 with that method
  // fails.
  if (height <= 288 || width < 352 || method != PELLUX_METHOD_MEDIAN) return 0;
  if (!Even(width) || !Even(height)) return kFail;
  // Any packing value other than UYVY is taken as YUY2.
  const auto order = packing == PELLUX_PACKING_UYVY ? pellux::Packing::kUyvy : pellux::Packing::kYuy2;
  return s->filter->Process(frame, width, height, order, s->planes);
}

DVR_API int __stdcall ZR_ReleaseVideoProc(int channel) {
  ChannelSlot* s = Slot(channel);
  if (!s) return kFail;
  s->filter.reset();
  s->planes.Release();
  return 0;
}

// --- Resizer -----------------------------------------------------------------------

DVR_API int __stdcall ZR_InitVideoResizer(int channel, int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                                          int packed) {
  ChannelSlot* s = Slot(channel);
  if (!s) return kFail;
  // Dropped before the sizes are checked, so a failed call leaves the channel without a resizer
  // and later frames fail until an init succeeds.
  s->resizer.reset();
  if (!ResizeSizesOk(srcWidth, srcHeight, dstWidth, dstHeight)) return kFail;
  s->resizer = pellux::FrameResizer::Make(srcWidth, srcHeight, dstWidth, dstHeight, packed != 0);
  if (!s->resizer) return kFail;
  // Two bytes per pixel suit the packed format and are more than planar 4:2:0 needs: 352 x 288
  // reserves 202752 bytes, of which a planar picture fills 152064.
  const size_t need = size_t(dstWidth) * dstHeight * 2;
  // The buffer only grows here. A smaller picture reuses it, while a larger one frees the old
  // block and ends any pointer handed out earlier.
  if (!s->resizeOutput || s->resizeOutput.size() < need) {
    if (!s->resizeOutput.Allocate(need, 128)) {
      s->resizer.reset();
      return kFail;
    }
  }
  return 0;
}

DVR_API int __stdcall ZR_PutFrameVideoResize(int channel, const uint8_t* src, uint8_t** out, int srcWidth,
                                             int srcHeight, int dstWidth, int dstHeight, int packed, int magic) {
  ChannelSlot* s = Slot(channel);
  if (!s || !ResizeSizesOk(srcWidth, srcHeight, dstWidth, dstHeight)) return kFail;
  // Sizes are checked first, so bad ones fail whatever magic holds. With another magic the call
  // succeeds without setting *out.
  if (magic != PELLUX_RESIZE_MAGIC) return 0;
  if (!src || !out) return kFail;
  pellux::FrameResizer* r = s->resizer.get();
  if (!r || !s->resizeOutput) return kFail;
  // The tables were built for the sizes and format given at init, so a frame must repeat them
  // exactly; packed counts only as zero or nonzero.
  if (r->srcWidth() != srcWidth || r->srcHeight() != srcHeight || r->dstWidth() != dstWidth ||
      r->dstHeight() != dstHeight || r->packed() != (packed != 0)) {
    return kFail;
  }
  // The result stays in the channel's own buffer: the next frame overwrites it, and the caller
  // must not free it or use it after release.
  r->Resize(src, s->resizeOutput.data());
  *out = s->resizeOutput.data();
  return 0;
}

DVR_API int __stdcall ZR_ReleaseVideoResizer(int channel) {
  ChannelSlot* s = Slot(channel);
  if (!s) return kFail;
  s->resizer.reset();
  s->resizeOutput.Reset();
  return 0;
}

// --- Preview overlay -----------------------------------------------------------------

namespace {

int StartOverlay(int channel, const dvr::OsdSettingsEx* settings) {
  ChannelSlot* s = Slot(channel);
  if (!s) return kFail;
  // The old overlay is destroyed before its successor is created, so if creation fails the channel
  // has none.
  s->overlay.reset();
  s->overlay = pellux::ChannelOverlay::Create(channel);
  if (!s->overlay) return kFail;
  s->overlay->Start(settings);
  return 0;
}

}  // namespace

DVR_API int __stdcall ZR_StartPreviewOsdLogo(int channel, const dvr::OsdSettings* settings) {
  if (!Slot(channel)) return kFail;
  if (!settings) return StartOverlay(channel, nullptr);
  dvr::OsdSettingsEx ex{};
  ex.base = *settings;  // the first 68 bytes
  // The basic settings have no separate time switch here, so the time follows the date: dateShown
  // 0 gives timeHidden 1, anything else gives 0.
  ex.timeHidden = settings->dateShown == 0 ? 1 : 0;
  ex.weekdayShown = 0;
  ex.chineseDate = 0;
  return StartOverlay(channel, &ex);
}

DVR_API int __stdcall ZR_StartPreviewOsdLogoEx(int channel, const dvr::OsdSettingsEx* settings) {
  return StartOverlay(channel, settings);
}

DVR_API int __stdcall ZR_StopPreviewOsdLogo(int channel) {
  ChannelSlot* s = Slot(channel);
  if (!s) return kFail;
  // Destroys the whole overlay object, and succeeds even when none was started. The narrower stop
  // calls below need a live overlay and fail without one.
  s->overlay.reset();
  return 0;
}

DVR_API int __stdcall ZR_PutFrameVideoSetOsdLogo(int channel, uint8_t* frame, int width, int height, int reserved,
                                                 int drawText, int drawShades, int noSignal, int drawLogo) {
  if (!Slot(channel) || !InRange(width, 96, 1024) || !InRange(height, 64, 768) || !frame) return kFail;
  if (!Even(width)) return kFail;  // a macropixel frame has an even width
  pellux::ChannelOverlay* o = OverlayOf(channel);
  if (!o) return kFail;
  o->Apply(frame, width, height, drawText != 0, drawShades != 0, noSignal != 0, drawLogo != 0);
  return 0;
}

DVR_API int __stdcall ZR_SetPreviewShade(int channel, int slot, int x, int y, int width, int height) {
  // Bounds are inclusive and each value is tested by itself, so x 700 with width 100 reaches
  // SetShade as given.
  if (!Slot(channel) || !InRange(slot, 0, pellux::kShadeSlots - 1) || !InRange(x, 0, 720) || !InRange(width, 0, 720) ||
      !InRange(y, 0, 576) || !InRange(height, 0, 576)) {
    return kFail;
  }
  pellux::ChannelOverlay* o = OverlayOf(channel);
  if (!o) return kFail;
  o->SetShade(slot, x, y, width, height);
  return 0;
}

DVR_API int __stdcall ZR_StopPreviewShade(int channel) {
  pellux::ChannelOverlay* o = OverlayOf(channel);
  if (!o) return kFail;
  o->StopShades();
  return 0;
}

DVR_API int __stdcall ZR_SetLogo(int channel, int x, int y, int width, int height, const uint8_t* image) {
  if (!Slot(channel) || !InRange(x, 0, 720) || !InRange(width, 0, 720) || !InRange(y, 0, 576) ||
      !InRange(height, 0, 576)) {
    return kFail;
  }
  pellux::ChannelOverlay* o = OverlayOf(channel);
  if (!o || !image) return kFail;
  return o->SetLogo(x, y, width, height, image) ? 0 : kFail;
}

DVR_API int __stdcall ZR_StopLogo(int channel) {
  pellux::ChannelOverlay* o = OverlayOf(channel);
  if (!o) return kFail;
  o->StopLogo();
  return 0;
}

DVR_API int __stdcall ZR_SetNoVideoLogo(int channel, int language) {
  pellux::ChannelOverlay* o = OverlayOf(channel);
  if (!o) return kFail;
  // The overlay's own result is returned unchanged, and language is passed on without a check
  // here.
  return o->SetNoSignal(language);
}

DVR_API int __stdcall ZR_StopNoVideoLogo(int channel) {
  pellux::ChannelOverlay* o = OverlayOf(channel);
  if (!o) return kFail;
  o->StopNoSignal();
  return 0;
}

// --- Conversions ---------------------------------------------------------------------

DVR_API void __stdcall ZR_RGB32toYUY2(const uint32_t* rgb, uint32_t* yuy2) {
  *yuy2 = pellux::Rgb32PairToYuy2(rgb[0], rgb[1]);
}

// The current word is read as input, so the caller must have set *yuy2 before the first call.
DVR_API void __stdcall ZR_SetYuyv(uint32_t* yuy2, uint32_t rgb, int which) {
  *yuy2 = pellux::SetYuyv(*yuy2, rgb, which);
}
