// Text output onto memory bitmaps: device contexts, 32-bit DIB sections,
// fonts, brushes, TextOut and text extents, with the calls and argument
// orders the overlay code was written against.
//
// Glyphs are rendered monochrome (no anti-aliasing): every text pixel gets
// exactly the text colour, every other pixel of an opaque cell exactly the
// background colour. Face names map to the installed fonts through
// fontconfig ("Microsoft Sans Serif" and "Arial" -> Liberation Sans,
// "System" -> DejaVu Sans Bold); characters the face lacks come from
// WenQuanYi Zen Hei. Texts are UTF-8; counts are in bytes.
//
// Handles are opaque; a stale or foreign handle is refused, never followed.
// All calls are thread-safe.
#pragma once

#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif
// One copy of the layer per process (libDvrGdi.so): a device context made
// by one library can be drawn on by another.
#pragma GCC visibility push(default)

typedef struct DvrGdiObject* HGDIOBJ;
typedef HGDIOBJ HBITMAP;
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HBRUSH;
typedef struct DvrGdiDc* HDC;

// --- Bitmaps ---------------------------------------------------------------

#define BI_RGB 0u
#define DIB_RGB_COLORS 0u

typedef struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // > 0 bottom-up (first stored row is the bottom line), < 0 top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
} RGBQUAD;

typedef struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
} BITMAPINFO;

// Only 32-bit BI_RGB sections are made. The pixels (0x00RRGGBB words, rows
// of width * 4 bytes) start zeroed and stay at *bits until DeleteObject.
// `section` and `offset` must be 0.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);

// --- Device contexts ---------------------------------------------------------

// A memory DC (the argument is ignored). It starts with no bitmap, the
// "System" font, black text on white, OPAQUE.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

// Selects a bitmap, font or brush; returns the one it replaces (or NULL on a
// bad handle). An object stays usable by the DC that holds it even after
// DeleteObject; its handle is then no longer valid.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);

#define TRANSPARENT 1
#define OPAQUE 2
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetTextColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
#define CLR_INVALID 0xFFFFFFFFu

#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
int GetDeviceCaps(HDC dc, int index);

// --- Fonts -------------------------------------------------------------------

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_EXTRABOLD 800
#define FW_HEAVY 900

#define DEFAULT_CHARSET 1
#define GB2312_CHARSET 134
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FF_DONTCARE 0

// height < 0: character (em) height in pixels; height > 0: cell height
// (ascent + descent); 0: a 16-pixel cell. width 0 keeps the face's
// proportions, else it is the average character width. Escapement,
// orientation, italic, underline, strike-out, charset, precisions, pitch and
// quality are accepted and ignored (rendering is always monochrome).
// NULL when no installed font matches the face at all.
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                 DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, const char* face);

// --- Brushes and drawing -----------------------------------------------------

HBRUSH CreateSolidBrush(COLORREF color);
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define SYSTEM_FONT 13
#define DEFAULT_GUI_FONT 17
// Stock objects are never deleted (DeleteObject on them does nothing).
HGDIOBJ GetStockObject(int which);

// Fills [left, right) x [top, bottom) of the selected bitmap, clipped.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

// Draws `count` bytes of UTF-8 text with its cell's top-left corner at
// (x, y), clipped to the selected bitmap. With OPAQUE the whole cell
// (extent) is first painted in the background colour.
BOOL TextOut(HDC dc, int x, int y, const char* text, int count);
// Width (sum of advances) and height (the font's cell height) of the text.
BOOL GetTextExtentPoint32(HDC dc, const char* text, int count, SIZE* size);

// a * b / c rounded, as the Windows helper (-1 when c is 0).
int MulDiv(int a, int b, int c);

// --- Test control ------------------------------------------------------------

// Number of live objects (DCs, bitmaps, fonts, brushes; stock objects not
// counted) made by this copy of the layer.
long DvrGdiLiveObjects(void);
// The n-th next object creation (1 = the very next) fails as if memory ran
// out; 0 switches the failure off.
void DvrGdiFailCreation(int n);
// Path of the font file a font renders with (for diagnostics), or "".
const char* DvrGdiFontFile(HFONT font);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif
