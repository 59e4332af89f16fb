// The preview surface, the blit to the window and the record-state mark.

#include "preview_renderer.h"

#include <cstring>
#include <iterator>

#include "platform/window.h"

namespace grabon {
namespace {

// Shows YUY2 frames in a window through DirectDraw: Create builds an offscreen surface of the
// frame's format, Show copies a frame into it and blits it to the primary surface, clipped to the
// window. The mutex guards the DirectDraw objects, the window and the rectangles, while sizes,
// flags and callback are atomics. SetWindow only stores a window; Rebind makes it the target.
constexpr int kMarkColumn = 4;
constexpr int kMarkRowsAboveBottom = 10;
// The red mark shows once per half of this many frames.
constexpr int kBlinkBase = 25;
constexpr int kBlinkFrames = kBlinkBase / 2;

// The disc: first and last column of each of its 8 rows, from its left edge.
constexpr struct {
  int first, last;
} kMarkRows[8] = {{2, 5}, {1, 6}, {0, 7}, {0, 7}, {0, 7}, {0, 7}, {1, 6}, {2, 5}};

struct MarkColour {
  bool drawn;
  bool blinks;
  uint8_t y, u, v;
};
// By record state; other states draw nothing.
constexpr MarkColour kMarkColours[] = {
    {false, false, 0, 0, 0},     // 0: not recording
    {true, false, 144, 54, 34},  // 1: green
    {true, true, 82, 90, 240},   // 2: red, blinking
    {true, false, 41, 240, 110}, // 3: blue
};

template <typename T>
void Drop(T*& object) {
  // Clearing the pointer as well makes a second Drop harmless and lets Create fill the same member
  // again.
  if (object) object->Release();
  object = nullptr;
}

DDSURFACEDESC2 Described(DWORD flags, DWORD caps) {
  DDSURFACEDESC2 desc{};
  // DirectDraw checks the size field and rejects a description that lacks it.
  desc.dwSize = sizeof(desc);
  desc.dwFlags = flags;
  desc.ddsCaps.dwCaps = caps;
  return desc;
}

}  // namespace

int PreviewRenderer::Create(HWND window, int width, int height) {
  std::lock_guard<std::mutex> guard(lock_);
  window_ = window;
  surface_width_.store(width);
  surface_height_.store(height);
  // The DirectDraw object survives a repeated Create; only the surfaces and the clipper are made
  // anew.
  if (!direct_draw_ &&
      DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&direct_draw_), IID_IDirectDraw7, nullptr) != DD_OK)
    return 0;
  DDCAPS caps{};
  caps.dwSize = sizeof(caps);
  if (direct_draw_->GetCaps(&caps, nullptr) != DD_OK) return 0;
  if (direct_draw_->SetCooperativeLevel(window, DDSCL_NORMAL) != DD_OK) return 0;
  Drop(primary_);
  DDSURFACEDESC2 primary = Described(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY);
  if (direct_draw_->CreateSurface(&primary, &primary_, nullptr) != DD_OK) return 0;
  Drop(clipper_);
  Drop(surface_);
  DDSURFACEDESC2 offscreen = Described(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT,
                                       DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY);
  offscreen.dwWidth = DWORD(width);
  offscreen.dwHeight = DWORD(height);
  offscreen.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  offscreen.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
  // The surface has the same layout as the frames, so Show can copy lines without converting them.
  offscreen.ddpfPixelFormat.dwFourCC = MAKEFOURCC('Y', 'U', 'Y', '2');
  offscreen.ddpfPixelFormat.dwYUVBitCount = 16;
  if (direct_draw_->CreateSurface(&offscreen, &surface_, nullptr) != DD_OK) return 0;
  if (direct_draw_->CreateClipper(0, &clipper_, nullptr) != DD_OK) return 0;
  if (primary_->SetClipper(clipper_) != DD_OK || clipper_->SetHWnd(0, window) != DD_OK) return 0;
  source_ = RECT{0, 0, width, height};
  // Screen coordinates, as the primary surface needs. They are read only here and in Rebind, so a
  // moved window is followed after the next Rebind.
  GetWindowRect(window, &dest_);
  created_.store(true);
  // The disc's top row: for a height of 288 it is 278, so the 8 rows end at 285 with two rows free
  // below.
  mark_y_.store(height - kMarkRowsAboveBottom);
  return 1;
}

