// The exports' argument checks and result codes, through the
// core and through libPellux.so loaded by name.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Pellux.h"
#include "channel_slots.h"
#include "platform/module.h"
#include "preview_overlay.h"
#include "test_frames.h"

namespace pellux::test {
namespace {

// Pins down what the exported calls return and what they leave behind in the channel slots when
// arguments are bad, objects are missing or allocation fails. Most tests call the core directly
// and look into the slot afterwards; one loads the library by name and goes through function
// pointers instead. Slots and the live-overlay count are process-wide, so each test that creates
// objects uses its own channels and releases them, and the checks for empty slots and a zero count
// depend on that.
const char* const kExports[] = {
    "ZR_InitVideoProc",      "ZR_PutFrameVideoProc",       "ZR_ReleaseVideoProc",      "ZR_InitVideoResizer",
    "ZR_PutFrameVideoResize", "ZR_ReleaseVideoResizer",    "ZR_StartPreviewOsdLogo",   "ZR_StartPreviewOsdLogoEx",
    "ZR_StopPreviewOsdLogo", "ZR_PutFrameVideoSetOsdLogo", "ZR_SetPreviewShade",       "ZR_StopPreviewShade",
    "ZR_SetLogo",            "ZR_StopLogo",                "ZR_SetNoVideoLogo",        "ZR_StopNoVideoLogo",
    "ZR_RGB32toYUY2",        "ZR_SetYuyv",
};

TEST(Exports, BadChannelsAreRefusedAndChangeNothing) {
  auto frame = test::PatternFrame(704, 576, 1);
  const auto original = frame;
  dvr::OsdSettings osd{};
  osd.dateShown = 1;
  dvr::OsdSettingsEx osdEx{};
  // A recognisable value that is never dereferenced; it shows that a refused resize does not write
  // the caller's pointer.
  uint8_t* out = reinterpret_cast<uint8_t*>(0x77);
  const uint8_t logo[16] = {};
  // -1 and 64 lie just outside the valid channels; 64 and -64 would land on slot 0 if the number
  // were reduced modulo 64.
  for (int ch : {-1, 64, 1000, -64}) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(ZR_InitVideoProc(ch), -1);
    EXPECT_EQ(ZR_PutFrameVideoProc(ch, frame.data(), 704, 576, 0, 0x10000), -1);
    EXPECT_EQ(ZR_ReleaseVideoProc(ch), -1);
    EXPECT_EQ(ZR_InitVideoResizer(ch, 704, 576, 352, 288, 1), -1);
    EXPECT_EQ(ZR_PutFrameVideoResize(ch, frame.data(), &out, 704, 576, 352, 288, 1, 4096), -1);
    EXPECT_EQ(ZR_ReleaseVideoResizer(ch), -1);
    EXPECT_EQ(ZR_StartPreviewOsdLogo(ch, &osd), -1);
    EXPECT_EQ(ZR_StartPreviewOsdLogoEx(ch, &osdEx), -1);
    EXPECT_EQ(ZR_StopPreviewOsdLogo(ch), -1);
    EXPECT_EQ(ZR_PutFrameVideoSetOsdLogo(ch, frame.data(), 704, 576, 0, 1, 1, 1, 1), -1);
    EXPECT_EQ(ZR_SetPreviewShade(ch, 0, 0, 0, 352, 288), -1);
    EXPECT_EQ(ZR_StopPreviewShade(ch), -1);
    EXPECT_EQ(ZR_SetLogo(ch, 0, 0, 2, 2, logo), -1);
    EXPECT_EQ(ZR_StopLogo(ch), -1);
    EXPECT_EQ(ZR_SetNoVideoLogo(ch, 0), -1);
    EXPECT_EQ(ZR_StopNoVideoLogo(ch), -1);
  }
  EXPECT_EQ(frame, original);
  EXPECT_EQ(out, reinterpret_cast<uint8_t*>(0x77));
  EXPECT_EQ(LiveOverlays(), 0);
  // Each slot is inspected, since a badly mapped channel number could have created its object in
  // any of them.
  for (int ch = 0; ch < kChannelCount; ++ch) {
    ChannelSlot* s = Slot(ch);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->filter || s->resizer || s->overlay || s->resizeOutput || s->planes.y);
  }
  EXPECT_EQ(Slot(64), nullptr);
  EXPECT_EQ(Slot(-1), nullptr);
}

