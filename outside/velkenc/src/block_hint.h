// The block-map hint: a plug-in Velkenc lists with every encoder it creates.
// When a predicted frame comes with a block map (one 16-bit difference per
// 8x8 luma block), macroblocks whose four blocks all stayed still are coded
// with a coarser quantiser, so sensor noise on a still background costs
// fewer bits; every other macroblock keeps the frame's quantiser.
#pragma once

#include <cstdint>

namespace velkenc {

// A block at or below this difference counts as still (the encoder thread
// counts blocks above 320 as changed).
constexpr uint16_t kStillBlock = 320;
// Quantiser step added to still macroblocks.
constexpr int kStillQuantStep = 2;

struct BlockHint {
  const uint16_t* map = nullptr;  // null: no hint for this frame
  int columns = 0;                // 8x8 blocks per row
  int rows = 0;
};

// The plug-in function; its parameter at creation is the encoder's BlockHint.
int BlockHintPlugin(void* handle, int opt, void* param1, void* param2);

}  // namespace velkenc
