// The print-size figures: a picture's physical size in printer dots, the page
// outline and picture preview of the print-size dialog, the scale choices and
// the print rectangle read back from the preview.
//
// The outline is the page drawn 310 pixels on its longer side at (3, 3); the
// preview stands for the picture on that page. The print size comes back from
// the preview's size relative to the outline, so what the operator sees in
// the dialog is what the page gets.
#pragma once

#include <optional>

#include "geometry.h"

namespace tindle {

inline constexpr Rect kOutlineBox{3, 3, 310, 310};
// Scale choices "1/4", "1/2", "1", "2", "4"; item 2 is the physical size.
inline constexpr int kScaleItems = 5;
inline constexpr int kScaleOne = 2;

// The picture's size on the screen carried over to the printer:
// printer dots per inch x picture pixels / screen pixels per inch.
Size PhysicalSize(Size picture, int printer_dpi_x, int printer_dpi_y, int screen_ppi);

// The page outline: the 310 x 310 box given the page's proportions.
Rect PageOutline(Size page);

// The preview at scale "1": the print size in proportion to the page when it
// fits the page, else the picture fitted into the outline; centred in it.
Rect PreviewAtPhysicalSize(Size print, Size page, Rect outline);

// The preview for scale item 0..4 (base size shifted by item - 2 bits),
// centred in the outline; nothing when it would not fit the outline.
std::optional<Rect> ScaledPreview(Size base, int item, Rect outline);

// Print size in dots: the preview's share of the outline applied to the page.
Size PrintSizeFromPreview(Size preview, Size page, Rect outline);

// The print size centred on the page.
Rect PrintRect(Size page, Size print);

}  // namespace tindle