// Channel 7 is valid but empty. Calls that need an object give -1, and so does stopping a part of
// an overlay that does not exist, whereas releasing a whole object that is absent counts as
// success.
TEST(Exports, MissingObjectsGiveMinusOne) {
  auto frame = test::PatternFrame(704, 576, 1);
  uint8_t* out = nullptr;
  const uint8_t logo[8] = {};
  EXPECT_EQ(ZR_PutFrameVideoProc(7, frame.data(), 704, 576, 0, 0x10000), -1);  // no filter
  EXPECT_EQ(ZR_PutFrameVideoResize(7, frame.data(), &out, 704, 576, 352, 288, 1, 4096), -1);
  EXPECT_EQ(ZR_PutFrameVideoSetOsdLogo(7, frame.data(), 704, 576, 0, 1, 0, 0, 0), -1);
  EXPECT_EQ(ZR_SetPreviewShade(7, 0, 0, 0, 10, 10), -1);
  EXPECT_EQ(ZR_StopPreviewShade(7), -1);
  EXPECT_EQ(ZR_SetLogo(7, 0, 0, 2, 2, logo), -1);
  EXPECT_EQ(ZR_StopLogo(7), -1);
  EXPECT_EQ(ZR_SetNoVideoLogo(7, 1), -1);
  EXPECT_EQ(ZR_StopNoVideoLogo(7), -1);
  EXPECT_EQ(ZR_StopPreviewOsdLogo(7), 0);
  EXPECT_EQ(ZR_ReleaseVideoProc(7), 0);
  EXPECT_EQ(ZR_ReleaseVideoResizer(7), 0);
  ASSERT_EQ(ZR_InitVideoProc(7), 0);
  // Now a filter exists, so the -1 can only come from the null frame.
  EXPECT_EQ(ZR_PutFrameVideoProc(7, nullptr, 704, 576, 0, 0x10000), -1);
  EXPECT_EQ(ZR_ReleaseVideoProc(7), 0);
}

TEST(Exports, ResizerRanges) {
  struct Case {
    int sw, sh, dw, dh, want;
  };
  // The first two rows are the smallest and largest accepted sizes: sources from 160 x 120 to 1024
  // x 768, targets from 96 x 64 to 2048 x 1100. The next eight step over one limit by 2, which
  // keeps the value even, and the last four use an odd value inside the range.
  const Case cases[] = {
      {160, 120, 96, 64, 0},     {1024, 768, 2048, 1100, 0}, {158, 120, 96, 64, -1},  {1026, 768, 352, 288, -1},
      {352, 118, 96, 64, -1},    {352, 770, 96, 64, -1},     {352, 288, 94, 64, -1},  {352, 288, 2050, 64, -1},
      {352, 288, 96, 62, -1},    {352, 288, 96, 1102, -1},   {353, 288, 352, 288, -1}, {352, 287, 352, 288, -1},
      {352, 288, 351, 288, -1},  {352, 288, 352, 287, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZR_InitVideoResizer(9, c.sw, c.sh, c.dw, c.dh, 1), c.want) << c.sw << "x" << c.sh << " " << c.dw << "x"
                                                                         << c.dh;
    // The 158 x 120 case follows an accepted one on the same channel, so a refusal must also drop
    // the resizer that was already there.
    EXPECT_EQ(bool(Slot(9)->resizer), c.want == 0);  // a refused init leaves no resizer
  }
  // The output buffer grows to the largest init and the address is handed out.
  ASSERT_EQ(ZR_InitVideoResizer(9, 352, 288, 704, 576, 0), 0);
  // 704 * 576 * 2 = 811008 bytes is a lower bound, because the 2048 x 1100 init above may have
  // left a larger buffer.
  EXPECT_GE(Slot(9)->resizeOutput.size(), size_t(704 * 576 * 2));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(Slot(9)->resizeOutput.data()) % 128, 0u);
  const auto src = test::PatternPlanar(352, 288, 3);
  uint8_t* out = nullptr;
  EXPECT_EQ(ZR_PutFrameVideoResize(9, src.data(), &out, 352, 288, 704, 576, 0, 4096), 0);
  // The caller gets the slot's own buffer, not a copy. It must not free it, and the pointer is
  // dead after the release below, which empties the buffer.
  EXPECT_EQ(out, Slot(9)->resizeOutput.data());
  EXPECT_EQ(ZR_PutFrameVideoResize(9, src.data(), nullptr, 352, 288, 704, 576, 0, 4096), -1);
  // Out-of-range sizes are refused before the magic is looked at.
  EXPECT_EQ(ZR_PutFrameVideoResize(9, src.data(), &out, 100, 288, 704, 576, 0, 4095), -1);
  EXPECT_EQ(ZR_ReleaseVideoResizer(9), 0);
  EXPECT_FALSE(Slot(9)->resizeOutput);
}

