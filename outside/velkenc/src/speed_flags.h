// How Velkenc's frame flag words map onto the encoder core's own VOP and
// motion flags. Shared with the benchmark, which calls libxvidcore directly
// with exactly the flags Velkenc would pass.
//
// Velkenc's VOP word keeps the core's meaning for the bits the core uses and
// gives three bits of its own to cheaper searches, so that each encoder
// preset of the recorder (1 fastest .. 5) is a real speed step:
//   ZRH264_VOP_FASTREFINE  16x16 sub-pixel refinement with the core's
//                          low-complexity functions; with four vectors per
//                          macroblock the 8x8 vectors use the plain diamond
//                          and are not refined;
//   ZRH264_VOP_QUICKSEARCH plain diamond search and no sub-pixel refinement:
//                          half-pixel vectors come only from the predictors;
//   ZRH264_VOP_FULLPEL     whole-pixel vectors only: no half-pixel
//                          interpolation of the reference at all.
// The presets then step 5 (core as is) -> 4 (cheap refinement) -> 3 (one
// vector per macroblock) -> 2 (no refinement) -> 1 (whole pixels).
#pragma once

#include <xvid.h>

#include "velkenc.h"

namespace velkenc {

constexpr int kOwnVopBits = ZRH264_VOP_FULLPEL | ZRH264_VOP_FASTREFINE | ZRH264_VOP_QUICKSEARCH;

struct CoreFlags {
  int vop_flags;
  int motion;
};

inline CoreFlags ToCoreFlags(int vop_flags, int motion) {
  CoreFlags core{vop_flags & ~kOwnVopBits, motion};
  if (vop_flags & ZRH264_VOP_FASTREFINE) {
    core.motion |= XVID_ME_FASTREFINE16;
    core.motion &= ~(XVID_ME_ADVANCEDDIAMOND8 | XVID_ME_HALFPELREFINE8 | XVID_ME_QUARTERPELREFINE8);
  }
  if (vop_flags & ZRH264_VOP_QUICKSEARCH) {
    core.motion &= ~(XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_ADVANCEDDIAMOND8 |
                     XVID_ME_HALFPELREFINE16 | XVID_ME_HALFPELREFINE8 | XVID_ME_QUARTERPELREFINE16 |
                     XVID_ME_QUARTERPELREFINE8 | XVID_ME_FASTREFINE16 | XVID_ME_FASTREFINE8);
  }
  if (vop_flags & ZRH264_VOP_FULLPEL) {
    core.vop_flags &= ~XVID_VOP_HALFPEL;
    core.motion &= ~(XVID_ME_HALFPELREFINE16 | XVID_ME_HALFPELREFINE8 | XVID_ME_QUARTERPELREFINE16 |
                     XVID_ME_QUARTERPELREFINE8 | XVID_ME_FASTREFINE16 | XVID_ME_FASTREFINE8 |
                     XVID_ME_HALFPELREFINE16_RD | XVID_ME_HALFPELREFINE8_RD |
                     XVID_ME_QUARTERPELREFINE16_RD | XVID_ME_QUARTERPELREFINE8_RD);
  }
  return core;
}

}  // namespace velkenc
