// The median deinterlacer through Pelluxpp against libpostproc
// called directly, the chroma of chroma mode 0, and the binding's paths.

#include "deinterlace_filter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libpostproc/postprocess.h>
}

#include <cstring>

#include "Pellux.h"
#include "channel_slots.h"
#include "platform/module.h"
#include "test_frames.h"

namespace pellux::test {
namespace {

// Builds synthetic combed frames, sends them through the exported ZR calls on one channel and
// compares the result with libpostproc run directly on the same planes. The later tests swap the
// post-processing library by name to reach the paths where it is absent or incomplete, and count
// live bindings. A filter binds to the library at its first frame, not at init, so a test sets the
// name before it sends one. The fixture releases the channel and restores the name after each
// test.
constexpr int kW = 704, kH = 576;

// Even rows Y 200, odd rows Y 50; the chroma differs by row too.
std::vector<uint8_t> CombFrame(int w, int h, bool uyvy) {
  std::vector<uint8_t> f(size_t(w) * h * 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w / 2; ++x) {
      // Two pixels share four bytes, so pair x of row y starts at (y * w + 2 * x) * 2; in a 704
      // wide frame, pair 1 of row 1 starts at byte 1412.
      uint8_t* m = &f[(size_t(y) * w + 2 * x) * 2];
      const uint8_t luma = y % 2 == 0 ? 200 : 50;
      const uint8_t u = uint8_t(y % 2 == 0 ? 100 + (x % 7) : 60);
      const uint8_t v = uint8_t(y % 2 == 0 ? 150 - (y % 5) : 210);
      if (uyvy) {
        m[0] = u, m[1] = luma, m[2] = v, m[3] = luma;
      } else {
        m[0] = luma, m[1] = u, m[2] = luma, m[3] = v;
      }
    }
  }
  return f;
}

// libpostproc's median deinterlacer on planes, called directly.
void DirectMedian(const char* modeName, std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v,
                  int w, int h) {
  // The planes are replaced in place by the filtered ones, so callers that need the input keep a
  // copy. These are the same flags the binding is expected to report from ContextFlags().
  pp_context* ctx = pp_get_context(w, h, int(PP_CPU_CAPS_MMX | PP_CPU_CAPS_MMX2 | PP_FORMAT_420));
  pp_mode* mode = pp_get_mode_by_name_and_quality(modeName, PP_QUALITY_MAX);
  // A failed assertion returns from this helper only; the caller goes on with its planes
  // unfiltered.
  ASSERT_TRUE(ctx && mode);
  std::vector<uint8_t> oy(y.size()), ou(u.size()), ov(v.size());
  const uint8_t* src[3] = {y.data(), u.data(), v.data()};
  uint8_t* dst[3] = {oy.data(), ou.data(), ov.data()};
  const int strides[3] = {w, w / 2, w / 2};
  // The null stands for a missing quantiser table, which libpostproc replaces with a constant one.
  pp_postprocess(src, strides, dst, strides, w, h, nullptr, 256, mode, ctx, 0);
  pp_free_mode(mode);
  pp_free_context(ctx);
  y.swap(oy), u.swap(ou), v.swap(ov);
}

// TearDown also runs after a failed ASSERT, so a test that stops early leaves neither a filter in
// the channel nor a substitute library name behind.
class Deinterlace : public ::testing::Test {
 protected:
  void TearDown() override {
    ZR_ReleaseVideoProc(kChannel);
    SetPostProcLibraryName("Pelluxpp.dll");
  }
  static constexpr int kChannel = 3;
};

// The expected luma comes from converting the untouched frame to planes and filtering those
// directly; the processed frame goes through the same conversion, so both sides lose the same
// chroma rows.
TEST_F(Deinterlace, LumaEqualsLibpostprocsMedianAndChromaIsUntouched) {
  for (bool uyvy : {false, true}) {
    ASSERT_EQ(ZR_InitVideoProc(kChannel), 0);
    const auto original = CombFrame(kW, kH, uyvy);
    auto frame = original;
    ASSERT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), kW, kH, uyvy ? 1 : 0, 0x10000), 0);
    EXPECT_NE(frame, original);

    std::vector<uint8_t> y(kW * kH), u(kW * kH / 4), v(kW * kH / 4);
    const Packing order = uyvy ? Packing::kUyvy : Packing::kYuy2;
    PackedToPlanar420(original.data(), y.data(), u.data(), v.data(), kW, kH, order);
    // Copied before the call below, because "md" filters the chroma planes too and only its luma
    // serves as reference.
    auto u0 = u, v0 = v;
    DirectMedian("md", y, u, v, kW, kH);
    std::vector<uint8_t> gy(kW * kH), gu(kW * kH / 4), gv(kW * kH / 4);
    PackedToPlanar420(frame.data(), gy.data(), gu.data(), gv.data(), kW, kH, order);
    EXPECT_EQ(gy, y) << "luma differs from libpostproc's";
    // Chroma mode 0: the planes pass unfiltered; every odd row takes the
    // chroma of the row above.
    EXPECT_EQ(gu, u0);
    EXPECT_EQ(gv, v0);
    // Chroma sits on the even bytes in UYVY and on the odd bytes in YUY2, so a start offset and a
    // step of 2 visit U and V alike.
    const int co = uyvy ? 0 : 1;
    for (int r = 1; r < kH; r += 2) {
      for (int b = co; b < kW * 2; b += 2) {
        ASSERT_EQ(frame[size_t(r) * kW * 2 + b], frame[size_t(r - 1) * kW * 2 + b]) << r << "," << b;
        // Comparing with the original as well proves that the even rows kept their chroma: row 3
        // must hold V 150 - 2 = 148 from row 2, no longer its own 210.
        ASSERT_EQ(frame[size_t(r) * kW * 2 + b], original[size_t(r - 1) * kW * 2 + b]) << r << "," << b;
      }
    }
    // Luma of the comb is filled in: no row keeps the 50 of the odd field.
    int fifty = 0;
    for (size_t i = 0; i < gy.size(); ++i) fifty += gy[i] == 50;
    // The input has 704 * 288 = 202752 such pixels; fewer than four rows' worth, 2816, may remain.
    EXPECT_LT(fifty, kW * 4);
    EXPECT_EQ(ZR_ReleaseVideoProc(kChannel), 0);
  }
}