TEST(Exports, AFailedResizerBuildLeavesNoResizer) {
  FailAllocationForTest(1);
  EXPECT_EQ(ZR_InitVideoResizer(10, 352, 288, 176, 144, 1), -1);
  // The failure hook is process-wide, so it is reset before anything else runs.
  FailAllocationForTest(0);
  EXPECT_FALSE(Slot(10)->resizer);
  uint8_t* out = nullptr;
  const auto src = test::PatternFrame(352, 288, 3);
  EXPECT_EQ(ZR_PutFrameVideoResize(10, src.data(), &out, 352, 288, 176, 144, 1, 4096), -1);
}

TEST(Exports, TwoInitsLeaveOneFilter) {
  ASSERT_EQ(ZR_InitVideoProc(11), 0);
  const DeinterlaceFilter* first = Slot(11)->filter.get();
  ASSERT_EQ(ZR_InitVideoProc(11), 0);
  // The new filter is not compared with the first by address, because the allocator may hand the
  // freed address out again.
  EXPECT_NE(Slot(11)->filter.get(), nullptr);
  (void)first;
  // One release undoes both inits; they are not counted.
  EXPECT_EQ(ZR_ReleaseVideoProc(11), 0);
  EXPECT_FALSE(Slot(11)->filter);
}

// Walks one overlay through its life: created from null settings, drawn with nothing set, probed
// at its limits and stopped. The same shade call gives 0 while the overlay lives and -1
// afterwards.
TEST(Exports, OverlayChecks) {
  ASSERT_EQ(ZR_StartPreviewOsdLogo(12, nullptr), 0);  // empty overlay
  EXPECT_EQ(LiveOverlays(), 1);
  auto frame = test::PatternFrame(352, 288, 1);
  const auto original = frame;
  // Text, shades and logo are switched on but none is configured, so the frame must stay as it
  // was.
  EXPECT_EQ(ZR_PutFrameVideoSetOsdLogo(12, frame.data(), 352, 288, 0, 1, 1, 0, 1), 0);
  EXPECT_EQ(frame, original);
  // The buffer holds only 352 x 288 pixels, so larger sizes such as 1026 must be refused before
  // any pixel is touched.
  EXPECT_EQ(ZR_PutFrameVideoSetOsdLogo(12, frame.data(), 94, 288, 0, 1, 1, 1, 1), -1);
  EXPECT_EQ(ZR_PutFrameVideoSetOsdLogo(12, frame.data(), 1026, 288, 0, 1, 1, 1, 1), -1);
  EXPECT_EQ(ZR_PutFrameVideoSetOsdLogo(12, frame.data(), 352, 62, 0, 1, 1, 1, 1), -1);
  EXPECT_EQ(ZR_PutFrameVideoSetOsdLogo(12, frame.data(), 352, 770, 0, 1, 1, 1, 1), -1);
  EXPECT_EQ(ZR_PutFrameVideoSetOsdLogo(12, frame.data(), 351, 288, 0, 1, 1, 1, 1), -1);  // odd width
  EXPECT_EQ(ZR_PutFrameVideoSetOsdLogo(12, nullptr, 352, 288, 0, 1, 1, 1, 1), -1);
  // Slots run from 0 to kShadeSlots - 1, that is 99.
  EXPECT_EQ(ZR_SetPreviewShade(12, 100, 0, 0, 1, 1), -1);
  EXPECT_EQ(ZR_SetPreviewShade(12, -1, 0, 0, 1, 1), -1);
  EXPECT_EQ(ZR_SetPreviewShade(12, 0, 721, 0, 1, 1), -1);
  EXPECT_EQ(ZR_SetPreviewShade(12, 0, 0, 577, 1, 1), -1);
  EXPECT_EQ(ZR_SetPreviewShade(12, 0, 0, 0, 721, 1), -1);
  EXPECT_EQ(ZR_SetPreviewShade(12, 0, 0, 0, 1, 577), -1);
  // Limits are inclusive, and position and size are checked separately: x 720 with width 720 is
  // accepted although the shade would end at 1440.
  EXPECT_EQ(ZR_SetPreviewShade(12, 99, 720, 576, 720, 576), 0);
  EXPECT_EQ(ZR_StopPreviewShade(12), 0);
  EXPECT_EQ(ZR_SetLogo(12, 0, 0, 2, 2, nullptr), -1);
  EXPECT_EQ(ZR_SetLogo(12, 721, 0, 2, 2, frame.data()), -1);
  EXPECT_EQ(ZR_SetLogo(12, 0, 0, 2, 577, frame.data()), -1);
  EXPECT_EQ(ZR_StopPreviewOsdLogo(12), 0);
  // Stopping destroys the overlay, which brings the live count back down.
  EXPECT_EQ(LiveOverlays(), 0);
  EXPECT_EQ(ZR_StopPreviewShade(12), -1);
}

