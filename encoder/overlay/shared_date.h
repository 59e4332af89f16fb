// The date-and-time bitmaps all channels of the process share: a main one in
// the font of the picture size of the channel that made them, a small one
// for sub pictures, and the saved copies the encoder threads blend from.
#pragma once

#include <cstdint>
#include <functional>

namespace encoril::shared_date {

// Makes both bitmaps (fonts by a width x height picture) and draws the
// current local time. Does nothing when already made. False on failure,
// with nothing left made.
bool Make(int width, int height);
bool Made();
bool Ready();
// Redraws when the local time's second has changed since the last drawing.
void Refresh();
// Frees everything; the date is then neither made nor ready.
void Free();

// Runs `use` under the date lock with the saved copy for a picture of the
// given width and the date text's extent; not at all when not ready.
void WithCopy(int picture_width, const std::function<void(const uint32_t* bits, int text_width, int text_height)>& use);

// The text drawn for a local time ("%Y-%m-%d %H:%M:%S").
void FormatLocalTime(char* out, size_t size);

}  // namespace encoril::shared_date
