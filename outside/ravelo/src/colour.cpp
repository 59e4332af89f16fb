// Colour adjustment on YUV planes. Brightness shifts luma by up to +-128,
// contrast scales it about mid-grey by 0 to 2, saturation scales chroma by 0
// to 2 and hue turns it by up to +-180 degrees.

#include "colour.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace ravelo {
namespace {

// Recolours a frame in two passes, luma through a 256-entry table and chroma through a fixed-point
// rotation. Both can leave the byte range, so each result is limited here before it is stored.
uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

bool ApplyColour(const Colour& colour, AVFrame* frame) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
  if (!desc || desc->nb_components != 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
      (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->comp[0].depth != 8) {
    return false;
  }
  uint8_t luma[256];
  for (int y = 0; y < 256; ++y) {
    int v = (y - 128) * colour.contrast / Colour::kNeutral + 128;
    // Clamping waits until both steps are done, so brightness can bring back what contrast pushed
    // out. With y 200, contrast 128 and brightness 54, v is 272 and the result 252, not 235.
    luma[y] = Clamp(v + (colour.brightness - Colour::kNeutral) * 2);
  }
  for (int row = 0; row < frame->height; ++row) {
    uint8_t* p = frame->data[0] + ptrdiff_t(row) * frame->linesize[0];
    for (int x = 0; x < frame->width; ++x) p[x] = luma[p[x]];
  }
  const double angle = double(colour.hue - Colour::kNeutral) / Colour::kNeutral * std::numbers::pi;
  const double scale = double(colour.saturation) / Colour::kNeutral;
  // The factors carry 12 fractional bits, which the shift by 12 below removes. Hue 96 at neutral
  // saturation is a quarter turn: cos_q 0, sin_q 4096, so (cu, cv) = (10, 20) becomes (-20, 10).
  const int cos_q = int(std::lround(std::cos(angle) * scale * 4096));
  const int sin_q = int(std::lround(std::sin(angle) * scale * 4096));
  const int chroma_width = AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w);
  const int chroma_height = AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
  for (int row = 0; row < chroma_height; ++row) {
    uint8_t* u = frame->data[1] + ptrdiff_t(row) * frame->linesize[1];
    uint8_t* v = frame->data[2] + ptrdiff_t(row) * frame->linesize[2];
    for (int x = 0; x < chroma_width; ++x) {
      // Both values are read before either is written, because each output needs both inputs.
      int cu = u[x] - 128;
      int cv = v[x] - 128;
      u[x] = Clamp(((cu * cos_q - cv * sin_q) >> 12) + 128);
      v[x] = Clamp(((cu * sin_q + cv * cos_q) >> 12) + 128);
    }
  }
  return true;
}

}  // namespace ravelo
