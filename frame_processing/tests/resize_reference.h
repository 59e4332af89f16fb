// A reference resizer written straight from the resizer's formulas, one
// output sample at a time, plainly and without tables: the planar chroma
// row position clamped to the plane, and a sample past a row's end taken
// as the row's last sample of its kind (they are read with weight 0, or at
// the right edge of a chroma row).
#pragma once

#include <cstdint>
#include <vector>

namespace pellux::test {

// Source position in 1/256 units.
int RefPosition(int i, int m, int n, double warp);
std::vector<uint8_t> RefResize(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, bool packed);

}  // namespace pellux::test