TEST(Exports, TheLibraryExportsExactlyTheEighteenNames) {
  HMODULE h = LoadLibrary("Pellux.dll");
  ASSERT_TRUE(h) << dvr::LastModuleError();
  for (const char* name : kExports) EXPECT_NE(GetProcAddress(h, name), nullptr) << name;
  // Internals stay hidden.
  EXPECT_EQ(GetProcAddress(h, "_ZN6pellux4SlotEi"), nullptr);
  // GetProcAddress carries no type, so these casts must be kept in step with the declarations by
  // hand; the compiler cannot notice a mismatch.
  auto init = reinterpret_cast<int (*)(int)>(GetProcAddress(h, "ZR_InitVideoProc"));
  auto release = reinterpret_cast<int (*)(int)>(GetProcAddress(h, "ZR_ReleaseVideoProc"));
  auto rgb = reinterpret_cast<void (*)(const uint32_t*, uint32_t*)>(GetProcAddress(h, "ZR_RGB32toYUY2"));
  EXPECT_EQ(init(64), -1);
  EXPECT_EQ(init(0), 0);
  EXPECT_EQ(release(0), 0);
  const uint32_t white[2] = {0xFFFFFF, 0xFFFFFF};
  uint32_t out = 0;
  rgb(white, &out);
  // Two white pixels pack into one word, lowest byte first as Y, U, Y, V: 235, 128, 235, 128 gives
  // 0x80EB80EB.
  EXPECT_EQ(out, 235u | 128u << 8 | 235u << 16 | 128u << 24);
  // The no-signal pictures are resources of the library itself.
  auto start = reinterpret_cast<int (*)(int, const dvr::OsdSettings*)>(GetProcAddress(h, "ZR_StartPreviewOsdLogo"));
  auto noVideo = reinterpret_cast<int (*)(int, int)>(GetProcAddress(h, "ZR_SetNoVideoLogo"));
  auto stop = reinterpret_cast<int (*)(int)>(GetProcAddress(h, "ZR_StopPreviewOsdLogo"));
  auto draw = reinterpret_cast<int (*)(int, uint8_t*, int, int, int, int, int, int, int)>(
      GetProcAddress(h, "ZR_PutFrameVideoSetOsdLogo"));
  // The overlay has to exist first, since the no-signal picture is one of its parts.
  ASSERT_EQ(start(2, nullptr), 0);
  EXPECT_EQ(noVideo(2, 2), 0);
  auto frame = test::UniformFrame(352, 288, 16, 128, 128);
  EXPECT_EQ(draw(2, frame.data(), 352, 288, 0, 0, 0, 1, 0), 0);
  // Byte (87 * 352 + 96) * 2 = 61440 is the luma of column 96 in row 87, which was 16 before the
  // draw.
  EXPECT_EQ(frame[(size_t(87) * 352 + 96) * 2], 79);  // the picture's blue, not the 255 of a missing one
  // The overlay belongs to the loaded library, so it is stopped before the library is let go.
  EXPECT_EQ(stop(2), 0);
  FreeLibrary(h);
}

TEST(Exports, AFailedOverlayCreationGivesMinusOne) {
  FailAllocationForTest(1);
  EXPECT_EQ(ZR_StartPreviewOsdLogo(13, nullptr), -1);
  FailAllocationForTest(0);
  EXPECT_FALSE(Slot(13)->overlay);
  // A creation that fails must not raise the live count, or later overlays would be counted one
  // too high.
  EXPECT_EQ(LiveOverlays(), 0);
}

}  // namespace
}  // namespace pellux::test
