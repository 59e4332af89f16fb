// The board interface's video parameter ids that capture and preview hand
// to a channel (ZrSetVideoPara): the main stream's and the field-2 stream's
// standard, format, rate and frame size.
#pragma once

namespace grabon {

enum : int {
  kParamStandard = 0x2000,
  kParamFormat = 0x2001,
  kParamRate = 0x2002,
  kParamWidth = 0x2003,
  kParamHeight = 0x2004,
  kParamField2Format = 0x3000,
  kParamField2Rate = 0x3001,
  kParamField2Width = 0x3002,
  kParamField2Height = 0x3003,
};

}  // namespace grabon
