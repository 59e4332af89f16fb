// What the DirectDraw objects share inside the layer: the window pictures
// that blits write and the presenter reads, and the presenter's lifetime.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ddraw.h"

namespace dvr::ddraw {

// Copies `height` rows of `width` YUY2 pixels, `pitch` bytes apart, as the
// window's newest picture and wakes the presenter. Never calls SDL.
void StorePicture(HWND window, const uint8_t* rows, int pitch, int width, int height, const RECT& dest);
// The newest picture when its blit count is above `seen`.
bool NewerPicture(HWND window, uint64_t seen, WindowPicture* out);
std::vector<HWND> PictureWindows();
void ForgetPicture(HWND window);

// Every DirectDraw object holds the presenter; the last one to go stops it.
void RetainPresenter();
void ReleasePresenter();
void WakePresenter();

}  // namespace dvr::ddraw
