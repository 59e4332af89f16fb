// Fonts: face names mapped to installed files by fontconfig, sized and
// rendered monochrome by FreeType. The mapping keeps the metrics of the
// faces the overlays were laid out for: Liberation Sans has the advance
// widths of Arial and Microsoft Sans Serif.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gdi_internal.h"
#include "platform/text.h"

namespace dvr::gdi {
namespace {

struct FaceMapping {
  const char* requested;  // compared without case
  const char* family;
  int minWeight;  // the face is never drawn lighter than this
};

const FaceMapping kFaceMappings[] = {
    {"Microsoft Sans Serif", "Liberation Sans", FW_DONTCARE},
    {"MS Sans Serif", "Liberation Sans", FW_DONTCARE},
    {"Arial", "Liberation Sans", FW_DONTCARE},
    {"System", "DejaVu Sans", FW_BOLD},
    {"", "DejaVu Sans", FW_DONTCARE},
};

constexpr const char* kCjkFamily = "WenQuanYi Zen Hei";

// A requested weight this much above the file's own is drawn emboldened.
constexpr int kSynthesisGap = 150;

constexpr double kMaxPixelsPerEm = 512;

FT_Library Library() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    FcInit();
    // Returns fontconfig's caches at exit, so leak checkers see a clean end.
    std::atexit([] { FcFini(); });
    return l;
  }();
  return library;
}

struct FontFile {
  std::string path;
  int index = 0;
  int weight = FW_NORMAL;  // OpenType weight of the file
  bool emboldenAdvised = false;  // fontconfig's own rule: the file is too light
  std::string family;
};

bool MatchFile(const char* family, int weight, FontFile* out) {
  if (!Library()) return false;  // also loads fontconfig's configuration once
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  FcChar8* matchedFamily = nullptr;
  int index = 0, fcWeight = FC_WEIGHT_REGULAR;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &fcWeight);
    if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) != FcResultMatch) matchedFamily = nullptr;
    out->path = reinterpret_cast<const char*>(file);
    out->index = index;
    out->weight = FcWeightToOpenType(fcWeight);
    out->family = matchedFamily ? reinterpret_cast<const char*>(matchedFamily) : "";
    FcBool embolden = FcFalse;
    out->emboldenAdvised = FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden;
  }
  FcPatternDestroy(match);
  return ok;
}

// Whether a file drawn for a wanted weight needs a synthesised heavier
// stroke. fontconfig advises it for light files asked to be bold (and then
// reports the wanted weight); a bold file asked to be heavy is judged here.
bool Embolden(const FontFile& file, int wanted) {
  return wanted >= FW_SEMIBOLD && (file.emboldenAdvised || file.weight < wanted - kSynthesisGap);
}

// Sizes a face for a character height of yPixels and a horizontal scale
// giving xPixels per em (26.6 values).
bool SizeFace(FT_Face face, FT_F26Dot6 xPixels, FT_F26Dot6 yPixels) {
  return FT_Set_Char_Size(face, std::max<FT_F26Dot6>(xPixels, 64), std::max<FT_F26Dot6>(yPixels, 64), 72, 72) == 0;
}

FT_Face OpenFace(const FontFile& file) {
  FT_Face face = nullptr;
  if (!Library() || FT_New_Face(Library(), file.path.c_str(), file.index, &face) != 0) return nullptr;
  if (!FT_IS_SCALABLE(face)) {
    FT_Done_Face(face);
    return nullptr;
  }
  return face;
}

// Windows' cell: the font's win ascent and descent; the typographic ones
// when a face has no OS/2 table.
void CellUnits(FT_Face face, double* ascent, double* descent) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    *ascent = os2->usWinAscent;
    *descent = os2->usWinDescent;
  } else {
    *ascent = face->ascender;
    *descent = -face->descender;
  }
}

double AverageWidthUnits(FT_Face face) {
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  if (os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0) return os2->xAvgCharWidth;
  return face->units_per_EM / 2.0;
}

}  // namespace

Font::~Font() {
  if (face) FT_Done_Face(face);
  if (fallback) FT_Done_Face(fallback);
}

