// The DirectDraw layer: surfaces with their pitch, locks, clippers bound to
// registered windows, blits read back from the window picture, and the SDL
// presenter on SDL's offscreen driver.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/ddraw.h"
#include "platform/window.h"

namespace dvr::test {
namespace {

// Checks the DirectDraw layer from surface creation to presentation: a YUY2 surface is filled
// through Lock and blitted onto a primary surface, and the result is read back per window with
// LastWindowPicture or counted with PresentedBlits. Screen sets up what a successful blit needs, a
// primary surface whose clipper is bound to a window. One test builds that chain by hand to see
// the errors when a link is absent or dead.
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');

// YUY2 packs 16 bits per pixel, so a row of 352 pixels takes 704 bytes before any padding.
DDSURFACEDESC2 OffscreenDesc(DWORD width, DWORD height, DWORD fourcc) {
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof(desc);
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = width;
  desc.dwHeight = height;
  desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
  desc.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC | DDPF_YUV;
  desc.ddpfPixelFormat.dwFourCC = fourcc;
  desc.ddpfPixelFormat.dwYUVBitCount = 16;
  return desc;
}

// A DirectDraw object with a primary surface clipped to a registered window.
struct Screen {
  IDirectDraw7* dd = nullptr;
  IDirectDrawSurface7* primary = nullptr;
  IDirectDrawClipper* clipper = nullptr;
  HWND window = nullptr;

  // A constructor cannot use gtest's ASSERT macros, which return from the function, so the steps
  // are checked with EXPECT.
  explicit Screen(RECT rect) {
    window = DvrCreateWindow("PreviewPanel", "panel", &rect, TRUE, nullptr, nullptr);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
    EXPECT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_VIDEOMEMORY;
    EXPECT_EQ(dd->CreateSurface(&desc, &primary, nullptr), DD_OK);
    EXPECT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
    // The clipper is attached before it has a window; the later SetHWnd must still take effect
    // through the primary surface.
    EXPECT_EQ(primary->SetClipper(clipper), DD_OK);
    EXPECT_EQ(clipper->SetHWnd(0, window), DD_OK);
  }
  ~Screen() {
    // The window goes last, so the clipper never names a destroyed window while these interfaces
    // are alive.
    clipper->Release();
    primary->Release();
    dd->Release();
    DestroyWindow(window);
  }
};

TEST(DirectDraw, CreateRefusesOtherInterfacesAndFormats) {
  // Starts non-null so that the check below proves the refused call cleared it.
  void* out = reinterpret_cast<void*>(1);
  const IID other{1, 2, 3, {4}};
  EXPECT_EQ(DirectDrawCreateEx(nullptr, &out, other, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(out, nullptr);

  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  DDCAPS caps{};
  caps.dwSize = sizeof(caps);
  ASSERT_EQ(dd->GetCaps(&caps, nullptr), DD_OK);
  EXPECT_TRUE(caps.dwCaps & DDCAPS_BLTFOURCC);
  EXPECT_TRUE(caps.dwCaps & DDCAPS_BLTSTRETCH);

  // Width 351 is refused because YUY2 stores pixels in pairs that share their chroma; the zero
  // width and the height of 100000 test the size limits.
  struct Case {
    DWORD width, height, fourcc;
    HRESULT result;
  } cases[] = {
      {352, 288, kYuy2, DD_OK},
      {704, 576, kYuy2, DD_OK},
      {352, 288, MAKEFOURCC('U', 'Y', 'V', 'Y'), DDERR_INVALIDPIXELFORMAT},
      {351, 288, kYuy2, DDERR_INVALIDPARAMS},
      {0, 288, kYuy2, DDERR_INVALIDPARAMS},
      {352, 100000, kYuy2, DDERR_INVALIDPARAMS},
  };
  for (const Case& c : cases) {
    DDSURFACEDESC2 desc = OffscreenDesc(c.width, c.height, c.fourcc);
    IDirectDrawSurface7* surface = nullptr;
    EXPECT_EQ(dd->CreateSurface(&desc, &surface, nullptr), c.result) << c.width << "x" << c.height;
    if (!surface) continue;
    DDSURFACEDESC2 got{};
    got.dwSize = sizeof(got);
    ASSERT_EQ(surface->GetSurfaceDesc(&got), DD_OK);
    EXPECT_EQ(got.dwWidth, c.width);
    EXPECT_EQ(got.dwHeight, c.height);
    // Only a lower bound, since rows may be padded: 352 pixels need at least 704 bytes.
    EXPECT_GE(got.lPitch, LONG(c.width * 2));
    EXPECT_EQ(got.ddpfPixelFormat.dwFourCC, kYuy2);
    surface->Release();
  }
  dd->Release();
}

TEST(DirectDraw, BlitCopiesTheSourceIntoTheWindowPicture) {
  Screen screen(RECT{100, 50, 452, 338});
  DDSURFACEDESC2 desc = OffscreenDesc(352, 288, kYuy2);
  IDirectDrawSurface7* surface = nullptr;
  ASSERT_EQ(screen.dd->CreateSurface(&desc, &surface, nullptr), DD_OK);

  DDSURFACEDESC2 locked{};
  locked.dwSize = sizeof(locked);
  ASSERT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr), DD_OK);
  ASSERT_GT(locked.lPitch, 352 * 2) << "rows should be padded so that the pitch matters";
  // The byte pattern changes by 7 per column and 3 per row, modulo 256, so a copy that slips by a
  // byte or a row shows up. At x = 703, y = 287 the sum is 5782, stored as 150.
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 352 * 2; ++x)
      static_cast<uint8_t*>(locked.lpSurface)[y * locked.lPitch + x] = uint8_t(x * 7 + y * 3);
  // While the surface is locked, both a second lock and a blit from it must report busy.
  DDSURFACEDESC2 again{};
  again.dwSize = sizeof(again);
  EXPECT_EQ(surface->Lock(nullptr, &again, 0, nullptr), DDERR_SURFACEBUSY);
  EXPECT_EQ(screen.primary->Blt(nullptr, surface, nullptr, 0, nullptr), DDERR_SURFACEBUSY);
  ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
  EXPECT_EQ(surface->Unlock(nullptr), DDERR_NOTLOCKED);

