// Handle registry, device contexts, DIB sections, brushes and FillRect.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "gdi_internal.h"

// Holds the tables of live handles and implements the calls that create, select, paint with and
// delete the objects behind them. A handle is the object's address used as a map key, so it is
// looked up before it is followed. Exported calls that touch the tables lock GdiMutex once; the
// internal helpers rely on that lock, and taking it again would deadlock. Ownership is shared
// between the table and the device contexts, so a selected object outlives its handle.
DvrGdiObject::~DvrGdiObject() = default;

namespace dvr::gdi {
namespace {

struct Registry {
  std::unordered_map<DvrGdiObject*, std::shared_ptr<DvrGdiObject>> objects;
  std::unordered_map<DvrGdiDc*, std::unique_ptr<Dc>> dcs;
  // Counts device contexts and objects added through Register; stock objects enter the table
  // directly and are left out.
  long live = 0;
  int failCountdown = 0;
};

Registry& Reg() {
  static Registry* r = new Registry;  // lives to process end: stock objects outlive every caller
  return *r;
}

std::shared_ptr<Brush> MakeStockBrush(COLORREF c, bool hollow) {
  auto b = std::make_shared<Brush>();
  b->color = c;
  b->hollow = hollow;
  b->stock = true;
  Reg().objects[b.get()] = b;
  return b;
}

// Stock objects are made on first use, under the mutex.
HGDIOBJ Stock(int which) {
  // Each slot caches its object, so repeated requests return the same handle.
  static std::shared_ptr<Brush> white, black, hollow;
  static std::shared_ptr<Font> systemFont, guiFont;
  switch (which) {
    case WHITE_BRUSH:
      if (!white) white = MakeStockBrush(RGB(255, 255, 255), false);
      return white.get();
    case BLACK_BRUSH:
      if (!black) black = MakeStockBrush(RGB(0, 0, 0), false);
      return black.get();
    case NULL_BRUSH:
      if (!hollow) hollow = MakeStockBrush(0, true);
      return hollow.get();
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: {
      auto& slot = which == SYSTEM_FONT ? systemFont : guiFont;
      if (!slot) {
        slot = which == SYSTEM_FONT ? MakeFont(16, 0, FW_BOLD, "System")
                                    : MakeFont(-11, 0, FW_NORMAL, "Microsoft Sans Serif");
        // Without a matching font the slot stays empty, and the next request tries again.
        if (!slot) return nullptr;
        slot->stock = true;
        Reg().objects[slot.get()] = slot;
      }
      return slot.get();
    }
    default:
      return nullptr;
  }
}

Dc* FindDc(HDC dc) {
  auto it = Reg().dcs.find(dc);
  return it == Reg().dcs.end() ? nullptr : it->second.get();
}

}  // namespace

std::mutex& GdiMutex() {
  // Never freed, so calls made during static destruction at exit still find a usable mutex.
  static std::mutex* m = new std::mutex;
  return *m;
}

void Register(std::shared_ptr<DvrGdiObject> object) {
  ++Reg().live;
  // std::move is only a cast; the pointer is emptied by the assignment itself, after get() has
  // supplied the key.
  Reg().objects[object.get()] = std::move(object);
}

std::shared_ptr<DvrGdiObject> Find(HGDIOBJ handle) {
  auto it = Reg().objects.find(handle);
  return it == Reg().objects.end() ? nullptr : it->second;
}

bool Unregister(HGDIOBJ handle) {
  auto it = Reg().objects.find(handle);
  if (it == Reg().objects.end()) return false;
  // Reports success but keeps the entry, so a stock handle stays valid after DeleteObject.
  if (it->second->stock) return true;
  Reg().objects.erase(it);
  --Reg().live;
  return true;
}

Dc* LookupDc(HDC dc) { return FindDc(dc); }

bool CreationFails() {
  Registry& r = Reg();
  if (r.failCountdown <= 0) return false;
  // With a countdown of 2, the first creation lowers it to 1 and succeeds, the second reaches 0
  // and fails, and later ones succeed again.
  return --r.failCountdown == 0;
}

Bitmap::~Bitmap() { std::free(pixels); }

}  // namespace dvr::gdi

using namespace dvr::gdi;

extern "C" {

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section || offset) return nullptr;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // Overlay surfaces are small; the cap keeps width * height * 4 far from overflow.
  constexpr LONG kMaxSide = 16384;
  // Widened before negation, because the most negative 32-bit value has no positive counterpart in
  // 32 bits.
  const int64_t height = h.biHeight < 0 ? -int64_t(h.biHeight) : int64_t(h.biHeight);
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB ||
      h.biPlanes != 1 || h.biWidth <= 0 || h.biWidth > kMaxSide || height <= 0 || height > kMaxSide) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(GdiMutex());
  // Comes after the argument checks, so a refused request does not use up the failure countdown.
  if (CreationFails()) return nullptr;
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = h.biWidth;
  bitmap->height = int(height);
  bitmap->bottomUp = h.biHeight > 0;
  bitmap->pixels = static_cast<uint32_t*>(std::calloc(size_t(h.biWidth) * size_t(height), 4));
  if (!bitmap->pixels) return nullptr;
  if (bits) *bits = bitmap->pixels;
  // Taken before the move below empties the pointer.
  HBITMAP handle = bitmap.get();
  Register(std::move(bitmap));
  return handle;
}

