// The noise filter's inner loops in plain C++: the reference the SSE2 code
// is tested against, and the plain filter's exact blends.
#include <cstdlib>

#include "filters/noise_filter_kernels.h"

namespace encoril {

namespace {

// Works on single lines and rows of 8x8 blocks, with no state but a constant table of function
// pointers. A YUY2 line is split into planes, block differences are measured and blends made on
// planes, and the merge loops write the planes back between the bytes they leave alone. ExactBlend
// stands outside the table and handles one block per call.
inline uint8_t Avg(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }

void SplitLuma(const uint8_t* yuy2, int pixels, uint8_t* y) {
  for (int i = 0; i < pixels; ++i) y[i] = yuy2[2 * i];
}

void SplitChroma(const uint8_t* yuy2, int pairs, uint8_t* u, uint8_t* v) {
  for (int i = 0; i < pairs; ++i) {
    u[i] = yuy2[4 * i + 1];
    v[i] = yuy2[4 * i + 3];
  }
}

void MergeLuma(uint8_t* yuy2, int pixels, const uint8_t* y) {
  for (int i = 0; i < pixels; ++i) yuy2[2 * i] = y[i];
}

void MergeChroma(uint8_t* yuy2, int pairs, const uint8_t* u, const uint8_t* v) {
  for (int i = 0; i < pairs; ++i) {
    yuy2[4 * i + 1] = u[i];
    yuy2[4 * i + 3] = v[i];
  }
}

void BlockSads(const uint8_t* cur, int cur_stride, const uint8_t* ref, int ref_stride, int blocks,
               uint32_t* sads) {
  for (int b = 0; b < blocks; ++b) {
    uint32_t sad = 0;
    for (int r = 0; r < 8; ++r) {
      const uint8_t* c = cur + r * cur_stride + b * 8;
      const uint8_t* f = ref + r * ref_stride + b * 8;
      for (int i = 0; i < 8; ++i) sad += uint32_t(std::abs(int(c[i]) - int(f[i])));
    }
    sads[b] = sad;
  }
}

void BlendRow(uint8_t* cur, int cur_stride, uint8_t* ref, int ref_stride, const uint8_t* steps,
              int blocks) {
  for (int b = 0; b < blocks; ++b) {
    for (int r = 0; r < 8; ++r) {
      uint8_t* c = cur + r * cur_stride + b * 8;
      uint8_t* f = ref + r * ref_stride + b * 8;
      for (int i = 0; i < 8; ++i) {
        uint8_t a = c[i];
        // With 0 steps the loop is skipped and the reference simply takes the current pixel. For c
        // = 10, f = 20 and 3 steps, a goes 15, 18, 19.
        for (int s = 0; s < steps[b]; ++s) a = Avg(a, f[i]);
        c[i] = f[i] = a;
      }
    }
  }
}

}  // namespace

const NoiseFilterKernels& ScalarNoiseFilterKernels() {
  // The entries are matched by position. The six signatures differ, so a swapped pair does not
  // compile.
  static const NoiseFilterKernels kKernels = {SplitLuma,  SplitChroma, MergeLuma,
                                              MergeChroma, BlockSads,  BlendRow};
  return kKernels;
}

void ExactBlend(uint8_t* cur, int cur_stride, uint8_t* ref, int ref_stride, int steps) {
  for (int r = 0; r < 8; ++r) {
    uint8_t* c = cur + r * cur_stride;
    uint8_t* f = ref + r * ref_stride;
    for (int i = 0; i < 8; ++i) {
      int v;
      switch (steps) {
        case 1: v = (c[i] + f[i] + 1) >> 1; break;
        case 2: v = (3 * f[i] + c[i] + 2) >> 2; break;
        // Anything but 1 or 2 lands here, 0 included. These blends round once, unlike BlendRow: c
        // = 1, f = 0 with 2 steps gives (0 + 1 + 2) >> 2 = 0, while averaging twice gives 1.
        default: v = (7 * f[i] + c[i] + 4) >> 3; break;
      }
      c[i] = f[i] = uint8_t(v);
    }
  }
}

}  // namespace encoril
