// CreateFont, TextOut and GetTextExtentPoint32 over the rendered glyphs.

#include <algorithm>
#include <cstring>
#include <vector>

#include "gdi_internal.h"

namespace dvr::gdi {
namespace {

// Measures and draws UTF-8 text from glyph masks. Both text calls hold the GDI lock throughout,
// resolve the DC and its font, decode a bounded number of bytes to code points, then take glyphs
// one at a time from the font's cache. Measuring sums the advances; drawing uses the same sum for
// the opaque background, then moves a pen along the baseline and sets mask pixels clipped to the
// bitmap. Font creation registers the new object under the same lock.
constexpr uint32_t kReplacement = 0xFFFD;
// A long text only costs drawing time; this bounds the work of one call.
constexpr int kMaxTextBytes = 4096;
// A font's glyph cache is dropped when it holds this many glyphs or bytes.
constexpr size_t kMaxCachedGlyphs = 2048;
constexpr size_t kMaxCachedBytes = size_t(8) << 20;

// Decodes UTF-8; each byte of a malformed sequence stands for U+FFFD.
std::vector<uint32_t> DecodeUtf8(const char* text, int count) {
  std::vector<uint32_t> out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int i = 0;
  while (i < count) {
    const unsigned char b = s[i];
    // A stray continuation byte such as 0x82, or a lead byte from 0xF8 up, matches no pattern and
    // gets length 0, which marks it malformed.
    int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = length > 0 && i + length <= count;
    for (int k = 1; ok && k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Rejects overlong forms: C0 80 has length 2 but decodes to 0, below the minimum of 0x80.
    static const uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (cp < kMinimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(kReplacement);
      // Steps one byte, not the claimed length: C3 28 yields U+FFFD and then a plain "(".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

int TextBytes(const char* text, int count) {
  if (!text) return 0;
  if (count < 0) count = int(strnlen(text, kMaxTextBytes));
  return std::min(count, kMaxTextBytes);
}

// A full cache still serves its hits; only a new code point empties it. That clear destroys
// earlier glyphs, so callers finish with one reference before asking for the next.
const Glyph& CachedGlyph(Font& font, uint32_t cp) {
  if ((font.glyphs.size() >= kMaxCachedGlyphs || font.cachedBytes >= kMaxCachedBytes) && !font.glyphs.count(cp)) {
    font.glyphs.clear();
    font.cachedBytes = 0;
  }
  return GlyphFor(font, cp);
}

int TextWidth(Font& font, const std::vector<uint32_t>& text) {
  int width = 0;
  for (uint32_t cp : text) width += CachedGlyph(font, cp).advance;
  return width;
}

}  // namespace


}  // namespace dvr::gdi

using namespace dvr::gdi;

extern "C" {

HFONT CreateFont(int height, int width, int, int, int weight, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                 DWORD, DWORD, const char* face) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  if (CreationFails()) return nullptr;
  auto font = MakeFont(height, width, weight, face);
  if (!font) return nullptr;
  // Read before the move, which leaves font empty.
  HFONT handle = font.get();
  Register(std::move(font));
  return handle;
}

BOOL GetTextExtentPoint32(HDC dc, const char* text, int count, SIZE* size) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  Dc* d = LookupDc(dc);
  if (!d || !size || !d->font || (count > 0 && !text)) return FALSE;
  const auto codepoints = DecodeUtf8(text, TextBytes(text, count));
  size->cx = TextWidth(*d->font, codepoints);
  size->cy = d->font->CellHeight();
  return TRUE;
}

BOOL TextOut(HDC dc, int x, int y, const char* text, int count) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  Dc* d = LookupDc(dc);
  if (!d || !d->font || (count > 0 && !text)) return FALSE;
  Font& font = *d->font;
  const auto codepoints = DecodeUtf8(text, TextBytes(text, count));
  if (!d->bitmap) return TRUE;
  Bitmap& bm = *d->bitmap;

  if (d->bkMode == OPAQUE) {
    // The 64-bit sums keep an x or y near INT32_MAX from overflowing before the clip.
    const int64_t right = std::min<int64_t>(int64_t(x) + TextWidth(font, codepoints), bm.width);
    const int64_t bottom = std::min<int64_t>(int64_t(y) + font.CellHeight(), bm.height);
    const uint32_t bk = PixelOf(d->bkColor);
    for (int64_t row = std::max(y, 0); row < bottom; ++row) {
      for (int64_t col = std::max(x, 0); col < right; ++col) *bm.At(int(col), int(row)) = bk;
    }
  }

  const uint32_t ink = PixelOf(d->textColor);
  int64_t pen = x;
  // g.top counts rows up from the baseline: with y 2, ascent 11 and top 9, the first mask row
  // lands on row 4.
  const int64_t baseline = int64_t(y) + font.ascent;
  for (uint32_t cp : codepoints) {
    const Glyph& g = CachedGlyph(font, cp);
    for (int r = 0; r < g.rows; ++r) {
      const int64_t py = baseline - g.top + r;
      if (py < 0 || py >= bm.height) continue;
      for (int c = 0; c < g.width; ++c) {
        const int64_t px = pen + g.left + c;
        if (px < 0 || px >= bm.width || !g.mask[size_t(r) * g.width + c]) continue;
        *bm.At(int(px), int(py)) = ink;
      }
    }
    pen += g.advance;
    // The margin of 4096 pixels still lets a glyph with a negative left reach back onto the
    // bitmap.
    if (pen >= bm.width + int64_t(4096)) break;  // the rest cannot land on the bitmap
  }
  return TRUE;
}

}  // extern "C"
