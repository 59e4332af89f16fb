// The presenter: one thread that owns SDL's video and shows each window's
// newest picture in a real window at the window's place, scaled to the
// blit's destination rectangle. It runs only while DirectDraw objects exist
// and a display is there (an X or Wayland display, or a driver named in
// SDL_VIDEODRIVER such as "offscreen" or "dummy"). All SDL calls stay on
// this thread; blits only copy and wake it.

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "ddraw_internal.h"
#include "platform/window.h"

namespace dvr::ddraw {
namespace {

// Window moves and visibility changes are noticed at this pace even when no
// picture arrives.
constexpr auto kIdleRefresh = std::chrono::milliseconds(50);

struct Shown {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texture_width = 0, texture_height = 0;
  RECT rect{};
  bool visible = false;
  WindowPicture picture;
  uint64_t shown_blits = 0;
};

struct Presenter {
  std::mutex lock;
  std::condition_variable wake;
  int holders = 0;
  bool stop = false;
  bool woken = false;
  std::thread thread;
  std::map<HWND, uint64_t> shown_blits;  // read by tests
};

Presenter& Pr() {
  static Presenter* presenter = new Presenter;
  return *presenter;
}

bool DisplayExists() {
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("SDL_VIDEODRIVER");
}

void Destroy(Shown& s) {
  if (s.texture) SDL_DestroyTexture(s.texture);
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  if (s.window) SDL_DestroyWindow(s.window);
  s = Shown{};
}

// Brings the SDL window in line with the registry's window; false when the
// SDL side cannot be made.
bool Place(Shown& s, const RECT& rect, bool visible) {
  const int width = int(rect.right - rect.left), height = int(rect.bottom - rect.top);
  if (width <= 0 || height <= 0) return false;
  if (!s.window) {
    s.window = SDL_CreateWindow("Preview", int(rect.left), int(rect.top), width, height,
                                SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
    if (!s.window) return false;
    s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
    if (!s.renderer) return false;
    s.rect = rect;
  }
  if (s.rect.left != rect.left || s.rect.top != rect.top || s.rect.right != rect.right ||
      s.rect.bottom != rect.bottom) {
    SDL_SetWindowPosition(s.window, int(rect.left), int(rect.top));
    SDL_SetWindowSize(s.window, width, height);
    s.rect = rect;
  }
  if (visible != s.visible) {
    visible ? SDL_ShowWindow(s.window) : SDL_HideWindow(s.window);
    s.visible = visible;
  }
  return true;
}

void Draw(Shown& s) {
  const WindowPicture& p = s.picture;
  if (!s.texture || s.texture_width != p.width || s.texture_height != p.height) {
    if (s.texture) SDL_DestroyTexture(s.texture);
    s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_YUY2, SDL_TEXTUREACCESS_STREAMING, p.width, p.height);
    s.texture_width = p.width;
    s.texture_height = p.height;
    if (!s.texture) return;
  }
  SDL_UpdateTexture(s.texture, nullptr, p.yuy2.data(), p.width * 2);
  const SDL_Rect to{int(p.dest.left - s.rect.left), int(p.dest.top - s.rect.top), int(p.dest.right - p.dest.left),
                    int(p.dest.bottom - p.dest.top)};
  SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
  SDL_RenderClear(s.renderer);
  SDL_RenderCopy(s.renderer, s.texture, nullptr, &to);
  SDL_RenderPresent(s.renderer);
}

void PresenterLoop() {
  Presenter& pr = Pr();
  // Plain window framebuffers (no GL driver behind the software renderer),
  // and the screen saver left to the desktop.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "preview presenter: no video output (%s)\n", SDL_GetError());
    SDL_TLSCleanup();
    return;
  }
  std::map<HWND, Shown> shown;
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(pr.lock);
      pr.wake.wait_for(guard, kIdleRefresh, [&] { return pr.stop || pr.woken; });
      if (pr.stop) break;
      pr.woken = false;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
    for (HWND window : PictureWindows()) {
      Shown& s = shown[window];
      RECT rect{};
      if (!IsWindow(window) || !GetWindowRect(window, &rect)) {
        Destroy(s);
        shown.erase(window);
        ForgetPicture(window);
        continue;
      }
      const bool visible = IsWindowVisible(window) != 0;
      if (!Place(s, rect, visible)) continue;
      const bool newer = NewerPicture(window, s.shown_blits, &s.picture);
      if (!visible || !newer) continue;
      Draw(s);
      s.shown_blits = s.picture.blits;
      std::lock_guard<std::mutex> guard(pr.lock);
      pr.shown_blits[window] = s.shown_blits;
    }
  }
  for (auto& [window, s] : shown) Destroy(s);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_TLSCleanup();  // SDL keeps per-thread state for threads it did not start
}

}  // namespace

void RetainPresenter() {
  Presenter& pr = Pr();
  std::lock_guard<std::mutex> guard(pr.lock);
  if (pr.holders++ > 0 || !DisplayExists()) return;
  pr.stop = false;
  pr.thread = std::thread(PresenterLoop);
}

void ReleasePresenter() {
  Presenter& pr = Pr();
  std::thread finished;
  {
    std::lock_guard<std::mutex> guard(pr.lock);
    if (--pr.holders > 0) return;
    pr.stop = true;
    pr.wake.notify_all();
    finished = std::move(pr.thread);
  }
  if (finished.joinable()) finished.join();
}

void WakePresenter() {
  Presenter& pr = Pr();
  std::lock_guard<std::mutex> guard(pr.lock);
  pr.woken = true;
  pr.wake.notify_all();
}

}  // namespace dvr::ddraw

namespace dvr {

uint64_t PresentedBlits(HWND window) {
  ddraw::Presenter& pr = ddraw::Pr();
  std::lock_guard<std::mutex> guard(pr.lock);
  auto it = pr.shown_blits.find(window);
  return it == pr.shown_blits.end() ? 0 : it->second;
}

}  // namespace dvr