// Justifies comparing only luma with "md" above. The luma is flat at 128, so the comb that the
// filter can act on is in the chroma planes alone.
TEST_F(Deinterlace, LibpostprocsMdFiltersChromaWhileTheLumaOnlyModeDoesNot) {
  // A comb in the chroma planes themselves.
  const int w = 704, h = 576;
  std::vector<uint8_t> y(w * h, 128), u(w * h / 4), v(w * h / 4);
  for (int r = 0; r < h / 2; ++r) {
    std::memset(&u[size_t(r) * w / 2], r % 2 ? 40 : 220, w / 2);
    std::memset(&v[size_t(r) * w / 2], r % 2 ? 200 : 30, w / 2);
  }
  auto y1 = y, u1 = u, v1 = v;
  DirectMedian("md", y1, u1, v1, w, h);
  // Guards the two checks below: unchanged chroma under "md:y" means something only if this input
  // does change under plain "md".
  EXPECT_NE(u1, u) << "libpostproc's md leaves chroma alone: the measurement failed";
  auto y2 = y, u2 = u, v2 = v;
  DirectMedian("md:y", y2, u2, v2, w, h);
  EXPECT_EQ(u2, u);
  EXPECT_EQ(v2, v);
}

// Separates two outcomes: an even size or a method that does not call for filtering passes through
// with 0, while an odd dimension is an error with -1.
TEST_F(Deinterlace, FramesThatDoNotQualifyAreUntouched) {
  ASSERT_EQ(ZR_InitVideoProc(kChannel), 0);
  const auto original = CombFrame(kW, kH, false);
  auto frame = original;
  EXPECT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), kW, 288, 0, 0x10000), 0);
  EXPECT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), 350, kH, 0, 0x10000), 0);
  // 0x10001 is in the list because it contains the bit of 0x10000: the method has to match as a
  // whole.
  for (int method : {0, 1, 0x10001, 0x20000, 0x80000}) {
    EXPECT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), kW, kH, 0, method), 0);
  }
  EXPECT_EQ(frame, original);
  // The buffer holds 704 x 576 pixels, so a width of 705 has to be refused before any pixel is
  // read.
  EXPECT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), 705, kH, 0, 0x10000), -1);  // odd width
  EXPECT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), kW, 575, 0, 0x10000), -1);  // odd height
  EXPECT_EQ(frame, original);
}

// Without the library, or without its post-processing call, every frame
// passes as it came and the result is still 0.
TEST_F(Deinterlace, WithoutAUsableLibraryFramesPassUnchanged) {
  for (const char* name : {"PelluxppAbsent.dll", "PelluxppNoPost.dll"}) {
    SCOPED_TRACE(name);
    SetPostProcLibraryName(name);
    ASSERT_EQ(ZR_InitVideoProc(kChannel), 0);
    const auto original = CombFrame(kW, kH, false);
    auto frame = original;
    EXPECT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), kW, kH, 0, 0x10000), 0);
    // A second frame checks that the failed binding of the first does not turn into an error
    // later.
    EXPECT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), kW, kH, 0, 0x10000), 0);
    EXPECT_EQ(frame, original);
    EXPECT_EQ(ZR_ReleaseVideoProc(kChannel), 0);
  }
}

