// Sub stream set-up rules and the halving of the main picture.

#include "sub_stream.h"

#include <cstring>

namespace encoril {

SubStreamSettings ApplySubStreamRequest(SubStreamSettings s, const SubStreamRequest& req, int f, int K) {
  if (f <= 0) f = 25;
  if (K <= 0) K = 4 * f;
  const int d = req.divisor;
  const int r = req.frame_rate;
  auto three_in_four = [&] {
    s.divisor = kSubDivisorThreeInFour;
    s.frame_rate = 3 * f / 4;
    s.key_interval = 3 * K / 4;
  };
  if (d > 0 && d <= f) {
    s.divisor = d;
    s.frame_rate = f / d;
    s.key_interval = K / d;
  } else if (d > f) {
    three_in_four();
  } else if (r >= f || (r > 9 && f < 14)) {
    s.divisor = 1;
    s.frame_rate = f;
    s.key_interval = K;
  } else if (r > f / 2) {
    three_in_four();
  } else if (r > 0) {
    s.divisor = f / r;
    s.frame_rate = r;
    s.key_interval = req.key_interval;
  }
  // d <= 0 with a rate of 0 or below has no divisor: the settings stay.
  if (req.quantiser >= 5 && req.quantiser <= 31) s.quantiser = req.quantiser;
  if (req.bitrate_kbps >= 24 && req.bitrate_kbps <= 607) s.bitrate_kbps = req.bitrate_kbps;
  return s;
}

bool SubFrameDue(int divisor, uint32_t frame_number) {
  if (divisor <= 0) return false;
  if (divisor == kSubDivisorThreeInFour) return frame_number % 4 != 0;
  if (divisor == 1) return true;
  return frame_number % uint32_t(divisor) == 1;
}

int SubPictureWidth(int width) { return width > 600 ? width / 2 : width; }
int SubPictureHeight(int height) { return height > 400 ? height / 2 : height; }
bool SubNeedsOwnPicture(int width, int height) { return width > 600 || height > 400; }

void MakeSubPicture(const uint8_t* src, int width, int height, uint8_t* dst) {
  const int sub_w = SubPictureWidth(width);
  const int sub_h = SubPictureHeight(height);
  const int line_step = height > 400 ? 2 : 1;
  const size_t src_stride = size_t(width) * 2;
  const size_t dst_stride = size_t(sub_w) * 2;
  for (int y = 0; y < sub_h; ++y) {
    const uint8_t* in = src + size_t(y) * line_step * src_stride;
    uint8_t* out = dst + size_t(y) * dst_stride;
    if (width > 600) {
      // Of each 4 pixels (Y0 U0 Y1 V0 Y2 U1 Y3 V1) keep Y0 U0 Y2 V1.
      for (int x = 0; x + 1 < sub_w; x += 2) {
        const uint8_t* p = in + size_t(x) * 4;
        out[x * 2 + 0] = p[0];
        out[x * 2 + 1] = p[1];
        out[x * 2 + 2] = p[4];
        out[x * 2 + 3] = p[7];
      }
    } else {
      std::memcpy(out, in, dst_stride);
    }
  }
}

}  // namespace encoril
