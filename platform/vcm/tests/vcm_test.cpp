// The compressor registry and the checks the manager makes around a
// compressor's calls.
#include "platform/vcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace dvr::test {

namespace {

const DWORD kTest = DVR_FOURCC('T', 'E', 'S', 'T');

// Counts the opens and closes, and sets what the fake compressor claims: returned_size is the
// length it reports for a frame and begin_header_size the header size it sets at compress-begin.
struct Probe {
  int opens = 0, closes = 0;
  DWORD returned_size = 8;
  DWORD begin_header_size = sizeof(BITMAPINFOHEADER);
};

Probe* P(void* i) { return static_cast<Probe*>(i); }

// A fake compressor whose functions stand in the order of the DvrCompressorOps fields. Its open
// returns the context itself as the instance, so later calls reach the same Probe that the test
// changes.
const DvrCompressorOps kOps = {
    [](void* c, DWORD, DWORD, UINT) -> void* {
      P(c)->opens++;
      return c;
    },
    [](void* i) { P(i)->closes++; },
    [](void*, void* state, DWORD size) -> LRESULT {
      // The null query reports 32 bytes, and the copy below is limited to the same length.
      if (state == nullptr) return 32;
      std::memset(state, 7, size < 32 ? size : 32);
      return ICERR_OK;
    },
    [](void*, const void*, DWORD size) -> LRESULT { return LRESULT(size); },
    [](void* i, const BITMAPINFOHEADER*, BITMAPINFOHEADER* out, DWORD) -> LRESULT {
      out->biSize = P(i)->begin_header_size;
      return ICERR_OK;
    },
    [](void* i, DWORD, BITMAPINFOHEADER* format, void* out, DWORD max_output,
       const BITMAPINFOHEADER*, const void*, DWORD* key_flags, LONG, DWORD) -> LRESULT {
      // The fake writes no more than max_output but reports returned_size unchanged, so a false
      // length can be tested without overrunning the buffer.
      std::memset(out, 1, P(i)->returned_size < max_output ? P(i)->returned_size : max_output);
      format->biSizeImage = P(i)->returned_size;
      *key_flags = AVIIF_KEYFRAME;
      return ICERR_OK;
    },
    [](void*) -> LRESULT { return ICERR_OK; },
};

class VcmTest : public testing::Test {
 protected:
  // The registry outlives the test while probe_ does not, so the entry must go. If a test has
  // already removed it, the call just returns FALSE.
  void TearDown() override { DvrVcmUnregisterCompressor(ICTYPE_VIDEO, kTest); }
  Probe probe_;
};

TEST_F(VcmTest, NothingIsRegisteredByDefault) {
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, DVR_FOURCC('W', 'M', 'V', '3'), ICMODE_FASTCOMPRESS), nullptr);
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kTest, ICMODE_FASTCOMPRESS), nullptr);
}

TEST_F(VcmTest, RegisterOpenClose) {
  DvrCompressorOps incomplete = kOps;
  // One missing function is enough for the registration to be refused.
  incomplete.compress = nullptr;
  EXPECT_FALSE(DvrVcmRegisterCompressor(ICTYPE_VIDEO, kTest, &incomplete, &probe_));
  EXPECT_FALSE(DvrVcmRegisterCompressor(ICTYPE_VIDEO, kTest, nullptr, &probe_));
  ASSERT_TRUE(DvrVcmRegisterCompressor(ICTYPE_VIDEO, kTest, &kOps, &probe_));
  // The lower-case code finds the compressor registered under TEST, because handler codes are
  // compared in upper case.
  HIC hic = ICOpen(ICTYPE_VIDEO, DVR_FOURCC('t', 'e', 's', 't'), ICMODE_FASTCOMPRESS);
  ASSERT_NE(hic, nullptr);
  EXPECT_EQ(probe_.opens, 1);
  EXPECT_EQ(ICGetStateSize(hic), 32u);
  std::vector<uint8_t> state(32);
  EXPECT_EQ(ICGetState(hic, state.data(), 32), ICERR_OK);
  EXPECT_EQ(state[31], 7);
  EXPECT_EQ(ICSetState(hic, state.data(), 32), 32);
  // Unregistering leaves the open compressor usable.
  EXPECT_TRUE(DvrVcmUnregisterCompressor(ICTYPE_VIDEO, kTest));
  EXPECT_FALSE(DvrVcmUnregisterCompressor(ICTYPE_VIDEO, kTest));
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, kTest, ICMODE_FASTCOMPRESS), nullptr);
  // The open handle works from its own copy of the ops, although a new ICOpen of the code already
  // fails.
  EXPECT_EQ(ICGetStateSize(hic), 32u);
  EXPECT_EQ(ICClose(hic), ICERR_OK);
  EXPECT_EQ(probe_.closes, 1);
  // A closed handle is refused everywhere.
  EXPECT_EQ(ICClose(hic), ICERR_BADHANDLE);
  // The handle value is still passed after the close, which works because the manager looks it up
  // in its set before reading through it.
  EXPECT_EQ(ICGetStateSize(hic), 0u);
  EXPECT_EQ(ICSetState(hic, state.data(), 32), 0);
  EXPECT_EQ(ICCompressEnd(hic), ICERR_BADHANDLE);
}

