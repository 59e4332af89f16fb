// Objects behind the GDI handles, shared by the files of the text layer.
// Everything here is touched only while GdiMutex() is held.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi.h"

struct FT_FaceRec_;

namespace dvr::gdi {

enum class Kind { kBitmap, kFont, kBrush };

// The common head of bitmaps, fonts and brushes (HGDIOBJ points at it).
}  // namespace dvr::gdi

struct DvrGdiObject {
  explicit DvrGdiObject(dvr::gdi::Kind k) : kind(k) {}
  virtual ~DvrGdiObject();
  const dvr::gdi::Kind kind;
  bool stock = false;
};

namespace dvr::gdi {

struct Bitmap : DvrGdiObject {
  Bitmap() : DvrGdiObject(Kind::kBitmap) {}
  ~Bitmap() override;
  int width = 0;
  int height = 0;
  bool bottomUp = true;
  uint32_t* pixels = nullptr;  // width * height words, 0x00RRGGBB

  // Word of the pixel at (x, y) counted from the top-left corner.
  uint32_t* At(int x, int y) { return pixels + size_t(bottomUp ? height - 1 - y : y) * width + x; }
};

struct Brush : DvrGdiObject {
  Brush() : DvrGdiObject(Kind::kBrush) {}
  bool hollow = false;
  COLORREF color = 0;
};

// One rendered glyph: a 1-bit mask with its placement relative to the pen
// on the baseline.
struct Glyph {
  int advance = 0;
  int left = 0;  // from the pen to the mask's first column
  int top = 0;   // from the baseline up to the mask's first row
  int width = 0;
  int rows = 0;
  std::vector<uint8_t> mask;  // width * rows bytes, 1 = ink
};

struct Font : DvrGdiObject {
  Font() : DvrGdiObject(Kind::kFont) {}
  ~Font() override;
  FT_FaceRec_* face = nullptr;      // the mapped face, sized
  FT_FaceRec_* fallback = nullptr;  // CJK face, same size, opened on first need
  std::string fallbackFile;         // "" when there is none
  int fallbackIndex = 0;
  bool fallbackTried = false;
  long xSize = 0, ySize = 0;        // 26.6 pixels per em
  std::string file;
  bool embolden = false;          // the mapped face is lighter than asked
  bool emboldenFallback = false;  // the CJK face is lighter than asked
  long emboldenStrength = 0;      // 26.6 pixels
  int ascent = 0;
  int descent = 0;
  std::map<uint32_t, Glyph> glyphs;  // rendered on first use
  size_t cachedBytes = 0;            // mask bytes held by `glyphs`

  int CellHeight() const { return ascent + descent; }
};

struct Dc {
  std::shared_ptr<Bitmap> bitmap;
  std::shared_ptr<Font> font;
  std::shared_ptr<Brush> brush;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF bkColor = RGB(255, 255, 255);
  int bkMode = OPAQUE;
};

std::mutex& GdiMutex();

// Registry of live handles; lookups of unknown handles give null.
void Register(std::shared_ptr<DvrGdiObject> object);
std::shared_ptr<DvrGdiObject> Find(HGDIOBJ handle);
Dc* LookupDc(HDC dc);
bool Unregister(HGDIOBJ handle);
// True when the injected creation failure fires now.
bool CreationFails();

// Fonts (font_faces.cpp).
std::shared_ptr<Font> MakeFont(int height, int width, int weight, const char* face);
const Glyph& GlyphFor(Font& font, uint32_t codepoint);

inline uint32_t PixelOf(COLORREF c) {
  return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

}  // namespace dvr::gdi
