// Text bitmaps of the encoder overlay, and the fonts by picture size.

#include "text_surface.h"

#include <cstring>

namespace encoril {
namespace {

constexpr OverlayFont kLargeFont = {17, 0, FW_HEAVY, NONANTIALIASED_QUALITY, "Microsoft Sans Serif"};
constexpr OverlayFont kWideFont = {11, 10, FW_HEAVY, NONANTIALIASED_QUALITY, "Microsoft Sans Serif"};
constexpr OverlayFont kSmallFont = {9, 0, FW_BOLD, DEFAULT_QUALITY, "System"};

struct FontRule {
  int min_width;   // width above this
  int min_height;  // height above this (-1: any)
  int max_height;  // height at most this (-1: any)
  const OverlayFont* font;
};

// First match wins; the last rule catches every other picture.
constexpr FontRule kFontRules[] = {
    {600, 400, -1, &kLargeFont},
    {600, -1, 288, &kWideFont},
    {-1, -1, -1, &kSmallFont},
};

}  // namespace

const OverlayFont& FontForPicture(int width, int height) {
  for (const FontRule& rule : kFontRules) {
    if (width > rule.min_width && height > rule.min_height && (rule.max_height < 0 || height <= rule.max_height)) {
      return *rule.font;
    }
  }
  return kSmallFont;
}

const OverlayFont& SmallFont() { return kSmallFont; }

bool UsesLargeFont(int width, int height) { return &FontForPicture(width, height) != &kSmallFont; }

std::unique_ptr<TextSurface> TextSurface::Make(const OverlayFont& font) {
  std::unique_ptr<TextSurface> s(new TextSurface);
  s->dc_ = CreateCompatibleDC(nullptr);
  if (!s->dc_) return nullptr;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kTextBitmapWidth;
  info.bmiHeader.biHeight = kTextBitmapHeight;  // bottom-up
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  s->bitmap_ = CreateDIBSection(s->dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!s->bitmap_ || !bits) return nullptr;
  s->bits_ = static_cast<uint32_t*>(bits);
  // Points to a character height (negative) at the screen's resolution.
  const int pixels = font.points * GetDeviceCaps(s->dc_, LOGPIXELSY) / 72;
  s->font_ = CreateFont(-pixels, font.width, 0, 0, font.weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, font.quality, DEFAULT_PITCH, font.face);
  s->brush_ = CreateSolidBrush(RGB(0, 0, 0));
  if (!s->font_ || !s->brush_) return nullptr;
  SelectObject(s->dc_, s->bitmap_);
  SelectObject(s->dc_, s->font_);
  SelectObject(s->dc_, s->brush_);
  SetBkColor(s->dc_, RGB(0, 0, 0));
  SetTextColor(s->dc_, RGB(255, 0, 0));
  SetBkMode(s->dc_, OPAQUE);
  return s;
}

TextSurface::~TextSurface() {
  if (dc_) DeleteDC(dc_);
  if (bitmap_) DeleteObject(bitmap_);
  if (font_) DeleteObject(font_);
  if (brush_) DeleteObject(brush_);
}

void TextSurface::Draw(const char* text) {
  // The whole bitmap, not just the new text's cell: a longer earlier text
  // must not survive beside a shorter one.
  RECT all{0, 0, kTextBitmapWidth, kTextBitmapHeight};
  FillRect(dc_, &all, brush_);
  TextOut(dc_, 0, 0, text, int(std::strlen(text)));
}

SIZE TextSurface::Measure(const char* text) const {
  SIZE size{0, 0};
  if (!GetTextExtentPoint32(dc_, text, int(std::strlen(text)), &size)) size = SIZE{0, 0};
  return size;
}

}  // namespace encoril
