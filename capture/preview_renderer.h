// A channel's preview window: a YUY2 off-screen surface of the preview size
// that every shown frame is copied into and blitted, scaled, onto the
// primary surface at the window's screen rectangle, clipped to the window.
// Before the copy the record-state mark is drawn into the frame; after the
// blit the frame goes to the host's display callback. Show runs on the
// board's callback thread, everything else on the host's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Grabon.h"
#include "platform/ddraw.h"
#include "platform/types.h"

namespace grabon {

class PreviewRenderer {
 public:
  PreviewRenderer() = default;
  PreviewRenderer(const PreviewRenderer&) = delete;
  PreviewRenderer& operator=(const PreviewRenderer&) = delete;
  ~PreviewRenderer() { Release(); }

  // 1 when the surface of width x height exists for the window; a failing
  // step returns 0 and keeps what was made until Release.
  int Create(HWND window, int width, int height);
  void Release();
  // A new clipper for the stored window and its rectangle read again.
  void Rebind();
  // 1 shown, 0 without a surface. `frame` holds surface width x height
  // YUY2 pixels and receives the record-state mark.
  int Show(uint8_t* frame);

  int SurfaceWidth() const { return surface_width_.load(); }
  int SurfaceHeight() const { return surface_height_.load(); }
  bool Created() const { return created_.load(); }
  bool FullWindow() const { return full_window_.load(); }
  void SetFullWindow(bool on) { full_window_.store(on); }
  bool Previewing() const { return previewing_.load(); }
  void SetPreviewing(bool on) { previewing_.store(on); }
  void SetSignal(bool present) { signal_.store(present); }
  bool Signal() const { return signal_.load(); }
  void SetRecordState(int state) { record_state_.store(state); }
  int RecordState() const { return record_state_.load(); }
  void SetWindow(HWND window);
  HWND Window();
  void SetDisplayCallback(YkDisplayCallback callback, int channel);
  // Row of the mark's top line (surface height - 10).
  int MarkRow() const { return mark_y_.load(); }

 private:
  void ReleaseSurfaces();
  void DrawMark(uint8_t* frame, int width);

  std::mutex lock_;  // the DirectDraw objects, the window and the rectangles
  HWND window_ = nullptr;
  IDirectDraw7* direct_draw_ = nullptr;
  IDirectDrawSurface7* primary_ = nullptr;
  IDirectDrawSurface7* surface_ = nullptr;
  IDirectDrawClipper* clipper_ = nullptr;
  RECT source_{0, 0, 352, 288};
  RECT dest_{};

  std::atomic<int> surface_width_{352};
  std::atomic<int> surface_height_{288};
  std::atomic<int> mark_y_{288 - 10};
  std::atomic<bool> created_{false};
  std::atomic<bool> previewing_{false};
  std::atomic<bool> full_window_{false};
  std::atomic<bool> signal_{true};
  std::atomic<int> record_state_{0};
  int blink_counter_ = 0;  // Show's thread only
  std::atomic<YkDisplayCallback> display_callback_{nullptr};
  std::atomic<int> display_channel_{-1};
};

}  // namespace grabon
