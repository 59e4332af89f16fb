// The YUY2-to-RGB converter and the BMP snapshot, read back byte by byte
// and by ImageMagick.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bmp_snapshot.h"
#include "image_tool.h"
#include "platform/paths.h"
#include "test_frames.h"
#include "testkit.h"
#include "yuy2_rgb.h"

namespace grabon::test {
namespace {

// The 0xCD fill makes destination bytes that the converter left unwritten show up in the
// comparisons. Lines are packed, so pitch and line length are both two bytes a pixel.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& frame, int width, int height, int flags) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3, 0xCD);
  const size_t pitch = size_t(width) * 2;
  ConvertYuy2ToRgb24(frame.data(), rgb.data(), frame.data() + pitch * height, pitch, pitch, flags);
  return rgb;
}

// Neutral chroma cancels the coefficients in which the two sets differ. Y 235 gives (19077 x 219 +
// 8192) >> 14 = 255, and Y 16 leaves only the rounding term, which shifts down to 0.
TEST(Converter, WhiteAndBlackWithBothCoefficientSets) {
  const struct {
    uint8_t y;
    uint8_t expected;
  } kCases[] = {{235, 255}, {16, 0}};
  for (int flags : {0, kConvertBt709}) {
    for (const auto& c : kCases) {
      std::vector<uint8_t> rgb = Convert(FlatYuy2(8, 2, c.y, 128, 128), 8, 2, flags);
      for (uint8_t b : rgb) ASSERT_EQ(b, c.expected) << "flags " << flags << " Y " << int(c.y);
    }
  }
}

// The luma term is 19077 x 65 + 8192 = 1248197, the doubled chroma offsets are -76 and 224. Green
// is (1248197 + 132544 - 977312) >> 14 = 24; blue falls below 0 and red reaches 276, so both are
// clamped.
TEST(Converter, Bt709RedGivesTheFixedPointResult) {
  // (Y 81, U 90, Y 81, V 240): blue 0, green 24, red 255.
  std::vector<uint8_t> rgb = Convert(FlatYuy2(4, 1, 81, 90, 240), 4, 1, kConvertBt709);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    EXPECT_EQ(rgb[i], 0);
    EXPECT_EQ(rgb[i + 1], 24);
    EXPECT_EQ(rgb[i + 2], 255);
  }
  // BT.601 weighs the chroma otherwise.
  std::vector<uint8_t> bt601 = Convert(FlatYuy2(4, 1, 81, 90, 240), 4, 1, 0);
  // With the BT.601 weights the green sum is only 241 before the shift, which gives 0.
  EXPECT_NE(bt601[1], 24);
}

TEST(Converter, SecondPixelTakesTheAverageChromaAndTheLastGroupItsOwn) {
  // Group 0 neutral, group 1 red chroma: pixel 1 sees half the red offset,
  // pixel 3 (last group) its own.
  std::vector<uint8_t> frame = {128, 128, 128, 128, 128, 128, 128, 240};
  std::vector<uint8_t> rgb(4 * 3);
  ConvertYuy2ToRgb24(frame.data(), rgb.data(), frame.data() + 8, 8, 8, kConvertBt709);
  // Luma with rounding is 2144816, so pixel 0 is 130. Half the red offset adds 14688 x 112 and
  // makes pixel 1 231; the full offset would take pixel 3 to 331. Red is the third byte of each
  // pixel, hence the indexes 2, 5 and 11.
  const int y = 19077 * (128 - 16) + 8192;
  EXPECT_EQ(rgb[2], uint8_t(std::min(255, (y) >> 14)));               // pixel 0: no chroma
  EXPECT_EQ(rgb[5], uint8_t(std::min(255, (y + 14688 * 112) >> 14)));  // pixel 1: 240 + 128 - 256
  EXPECT_EQ(rgb[11], 255);                                             // pixel 3: 2 x 112, saturated
}

TEST(Converter, TheFirstDestinationRowIsTheSourcesBottomLine) {
  const int width = 4, height = 3;
  std::vector<uint8_t> frame = FlatYuy2(width, height, 16, 128, 128);
  // Steps over the luma bytes only, so the chroma stays neutral and the line turns pure white.
  for (int x = 0; x < width * 2; x += 2) frame[size_t(height - 1) * width * 2 + x] = 235;  // bottom line white
  std::vector<uint8_t> rgb = Convert(frame, width, height, kConvertBt709);
  for (int i = 0; i < width * 3; ++i) EXPECT_EQ(rgb[i], 255);
  for (size_t i = width * 3; i < rgb.size(); ++i) EXPECT_EQ(rgb[i], 0);
}

