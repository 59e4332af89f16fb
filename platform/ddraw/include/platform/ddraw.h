// DirectDraw 7 as the preview renderer uses it: a DirectDraw object, a
// primary surface, YUY2 off-screen surfaces held in memory, clippers bound
// to windows of the window registry, lock/unlock and blits. A blit to the
// primary surface copies the source rectangle into the clipper's window
// picture; a presenter thread shows window pictures through SDL2 when a
// display exists, and tests read the last picture of a window back.
#pragma once

#include <stdint.h>

#include "platform/types.h"

typedef LONG HRESULT;

#define DD_OK ((HRESULT)0)
#define DDERR_GENERIC ((HRESULT)0x80004005)
#define DDERR_INVALIDPARAMS ((HRESULT)0x80070057)
#define DDERR_OUTOFMEMORY ((HRESULT)0x8007000E)
#define DDERR_UNSUPPORTED ((HRESULT)0x80004001)
#define DDERR_INVALIDPIXELFORMAT ((HRESULT)0x88760091)
#define DDERR_INVALIDRECT ((HRESULT)0x88760096)
#define DDERR_NOCLIPPERATTACHED ((HRESULT)0x887600CD)
#define DDERR_NOCLIPLIST ((HRESULT)0x887600CE)
#define DDERR_SURFACEBUSY ((HRESULT)0x887601AE)
#define DDERR_NOTLOCKED ((HRESULT)0x88760248)
#define DDERR_INVALIDOBJECT ((HRESULT)0x88760082)

#define MAKEFOURCC(a, b, c, d) \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))

// Cooperative levels.
#define DDSCL_NORMAL 0x00000008u

// Surface description fields present.
#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_PIXELFORMAT 0x00001000u
#define DDSD_LPSURFACE 0x00000800u

// Surface capabilities.
#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u

// Pixel format flags.
#define DDPF_FOURCC 0x00000004u
#define DDPF_YUV 0x00000200u

// Lock and blit flags.
#define DDLOCK_WAIT 0x00000001u
#define DDLOCK_WRITEONLY 0x00000020u
#define DDBLT_WAIT 0x01000000u

// Driver capabilities.
#define DDCAPS_BLT 0x00000040u
#define DDCAPS_BLTFOURCC 0x00000100u
#define DDCAPS_BLTSTRETCH 0x00000200u

typedef GUID IID;

typedef struct DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  DWORD dwYUVBitCount;
  DWORD dwYBitMask;
  DWORD dwUBitMask;
  DWORD dwVBitMask;
  DWORD dwYUVAlphaBitMask;
} DDPIXELFORMAT;

typedef struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
} DDSCAPS2;

typedef struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;
  DWORD dwBackBufferCount;
  void* lpSurface;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
} DDSURFACEDESC2;

typedef struct DDCAPS {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwNumFourCCCodes;
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
} DDCAPS;

typedef struct DDBLTFX {
  DWORD dwSize;
  DWORD dwFillColor;
} DDBLTFX;

#ifdef __cplusplus

struct IUnknown {
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// Clips blits to the window it was given.
struct IDirectDrawClipper : IUnknown {
  virtual HRESULT SetHWnd(DWORD flags, HWND window) = 0;
  virtual HRESULT GetHWnd(HWND* window) = 0;
};

struct IDirectDrawSurface7 : IUnknown {
  // The surface's memory and pitch in `desc` until Unlock.
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) = 0;
  virtual HRESULT Unlock(RECT* rect) = 0;
  // Primary surfaces only: `dest` is in screen coordinates, scaling is free.
  virtual HRESULT Blt(RECT* dest, IDirectDrawSurface7* source, RECT* source_rect, DWORD flags, DDBLTFX* fx) = 0;
  virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) = 0;
};

struct IDirectDraw7 : IUnknown {
  virtual HRESULT GetCaps(DDCAPS* driver, DDCAPS* emulation) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** surface, IUnknown* outer) = 0;
  virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) = 0;
};

extern const IID IID_IDirectDraw7;

// `driver` null: the display driver. `out` receives an IDirectDraw7.
HRESULT WINAPI DirectDrawCreateEx(GUID* driver, void** out, const IID& iid, IUnknown* outer);

#include <vector>

namespace dvr {

// The last picture blitted into a window: the source rectangle's YUY2 bytes
// (width x 2 bytes a row), the destination rectangle given to the blit and
// the number of blits so far.
struct WindowPicture {
  std::vector<uint8_t> yuy2;
  int width = 0;
  int height = 0;
  RECT dest{};
  uint64_t blits = 0;
};

// False when nothing was blitted into the window yet.
bool LastWindowPicture(HWND window, WindowPicture* out);
// The blit count of the newest picture the presenter has shown in a real
// window; 0 without a display or before the first showing.
uint64_t PresentedBlits(HWND window);

}  // namespace dvr

#endif
