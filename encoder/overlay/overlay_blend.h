// Copies a red-on-black text bitmap into a YUY2 picture, choosing for each
// column of the text a grey that stands out from the picture beneath it.
#pragma once

#include <cstdint>

namespace encoril {

// Text bitmaps: 32-bit, bottom-up, red (0x00FF0000) text on black.
constexpr int kTextBitmapWidth = 252;
constexpr int kTextBitmapHeight = 30;
constexpr int kTextBitmapPixels = kTextBitmapWidth * kTextBitmapHeight;
constexpr uint32_t kTextPixel = 0x00FF0000u;

// Where a text lands in the picture; empty when width or height is 0.
struct TextArea {
  int x = 0;  // even
  int y = 0;
  int width = 0;   // at most kTextBitmapWidth
  int height = 0;  // at most kTextBitmapHeight
  bool empty() const { return width <= 0 || height <= 0; }
};

// Places a text of the given extent at a position of the 352 x 288 frame,
// scaled to a width x height picture; clipped to the picture and the bitmap.
TextArea PlaceText(int x352, int y288, int text_width, int text_height, int width, int height);

// The brightness memory of one text kind: per column a stable luma and the
// running sum and count of the averages that stayed near it.
struct ColumnTable {
  int stable[kTextBitmapWidth] = {};
  int sum[kTextBitmapWidth] = {};
  int count[kTextBitmapWidth] = {};
};

// Blends `bits` (a kTextBitmapWidth x kTextBitmapHeight bitmap) into the
// area of a width x height YUY2 picture, updating the column table.
void BlendText(const uint32_t* bits, const TextArea& area, uint8_t* yuy2, int width, int height,
               ColumnTable& table);

// The grey for text over an average luma: as a YUY2 word for a pair of text
// pixels, and as an RGB level for a lone text pixel.
uint32_t TextPairWord(int average_luma);
int TextGrey(int average_luma);

}  // namespace encoril
