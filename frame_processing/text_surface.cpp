// The text surfaces over the platform's text layer.

#include "text_surface.h"

#include "platform/gdi_dib.h"
#include "preview_overlay.h"

namespace pellux {

// Draws overlay text into an off-screen bitmap whose pixels can be read directly. Make builds the
// device context, bitmap, fonts and brush and selects them, after which a caller selects a font,
// measures, clears and draws. The selected font is shared state: Measure and Draw both use
// whichever one Select set last.
HFONT MakeOverlayFont(OverlayFont which, HDC dc) {
  if (which == OverlayFont::kLarge) {
    // A negative height asks for character height rather than cell height; at 96 dots per inch, 9
    // points give -12.
    const int height = -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72);
    return CreateFont(height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      DEFAULT_QUALITY, DEFAULT_PITCH, "System");
  }
  return CreateFont(-9, 0, 0, 0, FW_MEDIUM, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    NONANTIALIASED_QUALITY, DEFAULT_PITCH, "Arial");
}

// An early return lets the destructor free whatever was already made, since handles not yet
// created are still null.
std::unique_ptr<TextSurface> TextSurface::Make(bool withLarge, bool withSmall) {
  std::unique_ptr<TextSurface> s(new TextSurface);
  s->dc_ = CreateCompatibleDC(nullptr);
  if (!s->dc_) return nullptr;
  s->bitmap_ = DvrCreateDib32(s->dc_, kMaskWidth, kMaskHeight, TRUE, &s->bits_);  // bottom-up
  if (!s->bitmap_) return nullptr;
  if (withLarge && !(s->large_ = MakeOverlayFont(OverlayFont::kLarge, s->dc_))) return nullptr;
  if (withSmall && !(s->small_ = MakeOverlayFont(OverlayFont::kSmall, s->dc_))) return nullptr;
  s->brush_ = CreateSolidBrush(RGB(0, 0, 0));
  if (!s->brush_) return nullptr;
  SelectObject(s->dc_, s->bitmap_);
  SelectObject(s->dc_, s->brush_);
  SetBkColor(s->dc_, RGB(0, 0, 0));
  SetTextColor(s->dc_, RGB(255, 0, 0));
  SetBkMode(s->dc_, OPAQUE);
  s->Select(withLarge ? OverlayFont::kLarge : OverlayFont::kSmall);
  return s;
}

// The context goes first because objects still selected into it cannot be deleted properly.
TextSurface::~TextSurface() {
  if (dc_) DeleteDC(dc_);
  if (bitmap_) DeleteObject(bitmap_);
  if (large_) DeleteObject(large_);
  if (small_) DeleteObject(small_);
  if (brush_) DeleteObject(brush_);
}

void TextSurface::Select(OverlayFont which) {
  HFONT f = which == OverlayFont::kLarge ? large_ : small_;
  // Without that font, the previous selection and selected_ both stay as they were.
  if (!f) return;
  SelectObject(dc_, f);
  selected_ = which;
}

SIZE TextSurface::Measure(const std::string& text) const {
  SIZE size{0, 0};
  if (!GetTextExtentPoint32(dc_, text.data(), int(text.size()), &size)) size = SIZE{0, 0};
  return size;
}

void TextSurface::Clear(int w, int h) {
  RECT r{0, 0, w, h};
  FillRect(dc_, &r, brush_);
}

void TextSurface::Draw(const std::string& text) { TextOut(dc_, 0, 0, text.data(), int(text.size())); }

}  // namespace pellux
