// The device context over the shown picture.

#include "display.h"

#include <cstring>

#include "platform/window.h"

namespace ravelo {

// Fit with a zero size releases everything and creates nothing.
Display::~Display() { Fit(0, 0); }

bool Display::Fit(int width, int height) {
  // An unchanged size keeps the bitmap and context, so a steady stream allocates nothing per
  // picture.
  if (dc_ && width == width_ && height == height_) return true;
  if (dc_) {
    // The original bitmap goes back first, since GDI does not delete a bitmap that is still
    // selected into a context.
    SelectObject(dc_, old_bitmap_);
    DeleteDC(dc_);
  }
  if (bitmap_) DeleteObject(bitmap_);
  dc_ = nullptr;
  bitmap_ = nullptr;
  bits_ = nullptr;
  width_ = height_ = 0;
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down, as the picture
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  dc_ = bitmap_ ? CreateCompatibleDC(nullptr) : nullptr;
  if (!dc_) {
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = nullptr;
    return false;
  }
  old_bitmap_ = SelectObject(dc_, bitmap_);
  bits_ = static_cast<uint32_t*>(bits);
  width_ = width;
  height_ = height;
  return true;
}

bool Display::Show(const Picture& picture, LONG port, RaveloDrawCallBack draw, void* user, HWND window) {
  if (!Fit(picture.width, picture.height)) return false;
  // Overwrites what the callback drew on the previous picture. The pixels must number no more than
  // width times height, the size of the section.
  std::memcpy(bits_, picture.pixels.data(), picture.pixels.size() * sizeof(uint32_t));
  if (draw) draw(port, dc_, user);
  // Comes after the callback so that its drawing is shown; 32-bit rows have no padding, hence
  // width times 4.
  if (window) DvrShowWindowFrame(window, bits_, width_, height_, width_ * 4);
  return true;
}

}  // namespace ravelo