// Takes no lock itself, so the caller must hold it. The DirectDraw object goes last because the
// others were made from it.
void PreviewRenderer::ReleaseSurfaces() {
  Drop(clipper_);
  Drop(surface_);
  Drop(primary_);
  Drop(direct_draw_);
}

void PreviewRenderer::Release() {
  std::lock_guard<std::mutex> guard(lock_);
  ReleaseSurfaces();
  window_ = nullptr;
  created_.store(false);
  // The display callback goes with the surfaces and has to be set again after a rebuild.
  display_callback_.store(nullptr);
}

void PreviewRenderer::Rebind() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!direct_draw_) return;
  Drop(clipper_);
  if (direct_draw_->CreateClipper(0, &clipper_, nullptr) != DD_OK) return;
  if (primary_) primary_->SetClipper(clipper_);
  clipper_->SetHWnd(0, window_);
  GetWindowRect(window_, &dest_);
}

void PreviewRenderer::SetWindow(HWND window) {
  std::lock_guard<std::mutex> guard(lock_);
  window_ = window;
}

HWND PreviewRenderer::Window() {
  std::lock_guard<std::mutex> guard(lock_);
  return window_;
}

void PreviewRenderer::SetDisplayCallback(YkDisplayCallback callback, int channel) {
  // Stored before the callback, so a Show that sees the new callback also reads its channel.
  display_channel_.store(channel);
  display_callback_.store(callback);
}

void PreviewRenderer::DrawMark(uint8_t* frame, int width) {
  const int state = record_state_.load();
  // A due call leaves the counter at 1 and eleven more bring it to 12, so one call in 12 is due.
  // Counting goes on in every record state.
  const bool blink_due = blink_counter_ >= kBlinkFrames;
  if (blink_due) blink_counter_ = 0;
  ++blink_counter_;
  if (state < 0 || state >= int(std::size(kMarkColours))) return;
  const MarkColour& colour = kMarkColours[state];
  if (!colour.drawn || (colour.blinks && !blink_due)) return;
  const size_t line = size_t(width) * 2;
  const int top = mark_y_.load();
  if (top < 0 || width < kMarkColumn + 8) return;  // a surface too small for the disc
  for (int r = 0; r < 8; ++r) {
    uint8_t* row = frame + size_t(top + r) * line;
    for (int x = kMarkColumn + kMarkRows[r].first; x <= kMarkColumn + kMarkRows[r].last; ++x) {
      row[x * 2] = colour.y;
      // Chroma belongs to a pixel pair, so an odd column writes to the pair's bytes: x = 7 puts Y
      // at byte 14, U at 13 and V at 15.
      row[(x & ~1) * 2 + 1] = colour.u;
      row[(x & ~1) * 2 + 3] = colour.v;
    }
  }
}

int PreviewRenderer::Show(uint8_t* frame) {
  int width = 0, height = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!surface_ || !frame) return 0;
    width = surface_width_.load();
    height = surface_height_.load();
    const bool visible = IsWindowVisible(window_) != 0;
    const bool shown = previewing_.load() && visible;
    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof(locked);
    if (surface_->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr) != DD_OK) return 0;
    // Drawn into the caller's frame even when the window is hidden, so the display callback
    // receives the mark too.
    DrawMark(frame, width);
    if (shown) {
      const size_t line = size_t(width) * 2;
      auto* to = static_cast<uint8_t*>(locked.lpSurface);
      // Copied line by line because the surface's pitch can be larger than the frame's line.
      for (int y = 0; y < height; ++y) std::memcpy(to + size_t(y) * size_t(locked.lPitch), frame + size_t(y) * line, line);
    }
    // DirectDraw does not blit from a locked surface, so the unlock has to come first.
    surface_->Unlock(nullptr);
    if (shown) primary_->Blt(&dest_, surface_, &source_, DDBLT_WAIT, nullptr);
  }
  // Called after the mutex is released, so the callback can use methods such as Window without
  // blocking itself.
  if (YkDisplayCallback callback = display_callback_.load())
    callback(display_channel_.load(), frame, width * height * 2);
  return 1;
}

}  // namespace grabon
