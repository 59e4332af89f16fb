// The newest picture blitted into each window. Blits run on the caller's
// thread (the board's callback thread for previews), so they only copy here;
// showing is the presenter's work.

#include <algorithm>
#include <map>
#include <mutex>

#include "ddraw_internal.h"
#include "platform/window.h"

namespace dvr::ddraw {
namespace {

struct Pictures {
  std::mutex lock;
  std::map<HWND, WindowPicture> by_window;
};

Pictures& P() {
  static Pictures* pictures = new Pictures;
  return *pictures;
}

}  // namespace

void StorePicture(HWND window, const uint8_t* rows, int pitch, int width, int height, const RECT& dest) {
  {
    Pictures& p = P();
    std::lock_guard<std::mutex> guard(p.lock);
    if (!p.by_window.count(window)) {
      // A new window: pictures of windows that are gone go first, so a
      // process without a presenter does not keep them.
      std::erase_if(p.by_window, [](const auto& entry) { return !IsWindow(entry.first); });
    }
    WindowPicture& picture = p.by_window[window];
    const size_t row_bytes = size_t(width) * 2;
    picture.yuy2.resize(row_bytes * size_t(height));
    for (int y = 0; y < height; ++y)
      std::copy_n(rows + size_t(y) * size_t(pitch), row_bytes, picture.yuy2.data() + row_bytes * size_t(y));
    picture.width = width;
    picture.height = height;
    picture.dest = dest;
    ++picture.blits;
  }
  WakePresenter();
}

bool NewerPicture(HWND window, uint64_t seen, WindowPicture* out) {
  Pictures& p = P();
  std::lock_guard<std::mutex> guard(p.lock);
  auto it = p.by_window.find(window);
  if (it == p.by_window.end() || it->second.blits <= seen) return false;
  *out = it->second;
  return true;
}

std::vector<HWND> PictureWindows() {
  Pictures& p = P();
  std::lock_guard<std::mutex> guard(p.lock);
  std::vector<HWND> windows;
  for (const auto& [window, picture] : p.by_window) windows.push_back(window);
  return windows;
}

void ForgetPicture(HWND window) {
  Pictures& p = P();
  std::lock_guard<std::mutex> guard(p.lock);
  p.by_window.erase(window);
}

}  // namespace dvr::ddraw

namespace dvr {

bool LastWindowPicture(HWND window, WindowPicture* out) {
  return out && ddraw::NewerPicture(window, 0, out);
}

}  // namespace dvr