// Copies the bytes as they lie, which also works at unaligned offsets such as 2; the result is
// little-endian only on a little-endian host.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
uint16_t Le16(const std::string& s, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

TEST(BmpSnapshot, A352By288FileHasTheHeadersAndOpensInAnImageTool) {
  dvr::testkit::TempDir dir;
  const std::string path = dvr::JoinPath(dir.path(), "snap.bmp");
  std::vector<uint8_t> frame = MarkedYuy2(352, 288);
  ASSERT_TRUE(WriteBmpFile(frame.data(), frame.size(), 352, 288, kSnapshotFormatYuy2, path));
  const std::string file = dvr::testkit::ReadFile(path);
  // 14 bytes of file header, 40 of info header and 352 x 288 x 3 = 304128 of pixels. A row has
  // 1056 bytes, a multiple of four, so BMP needs no row padding.
  ASSERT_EQ(file.size(), 304182u);
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(Le32(file, 2), 304182u);
  EXPECT_EQ(Le32(file, 6), 0u);
  EXPECT_EQ(Le32(file, 10), 54u);
  EXPECT_EQ(Le32(file, 14), 40u);
  EXPECT_EQ(Le32(file, 18), 352u);
  // A positive height tells readers that the rows are stored bottom-up.
  EXPECT_EQ(Le32(file, 22), 288u);
  EXPECT_EQ(Le16(file, 26), 1);
  EXPECT_EQ(Le16(file, 28), 24);
  EXPECT_EQ(Le32(file, 30), 0u);
  EXPECT_EQ(Le32(file, 34), 352u * 288 * 3);
  for (size_t i = 38; i < 54; ++i) EXPECT_EQ(file[i], 0) << "byte " << i;

  EXPECT_EQ(Identify(path), "BMP3 352x288 8-bit");
  // The tool reports red first, though the file stores blue first. 255,24,0 is the BT.709 result
  // for this red, so it also shows which coefficients the snapshot uses. The points lie well
  // inside their quadrants, away from borders where neighbouring chroma mixes.
  EXPECT_EQ(PixelAt(path, 20, 20), "255,24,0");     // red top-left
  EXPECT_EQ(PixelAt(path, 300, 20), "255,255,255");  // white top-right
  EXPECT_EQ(PixelAt(path, 20, 270), "0,0,0");        // black bottom-left
  EXPECT_TRUE(ConvertToPng(path, "grabon_snapshot_marked.png"));
}

TEST(BmpSnapshot, MemoryHoldsTheFilesPixelsBottomRowFirst) {
  dvr::testkit::TempDir dir;
  const std::string path = dvr::JoinPath(dir.path(), "snap.bmp");
  std::vector<uint8_t> frame = MarkedYuy2(64, 32);
  std::vector<uint8_t> memory(64 * 32 * 3, 0xCD);
  ASSERT_TRUE(ConvertToMemory(frame.data(), frame.size(), 64, 32, kSnapshotFormatYuy2, memory.data()));
  ASSERT_TRUE(WriteBmpFile(frame.data(), frame.size(), 64, 32, kSnapshotFormatYuy2, path));
  const std::string file = dvr::testkit::ReadFile(path);
  ASSERT_EQ(file.size(), 54u + memory.size());
  EXPECT_EQ(std::memcmp(file.data() + 54, memory.data(), memory.size()), 0);
  // Row 0 is the frame's bottom line: black on the left.
  EXPECT_EQ(memory[0], 0);
  EXPECT_EQ(memory[1], 0);
  EXPECT_EQ(memory[2], 0);
}

// Each call spoils one argument: a frame one byte short, a format that is not accepted, no
// destination, and a folder that does not exist.
TEST(BmpSnapshot, RefusesWhatItCannotConvertAndPathsItCannotOpen) {
  std::vector<uint8_t> frame = FlatYuy2(16, 16, 100, 128, 128);
  std::vector<uint8_t> out(16 * 16 * 3);
  EXPECT_FALSE(ConvertToMemory(frame.data(), frame.size() - 1, 16, 16, kSnapshotFormatYuy2, out.data()));
  EXPECT_FALSE(ConvertToMemory(frame.data(), frame.size(), 16, 16, 3, out.data()));
  EXPECT_FALSE(ConvertToMemory(frame.data(), frame.size(), 16, 16, kSnapshotFormatYuy2, nullptr));
  EXPECT_FALSE(WriteBmpFile(frame.data(), frame.size(), 16, 16, kSnapshotFormatYuy2, "/nonexistent-dir/x/snap.bmp"));
}

}  // namespace
}  // namespace grabon::test