HDC CreateCompatibleDC(HDC) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  if (CreationFails()) return nullptr;
  auto dc = std::make_unique<Dc>();
  auto font = Find(Stock(SYSTEM_FONT));
  dc->font = std::static_pointer_cast<Font>(font);  // may stay null without fonts
  dc->brush = std::static_pointer_cast<Brush>(Find(Stock(WHITE_BRUSH)));
  HDC handle = reinterpret_cast<HDC>(dc.get());
  Reg().dcs[handle] = std::move(dc);
  ++Reg().live;
  return handle;
}

BOOL DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  auto it = Reg().dcs.find(dc);
  if (it == Reg().dcs.end()) return FALSE;
  // Drops the context's references too, which frees a selected object whose handle was already
  // deleted.
  Reg().dcs.erase(it);
  --Reg().live;
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  Dc* d = FindDc(dc);
  auto o = Find(object);
  if (!d || !o) return nullptr;
  HGDIOBJ previous = nullptr;
  switch (o->kind) {
    case Kind::kBitmap:
      // If this bitmap was already deleted and only the context held it, the assignment below
      // destroys it, and the returned handle is no longer registered.
      previous = d->bitmap.get();
      d->bitmap = std::static_pointer_cast<Bitmap>(o);
      break;
    case Kind::kFont:
      previous = d->font.get();
      d->font = std::static_pointer_cast<Font>(o);
      break;
    case Kind::kBrush:
      previous = d->brush.get();
      d->brush = std::static_pointer_cast<Brush>(o);
      break;
  }
  return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  return Unregister(object) ? TRUE : FALSE;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  Dc* d = FindDc(dc);
  if (!d) return CLR_INVALID;
  // The mask keeps stored colours to 24 bits, so a previous colour can never be mistaken for
  // CLR_INVALID.
  return std::exchange(d->bkColor, color & 0xFFFFFFu);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  Dc* d = FindDc(dc);
  if (!d) return CLR_INVALID;
  return std::exchange(d->textColor, color & 0xFFFFFFu);
}

int SetBkMode(HDC dc, int mode) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  Dc* d = FindDc(dc);
  if (!d || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  return std::exchange(d->bkMode, mode);
}

int GetDeviceCaps(HDC, int index) {
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case BITSPIXEL:
      return 32;
    case HORZRES:
      return 1920;
    case VERTRES:
      return 1080;
    default:
      return 0;
  }
}

HBRUSH CreateSolidBrush(COLORREF color) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  if (CreationFails()) return nullptr;
  auto b = std::make_shared<Brush>();
  b->color = color & 0xFFFFFFu;
  HBRUSH handle = b.get();
  Register(std::move(b));
  return handle;
}

HGDIOBJ GetStockObject(int which) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  return Stock(which);
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  Dc* d = FindDc(dc);
  auto o = Find(brush);
  // The kind must be checked before the cast below, since any object handle can be passed as a
  // brush.
  if (!d || !rect || !o || o->kind != Kind::kBrush) return 0;
  const auto& b = static_cast<const Brush&>(*o);
  // Nothing to paint still counts as success.
  if (!d->bitmap || b.hollow) return 1;
  Bitmap& bm = *d->bitmap;
  // On a bitmap 8 wide, a rectangle from -5 to 10 becomes 0 to 8.
  const int left = std::clamp<LONG>(rect->left, 0, bm.width);
  const int right = std::clamp<LONG>(rect->right, 0, bm.width);
  const int top = std::clamp<LONG>(rect->top, 0, bm.height);
  const int bottom = std::clamp<LONG>(rect->bottom, 0, bm.height);
  const uint32_t pixel = PixelOf(b.color);
  // The max turns an inverted rectangle into an empty fill: left 6 and right 2 would otherwise put
  // the end before the start.
  for (int y = top; y < bottom; ++y) std::fill(bm.At(left, y), bm.At(left, y) + std::max(0, right - left), pixel);
  return 1;
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const int64_t p = int64_t(a) * b;
  const bool negative = (p < 0) != (c < 0);
  const int64_t n = p < 0 ? -p : p;
  const int64_t d = c < 0 ? -int64_t(c) : c;
  // Adding half the divisor to the magnitude rounds halves away from zero: 7 * 1 / 2 gives (7 + 1)
  // / 2 = 4, and -7 gives -4.
  int64_t q = (n + d / 2) / d;
  if (negative) q = -q;
  // A quotient outside the int range gives the same -1 as a zero divisor.
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return int(q);
}

long DvrGdiLiveObjects(void) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  return Reg().live;
}

void DvrGdiFailCreation(int n) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  Reg().failCountdown = n > 0 ? n : 0;
}

const char* DvrGdiFontFile(HFONT font) {
  std::lock_guard<std::mutex> lock(GdiMutex());
  auto o = Find(font);
  if (!o || o->kind != Kind::kFont) return "";
  // The text belongs to the font, so the pointer is valid only while the font object lives.
  return static_cast<Font&>(*o).file.c_str();
}

}  // extern "C"
