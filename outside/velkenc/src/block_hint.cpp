/*
 * Turns a map of 8x8 block differences into a quantiser step for each macroblock, through the
 * core's plug-in protocol. The information call asks for the step table, creation hands back the
 * BlockHint record as the handle, and later frame calls read that record to fill the table.
 */
#include "block_hint.h"

#include <xvid.h>

namespace velkenc {
namespace {

// A 16x16 macroblock covers four map entries: for mb_x 3 and mb_y 1 these are columns 6 and 7 of
// rows 2 and 3.
bool MacroblockIsStill(const BlockHint& hint, int mb_x, int mb_y) {
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      const int col = 2 * mb_x + dx, row = 2 * mb_y + dy;
      // Blocks cut off at the picture's edge carry no entry: not still.
      if (col >= hint.columns || row >= hint.rows) return false;
      if (hint.map[row * hint.columns + col] > kStillBlock) return false;
    }
  }
  return true;
}

void MarkStillMacroblocks(const BlockHint& hint, xvid_plg_data_t* data) {
  if (hint.map == nullptr || data->dquant == nullptr || data->type != XVID_TYPE_PVOP) return;
  for (int y = 0; y < data->mb_height; ++y) {
    for (int x = 0; x < data->mb_width; ++x) {
      data->dquant[y * data->dquant_stride + x] =
          MacroblockIsStill(hint, x, y) ? kStillQuantStep : 0;
    }
  }
}

}  // namespace

int BlockHintPlugin(void* handle, int opt, void* param1, void* param2) {
  switch (opt) {
    case XVID_PLG_INFO:
      static_cast<xvid_plg_info_t*>(param1)->flags = XVID_REQDQUANTS;
      return 0;
    case XVID_PLG_CREATE:
      *static_cast<void**>(param2) = static_cast<xvid_plg_create_t*>(param1)->param;
      return 0;
    case XVID_PLG_FRAME:  // after the frame type is known, with the quantiser table
      MarkStillMacroblocks(*static_cast<const BlockHint*>(handle),
                           static_cast<xvid_plg_data_t*>(param1));
      return 0;
    default:
      return 0;
  }
}

}  // namespace velkenc
