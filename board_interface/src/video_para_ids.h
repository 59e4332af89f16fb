// The video parameter ids of ZrSetVideoPara and ZrGetVideoPara: which block
// word each reads and writes, its change mask, and the rules that refuse a
// value before it reaches the channel's VideoParams.
#pragma once

#include "Corvak.h"

namespace corvak {

// Both set the last error; the result is 1 or 0.
int SetVideoPara(ZR_HANDLE channel, int id, int value);
int GetVideoPara(ZR_HANDLE channel, int id, int* value);

}  // namespace corvak