std::shared_ptr<Font> MakeFont(int height, int width, int weight, const char* faceName) {
  const std::string requested = faceName ? faceName : "";
  const FaceMapping* mapping = nullptr;
  for (const FaceMapping& m : kFaceMappings) {
    if (EqualsNoCase(requested, m.requested)) {
      mapping = &m;
      break;
    }
  }
  const char* family = mapping ? mapping->family : requested.c_str();
  int wanted = weight == FW_DONTCARE ? FW_NORMAL : std::clamp(weight, 1, 1000);
  if (mapping) wanted = std::max(wanted, mapping->minWeight);

  FontFile file;
  if (!MatchFile(family, wanted, &file)) return nullptr;
  auto font = std::make_shared<Font>();
  font->face = OpenFace(file);
  if (!font->face) return nullptr;
  font->file = file.path;
  FT_Face face = font->face;

  double ascentUnits = 0, descentUnits = 0;
  CellUnits(face, &ascentUnits, &descentUnits);
  const double upem = face->units_per_EM;
  double ppem;  // character height in pixels
  if (height < 0) {
    ppem = -double(height);
  } else {
    const double cell = height == 0 ? 16.0 : double(height);
    ppem = cell * upem / (ascentUnits + descentUnits);
  }
  // Text cells of the overlays are tens of pixels; the cap bounds a glyph's mask.
  ppem = std::min(ppem, kMaxPixelsPerEm);
  const double xppem =
      width > 0 ? std::min(double(width) * upem / AverageWidthUnits(face), 2 * kMaxPixelsPerEm) : ppem;
  const auto y26 = FT_F26Dot6(std::lround(ppem * 64));
  const auto x26 = FT_F26Dot6(std::lround(xppem * 64));
  if (!SizeFace(face, x26, y26)) return nullptr;

  font->ascent = int(std::lround(ascentUnits * ppem / upem));
  // A positive height is the cell itself, unless the size had to be capped.
  const bool cellAsked = height > 0 && ppem < kMaxPixelsPerEm;
  font->descent = cellAsked ? std::max(0, height - font->ascent) : int(std::lround(descentUnits * ppem / upem));
  font->embolden = Embolden(file, wanted);
  font->emboldenStrength = 64 * std::max(1L, std::lround(ppem / 24));

  font->xSize = x26;
  font->ySize = y26;
  FontFile cjk;
  if (MatchFile(kCjkFamily, wanted, &cjk) && cjk.path != file.path) {
    font->emboldenFallback = Embolden(cjk, wanted);
    font->fallbackFile = cjk.path;
    font->fallbackIndex = cjk.index;
  }
  return font;
}

// The CJK face, opened and sized when a character first needs it: most
// fonts never draw one, and the face is large.
static FT_Face Fallback(Font& font) {
  if (!font.fallbackTried && !font.fallbackFile.empty()) {
    font.fallbackTried = true;
    FontFile file;
    file.path = font.fallbackFile;
    file.index = font.fallbackIndex;
    font.fallback = OpenFace(file);
    if (font.fallback && !SizeFace(font.fallback, font.xSize, font.ySize)) {
      FT_Done_Face(font.fallback);
      font.fallback = nullptr;
    }
  }
  return font.fallback;
}

const Glyph& GlyphFor(Font& font, uint32_t codepoint) {
  auto found = font.glyphs.find(codepoint);
  if (found != font.glyphs.end()) return found->second;
  Glyph& glyph = font.glyphs[codepoint];

  FT_Face face = font.face;
  bool embolden = font.embolden;
  FT_UInt index = FT_Get_Char_Index(face, codepoint);
  if (index == 0 && Fallback(font)) {
    const FT_UInt other = FT_Get_Char_Index(font.fallback, codepoint);
    if (other != 0) {
      face = font.fallback;
      index = other;
      embolden = font.emboldenFallback;
    }
  }
  if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return glyph;
  FT_GlyphSlot slot = face->glyph;
  long extra = 0;
  if (embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    // Widen only: a drawn heavier stroke, the cell height stays.
    FT_Outline_EmboldenXY(&slot->outline, font.emboldenStrength, 0);
    extra = font.emboldenStrength;
  }
  glyph.advance = int((slot->advance.x + extra + 32) >> 6);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return glyph;
  const FT_Bitmap& bm = slot->bitmap;
  glyph.left = slot->bitmap_left;
  glyph.top = slot->bitmap_top;
  glyph.width = int(bm.width);
  glyph.rows = int(bm.rows);
  glyph.mask.assign(size_t(glyph.width) * glyph.rows, 0);
  font.cachedBytes += glyph.mask.size();
  for (int r = 0; r < glyph.rows; ++r) {
    const unsigned char* row = bm.pitch >= 0 ? bm.buffer + size_t(r) * bm.pitch
                                             : bm.buffer + size_t(glyph.rows - 1 - r) * size_t(-bm.pitch);
    for (int c = 0; c < glyph.width; ++c) {
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        glyph.mask[size_t(r) * glyph.width + c] = (row[c >> 3] >> (7 - (c & 7))) & 1;
      } else {
        glyph.mask[size_t(r) * glyph.width + c] = row[c] >= 128;
      }
    }
  }
  return glyph;
}

}  // namespace dvr::gdi