TEST_F(Deinterlace, MissingNamesSkipInitMplayerButTheFilterRuns) {
  using InitCalls = long (*)(int*);
  {
    // The name stays in force after this block, so the filter initialised below binds to the same
    // incomplete library.
    SetPostProcLibraryName("PelluxppNoScale.dll");
    PostProcLibrary lib;
    EXPECT_TRUE(lib.loaded());
    EXPECT_FALSE(lib.allResolved());
    EXPECT_TRUE(lib.canPostprocess());
    auto calls = reinterpret_cast<InitCalls>(GetProcAddress(LoadLibrary("PelluxppNoScale.dll"), "PelluxppInitCalls"));
    ASSERT_TRUE(calls);
    EXPECT_EQ(calls(nullptr), 0);
  }
  ASSERT_EQ(ZR_InitVideoProc(kChannel), 0);
  const auto original = CombFrame(kW, kH, false);
  auto frame = original;
  EXPECT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), kW, kH, 0, 0x10000), 0);
  EXPECT_NE(frame, original);
}

TEST_F(Deinterlace, TheFullBindingCallsInitMplayerWithTheSwitches) {
  PostProcLibrary lib;
  ASSERT_TRUE(lib.loaded());
  EXPECT_TRUE(lib.allResolved());
  for (int i = 0; i < kPostProcNameCount; ++i) EXPECT_NE(lib.address(i), nullptr) << kPostProcNames[i];
  HMODULE h = LoadLibrary("Pelluxpp.dll");
  auto calls = reinterpret_cast<long (*)(int*)>(GetProcAddress(h, "PelluxppInitCalls"));
  ASSERT_TRUE(calls);
  int switches[6];
  // At least one, since other bindings in this process may have raised the count before.
  EXPECT_GE(calls(switches), 1);
  EXPECT_EQ(std::vector<int>(switches, switches + 6), (std::vector<int>{1, 2, 0, 0, 4, 0}));
  FreeLibrary(h);
  EXPECT_EQ(uint32_t(lib.ContextFlags()), 0xA0000019u);
  // The mode record.
  DeinterlaceFilter f;
  // The record is filled in by construction, before any frame. Its chromMode of 0 is why the first
  // test expects unfiltered chroma planes.
  EXPECT_EQ(f.mode().lumMode, 0x80000);
  EXPECT_EQ(f.mode().chromMode, 0);
  EXPECT_EQ(f.mode().minAllowedY, 1);
  EXPECT_EQ(f.mode().maxAllowedY, 255);
  EXPECT_EQ(f.mode().maxTmpNoise[2], 3000);
  EXPECT_EQ(f.mode().baseDcDiff, 128);
  EXPECT_EQ(f.mode().flatnessThreshold, 7);
}

// Even rounds leave their filter alive and odd rounds release it, so round 1 initialises over a
// live filter and round 2 over an empty slot. The count must come out the same either way, or
// replacing a filter would leak its binding.
TEST_F(Deinterlace, ReinitialisingKeepsOneBindingPerLiveFilter) {
  const int before = LiveBindings();
  auto frame = CombFrame(kW, kH, false);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(ZR_InitVideoProc(kChannel), 0);
    ASSERT_EQ(ZR_PutFrameVideoProc(kChannel, frame.data(), kW, kH, 0, 0x10000), 0);
    EXPECT_EQ(LiveBindings(), before + 1);
    if (i % 2) {
      ASSERT_EQ(ZR_ReleaseVideoProc(kChannel), 0);
    }
  }
  ASSERT_EQ(ZR_InitVideoProc(kChannel), 0);  // replaces the filter
  EXPECT_EQ(LiveBindings(), before);          // the new one has seen no frame
  ASSERT_EQ(ZR_ReleaseVideoProc(kChannel), 0);
  EXPECT_EQ(LiveBindings(), before);
  // The release also gives back the channel's working planes.
  EXPECT_FALSE(Slot(kChannel)->planes.y);
}

TEST_F(Deinterlace, ANewSizeAfterTheFirstFrameStillDeinterlaces) {
  ASSERT_EQ(ZR_InitVideoProc(kChannel), 0);
  auto a = CombFrame(kW, kH, false);
  ASSERT_EQ(ZR_PutFrameVideoProc(kChannel, a.data(), kW, kH, 0, 0x10000), 0);
  // There is no new init in between. The second frame is wider but smaller in area, 345600 pixels
  // after 405504, so a check on buffer size alone would miss the changed row length.
  auto b = CombFrame(720, 480, false);
  const auto original = b;
  ASSERT_EQ(ZR_PutFrameVideoProc(kChannel, b.data(), 720, 480, 0, 0x10000), 0);
  EXPECT_NE(b, original);
}

}  // namespace
}  // namespace pellux::test