TEST_F(VcmTest, CompressIsBoundedByTheBeginSize) {
  ASSERT_TRUE(DvrVcmRegisterCompressor(ICTYPE_VIDEO, kTest, &kOps, &probe_));
  HIC hic = ICOpen(ICTYPE_VIDEO, kTest, ICMODE_FASTCOMPRESS);
  ASSERT_NE(hic, nullptr);
  BITMAPINFOHEADER in = {}, out = {};
  in.biSize = out.biSize = sizeof(BITMAPINFOHEADER);
  // These 64 bytes become the limit for each later frame once ICCompressBegin succeeds.
  out.biSizeImage = 64;
  std::vector<uint8_t> frame(64), data(64);
  DWORD key = 0;
  // Not begun yet.
  EXPECT_NE(ICCompress(hic, 0, &out, data.data(), &in, frame.data(), nullptr, &key, 0, 0, 0,
                       nullptr, nullptr),
            ICERR_OK);
  // The call is refused before the compressor sees it, since 10 bytes cannot hold the 40-byte
  // header.
  EXPECT_EQ(ICCompressBegin(hic, &in, &out, 10), ICERR_BADPARAM);  // no room for the header
  probe_.begin_header_size = 100;  // claims format data it has no room for
  // The compressor itself reports success here; the manager rejects the result because 100 exceeds
  // the room of 40.
  EXPECT_EQ(ICCompressBegin(hic, &in, &out, sizeof(BITMAPINFOHEADER)), ICERR_BADFORMAT);
  probe_.begin_header_size = sizeof(BITMAPINFOHEADER);
  out.biSizeImage = 64;
  ASSERT_EQ(ICCompressBegin(hic, &in, &out, sizeof(BITMAPINFOHEADER)), ICERR_OK);
  EXPECT_EQ(ICCompress(hic, 0, &out, data.data(), &in, frame.data(), nullptr, &key, 0, 0, 0,
                       nullptr, nullptr),
            ICERR_OK);
  EXPECT_EQ(out.biSizeImage, 8u);
  EXPECT_EQ(key, AVIIF_KEYFRAME);
  // One byte over the limit: the fake fills the 64 bytes and claims 65, so the manager returns an
  // error and sets the length to 0. This call also passes null for the key flags.
  probe_.returned_size = 65;
  EXPECT_EQ(ICCompress(hic, 0, &out, data.data(), &in, frame.data(), nullptr, nullptr, 1, 0, 0,
                       nullptr, nullptr),
            ICERR_INTERNAL);
  EXPECT_EQ(out.biSizeImage, 0u);
  EXPECT_EQ(ICCompress(hic, 0, &out, nullptr, &in, frame.data(), nullptr, &key, 0, 0, 0, nullptr,
                       nullptr),
            ICERR_BADPARAM);
  // The rejected frame and the bad parameter leave the compressor begun, so the normal end and
  // close still succeed.
  EXPECT_EQ(ICCompressEnd(hic), ICERR_OK);
  EXPECT_EQ(ICClose(hic), ICERR_OK);
}

}  // namespace

}  // namespace dvr::test