  RECT source{0, 0, 352, 288};
  // The target is 704 by 576, yet the picture below is expected at the source size of 352 by 288,
  // with the target rectangle reported beside it.
  RECT dest{100, 50, 804, 626};  // scaled 2:1 by the blit
  ASSERT_EQ(screen.primary->Blt(&dest, surface, &source, DDBLT_WAIT, nullptr), DD_OK);
  WindowPicture picture;
  ASSERT_TRUE(LastWindowPicture(screen.window, &picture));
  EXPECT_EQ(picture.width, 352);
  EXPECT_EQ(picture.height, 288);
  EXPECT_EQ(picture.dest.right, 804);
  EXPECT_EQ(picture.dest.bottom, 626);
  EXPECT_EQ(picture.blits, 1u);
  ASSERT_EQ(picture.yuy2.size(), size_t(352 * 288 * 2));
  // The picture's rows are packed at 704 bytes, unlike the padded surface, so these samples fail
  // if the pitch leaks into the copy.
  for (int y : {0, 1, 143, 287})
    for (int x : {0, 1, 703})
      EXPECT_EQ(picture.yuy2[size_t(y) * 704 + size_t(x)], uint8_t(x * 7 + y * 3)) << x << "," << y;

  // A part of the surface: its rows only.
  RECT part{10, 20, 30, 24};
  // Columns 10 to 29 and rows 20 to 23 give a 20 by 4 picture. Its first byte is source byte 20 of
  // row 20: 140 + 60 = 200.
  ASSERT_EQ(screen.primary->Blt(&dest, surface, &part, DDBLT_WAIT, nullptr), DD_OK);
  ASSERT_TRUE(LastWindowPicture(screen.window, &picture));
  EXPECT_EQ(picture.width, 20);
  EXPECT_EQ(picture.height, 4);
  EXPECT_EQ(picture.yuy2[0], uint8_t(20 * 7 + 20 * 3));
  EXPECT_EQ(picture.blits, 2u);
  surface->Release();
}

TEST(DirectDraw, BlitNeedsAClipperWithALiveWindow) {
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  DDSURFACEDESC2 primary_desc{};
  primary_desc.dwSize = sizeof(primary_desc);
  primary_desc.dwFlags = DDSD_CAPS;
  primary_desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_EQ(dd->CreateSurface(&primary_desc, &primary, nullptr), DD_OK);
  DDSURFACEDESC2 desc = OffscreenDesc(64, 32, kYuy2);
  IDirectDrawSurface7* surface = nullptr;
  ASSERT_EQ(dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
  RECT dest{0, 0, 64, 32};
  EXPECT_EQ(primary->Blt(&dest, surface, nullptr, DDBLT_WAIT, nullptr), DDERR_NOCLIPPERATTACHED);

  RECT rect{0, 0, 64, 32};
  HWND window = DvrCreateWindow("PreviewPanel", "gone", &rect, TRUE, nullptr, nullptr);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
  clipper->SetHWnd(0, window);
  primary->SetClipper(clipper);
  clipper->Release();  // the primary surface keeps it
  // The clipper stays attached but its window is gone, so the expected error changes from no
  // clipper to no clip list.
  DestroyWindow(window);
  EXPECT_EQ(primary->Blt(&dest, surface, nullptr, DDBLT_WAIT, nullptr), DDERR_NOCLIPLIST);
  RECT outside{0, 0, 65, 32};
  EXPECT_EQ(surface->Blt(&dest, primary, &outside, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);
  surface->Release();
  primary->Release();
  dd->Release();
}

TEST(DirectDrawPresenter, ShowsBlitsOnSdlsDummyDriver) {
  // SDL reads this variable when its video starts, so it has to be set before anything is
  // presented; the 1 replaces a value already in the environment.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  Screen screen(RECT{0, 0, 352, 288});
  DDSURFACEDESC2 desc = OffscreenDesc(176, 144, kYuy2);
  IDirectDrawSurface7* surface = nullptr;
  ASSERT_EQ(screen.dd->CreateSurface(&desc, &surface, nullptr), DD_OK);
  RECT dest{0, 0, 352, 288};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(screen.primary->Blt(&dest, surface, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // The presenter catches up on its own thread; a generous bound keeps a
  // loaded machine from failing the test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop ends at three blits or at the deadline, and the check after it tells the two apart;
  // it also fails on a count above three.
  while (PresentedBlits(screen.window) < 3 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(PresentedBlits(screen.window), 3u);
  surface->Release();
}

}  // namespace
}  // namespace dvr::test
