// The inner loops of the noise filter, in one table per instruction set, so
// that the band and block logic exists once and the scalar and SSE2 code can
// be set side by side in tests.
#pragma once

#include <cstdint>

namespace encoril {

struct NoiseFilterKernels {
  // One YUY2 line: `pixels` luma bytes out to `y`.
  void (*split_luma)(const uint8_t* yuy2, int pixels, uint8_t* y);
  // One YUY2 line: `pairs` chroma samples each out to `u` and `v`.
  void (*split_chroma)(const uint8_t* yuy2, int pairs, uint8_t* u, uint8_t* v);
  // Back into one YUY2 line, leaving the other component as it is.
  void (*merge_luma)(uint8_t* yuy2, int pixels, const uint8_t* y);
  void (*merge_chroma)(uint8_t* yuy2, int pairs, const uint8_t* u, const uint8_t* v);
  // SADs of `blocks` 8x8 blocks side by side in one row of blocks.
  void (*block_sads)(const uint8_t* cur, int cur_stride, const uint8_t* ref, int ref_stride,
                     int blocks, uint32_t* sads);
  // A row of `blocks` 8x8 blocks, each by its entry in `steps`: 0 takes the
  // current block into the reference; 1..3 make current and reference both
  // the current averaged that many times towards the reference, with
  // avg(a, b) = (a + b + 1) >> 1.
  void (*blend_row)(uint8_t* cur, int cur_stride, uint8_t* ref, int ref_stride,
                    const uint8_t* steps, int blocks);
};

const NoiseFilterKernels& ScalarNoiseFilterKernels();
const NoiseFilterKernels& Sse2NoiseFilterKernels();

// The plain filter's exact blends of one 8x8 block: (c + r + 1) >> 1,
// (3r + c + 2) >> 2, (7r + c + 4) >> 3 for steps 1, 2, 3.
void ExactBlend(uint8_t* cur, int cur_stride, uint8_t* ref, int ref_stride, int steps);

}  // namespace encoril
