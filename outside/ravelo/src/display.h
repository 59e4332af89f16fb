// Showing a port's pictures: each picture is copied into a 32-bit DIB
// section selected into a memory device context, the port's draw callback
// draws over it, and the result goes to the window's frame sink. Owned by
// the port's worker thread.
#pragma once

#include "Ravelo.h"
#include "picture.h"

namespace ravelo {

class Display {
 public:
  Display() = default;
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // False when no device context over the picture could be made.
  bool Show(const Picture& picture, LONG port, RaveloDrawCallBack draw, void* user, HWND window);

 private:
  bool Fit(int width, int height);

  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_bitmap_ = nullptr;
  uint32_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace ravelo
