// The SSE2 filter against the scalar one: the same frames, maps and
// reference after every frame, on random pictures and on camera-like scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "filters/noise_filter.h"
#include "filters/noise_filter_kernels.h"
#include "reference_noise_filter.h"
#include "test_frames.h"

namespace encoril::test {
namespace {


// Runs two filter objects side by side, one per kernel set, and demands equal bytes after every
// frame, since a difference in the reference would carry over into later frames. Compare takes a
// callable that supplies frame n, which lets random pictures and moving scenes share one loop. A
// separate model checks the common result, so an error present in both kernel sets can still be
// found. The last test calls the kernels directly on random buffers, outside the filter.
struct Size {
  int width, height;
};

void ExpectSameState(const NoiseFilter& a, const NoiseFilter& b, int frame) {
  // The sizes have to agree first, because the loop indexes both maps by the first filter's count.
  // A failed ASSERT leaves only this function, not the caller.
  ASSERT_EQ(a.map_entries(), b.map_entries());
  for (size_t i = 0; i < a.map_entries(); ++i)
    ASSERT_EQ(a.map()[i], b.map()[i]) << "frame " << frame << " block " << i;
  ASSERT_EQ(a.chroma_map_u(), b.chroma_map_u()) << "frame " << frame;
  ASSERT_EQ(a.chroma_map_v(), b.chroma_map_v()) << "frame " << frame;
  ASSERT_EQ(a.reference_luma(), b.reference_luma()) << "frame " << frame;
}

// Feeds both filters the same frames, with the noise level moving through
// all four levels, and compares everything after each frame; with chroma on
// the direct model of the filter gets the frames too.
template <typename NextFrame>
void Compare(Size s, int frames, bool chroma, NextFrame next) {
  NoiseFilter scalar(s.width, s.height, kEncoderNoiseFilterMode, NoiseFilterImpl::kAverageScalar);
  NoiseFilter sse2(s.width, s.height, kEncoderNoiseFilterMode, NoiseFilterImpl::kAverageSse2);
  ReferenceNoiseFilter model(s.width, s.height);
  for (int n = 0; n < frames; ++n) {
    Frame a = next(n);
    // Filtering works in place, so each filter and the model need their own copy of the untouched
    // input.
    Frame b = a;
    Frame c = a;
    // The level changes every three frames: 0 to 2 use level 0, 3 to 5 level 1, and so on. It
    // takes at least 10 frames to reach level 3.
    const NoiseThresholds t = NoiseThresholdsForLevel((n / 3) % kNoiseLevels);
    ASSERT_TRUE(scalar.Filter(a.data(), s.width, s.height, t, chroma));
    ASSERT_TRUE(sse2.Filter(b.data(), s.width, s.height, t, chroma));
    ASSERT_EQ(a, b) << s.width << "x" << s.height << " frame " << n;
    ExpectSameState(scalar, sse2, n);
    if (!chroma) continue;
    model.Filter(c.data(), t);
    ASSERT_EQ(a, c) << "model, " << s.width << "x" << s.height << " frame " << n;
    ASSERT_EQ(std::vector<uint16_t>(sse2.map(), sse2.map() + sse2.map_entries()), model.map())
        << "model, frame " << n;
  }
}

// 360 x 296 is 45 x 37 blocks and 24 pixels make 3, so the SAD kernel meets its single-block tail.
// A height of 10 is not a multiple of 8.
const Size kSizes[] = {{352, 288}, {704, 576}, {176, 144}, {360, 296}, {24, 10}, {16, 16}};

class NoiseFilterSse2SizeTest : public ::testing::TestWithParam<Size> {};

TEST_P(NoiseFilterSse2SizeTest, RandomFramesMatchScalar) {
  // The fixed seed makes a failure repeatable. The generator is captured by reference, so each
  // frame continues the sequence.
  std::mt19937 rng(12345);
  const Size s = GetParam();
  const Frame base = RandomFrame(s.width, s.height, rng);
  // Random pictures, and small random changes of one picture, so that
  // every blend strength is met.
  Compare(s, 12, true, [&](int n) {
    if (n % 2 == 0) return RandomFrame(s.width, s.height, rng);
    Frame f = base;
    std::uniform_int_distribution<int> d(-6, 6);
    // Clamping comes before the cast; otherwise 255 + 3 = 258 would wrap to 2 and turn a small
    // change into a large one.
    for (auto& b : f) b = uint8_t(std::clamp(b + d(rng), 0, 255));
    return f;
  });
}

TEST_P(NoiseFilterSse2SizeTest, CameraScenesMatchScalar) {
  const Size s = GetParam();
  for (int noise : {0, 3, 12}) {
    Scene scene(s.width, s.height, noise, 99 + noise);
    Compare(s, 20, true, [&](int n) { return scene.At(n); });
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, NoiseFilterSse2SizeTest, ::testing::ValuesIn(kSizes),
                         [](const auto& info) {
                           // Test names allow only letters, digits and underscores, which
                           // "352x288" satisfies.
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

TEST(NoiseFilterSse2Test, LumaOnlyMatchesScalar) {
  Scene scene(352, 288, 4, 5);
  // With chroma off Compare skips the model, so here the scalar filter is the only yardstick.
  Compare({352, 288}, 10, false, [&](int n) { return scene.At(n); });
}

// The kernels one by one, at lengths that leave a tail after the vector
// loop.
TEST(NoiseFilterSse2Test, KernelsMatchScalarAtEveryLength) {
  const NoiseFilterKernels& s = ScalarNoiseFilterKernels();
  const NoiseFilterKernels& v = Sse2NoiseFilterKernels();
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> byte(0, 255);
  auto random = [&](size_t n) {
    std::vector<uint8_t> b(n);
    for (auto& x : b) x = uint8_t(byte(rng));
    return b;
  };
  // n counts chroma pairs, so luma runs over 2 * n pixels. n = 7 stays entirely in both tail
  // loops, while n = 17 gives luma two vector rounds plus 2 pixels and chroma two rounds plus 1
  // pair.
  for (int n : {1, 7, 8, 15, 16, 17, 31, 33, 352}) {
    const auto line = random(size_t(n) * 4);
    std::vector<uint8_t> ys(n * 2), yv(n * 2), us(n), uv(n), vs(n), vv(n);
    s.split_luma(line.data(), n * 2, ys.data());
    v.split_luma(line.data(), n * 2, yv.data());
    EXPECT_EQ(ys, yv) << n;
    s.split_chroma(line.data(), n, us.data(), vs.data());
    v.split_chroma(line.data(), n, uv.data(), vv.data());
    EXPECT_EQ(us, uv) << n;
    EXPECT_EQ(vs, vv) << n;

    const auto y = random(n * 2), u = random(n), w = random(n);
    auto a = line, b = line;
    s.merge_luma(a.data(), n * 2, y.data());
    v.merge_luma(b.data(), n * 2, y.data());
    EXPECT_EQ(a, b) << n;
    // Chroma is merged into lines that already hold the new luma, so the comparison also shows
    // whether that luma was disturbed.
    s.merge_chroma(a.data(), n, u.data(), w.data());
    v.merge_chroma(b.data(), n, u.data(), w.data());
    EXPECT_EQ(a, b) << n;
  }
  for (int blocks : {1, 2, 3, 44, 45}) {
    // The extra 5 bytes make the row starts fall on changing alignments. The odd counts 1, 3 and
    // 45 reach the code for a single left-over block.
    const int stride = blocks * 8 + 5;
    const auto cur = random(size_t(stride) * 8), ref = random(size_t(stride) * 8);
    std::vector<uint32_t> a(blocks), b(blocks);
    s.block_sads(cur.data(), stride, ref.data(), stride, blocks, a.data());
    v.block_sads(cur.data(), stride, ref.data(), stride, blocks, b.data());
    EXPECT_EQ(a, b) << blocks;
  }
  for (int blocks : {1, 2, 5}) {
    const int stride = blocks * 8 + 3;
    auto c1 = random(size_t(stride) * 8), r1 = random(size_t(stride) * 8);
    auto c2 = c1, r2 = r1;
    std::vector<uint8_t> steps(blocks);
    // Five blocks get steps 0, 1, 2, 3, 0, so every strength is used, and neighbours differ.
    for (int b = 0; b < blocks; ++b) steps[b] = uint8_t(b % 4);
    s.blend_row(c1.data(), stride, r1.data(), stride, steps.data(), blocks);
    v.blend_row(c2.data(), stride, r2.data(), stride, steps.data(), blocks);
    // Whole buffers are compared, including the 3 spare bytes per row, so a write beyond the last
    // block would be noticed.
    EXPECT_EQ(c1, c2) << blocks;
    EXPECT_EQ(r1, r2) << blocks;
  }
}

}  // namespace
}  // namespace encoril::test
