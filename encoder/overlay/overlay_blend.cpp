// The brightness-adaptive text blend of the encoder overlay.

#include "overlay_blend.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace encoril {
namespace {

// Text shade by the average luma beneath the column.
struct TextShade {
  int below_luma;      // applies to averages below this
  uint32_t pair_word;  // Y0 U Y1 V, little-endian
  int grey;           // R = G = B
};

constexpr TextShade kTextShades[] = {
    {76, 0x80B580B5u, 0xC0},  {106, 0x80D580D5u, 0xE0}, {136, 0x80E680E6u, 0xF0},
    {166, 0x80208020u, 0x20}, {196, 0x80408040u, 0x40}, {256 + 1, 0x80628062u, 0x60},
};

const TextShade& ShadeFor(int luma) {
  for (const TextShade& s : kTextShades) {
    if (luma < s.below_luma) return s;
  }
  return kTextShades[std::size(kTextShades) - 1];
}

// An average that moves this far replaces the stable value at once.
constexpr int kJumpDifference = 61;
// Otherwise the stable value follows the mean of this many frames.
constexpr int kSmoothingFrames = 20;

bool IsText(const uint32_t* bits, int row, int column) {
  // Row 0 is the bitmap's top line, stored last.
  return bits[size_t(kTextBitmapHeight - 1 - row) * kTextBitmapWidth + column] == kTextPixel;
}

uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }

struct Rgb {
  int r, g, b;
};

// BT.601 studio range.
Rgb YuvToRgb(int y, int u, int v) {
  const int c = y - 16, d = u - 128, e = v - 128;
  return {Clip((298 * c + 409 * e + 128) >> 8), Clip((298 * c - 100 * d - 208 * e + 128) >> 8),
          Clip((298 * c + 516 * d + 128) >> 8)};
}

int LumaOf(const Rgb& p) { return 16 + (8414 * p.r + 16519 * p.g + 3208 * p.b) / 32768; }

// Re-encodes a pixel pair in which one pixel became a grey text pixel.
void WriteRgbPair(uint8_t* pair, const Rgb& p0, const Rgb& p1) {
  const int r = p0.r + p1.r, g = p0.g + p1.g, b = p0.b + p1.b;  // chroma from both pixels
  pair[0] = Clip(LumaOf(p0));
  pair[1] = Clip(128 + (-4856 * r - 9536 * g + 14392 * b) / 65536);
  pair[2] = Clip(LumaOf(p1));
  pair[3] = Clip(128 + (14392 * r - 12052 * g - 2340 * b) / 65536);
}

}  // namespace

uint32_t TextPairWord(int average_luma) { return ShadeFor(average_luma).pair_word; }
int TextGrey(int average_luma) { return ShadeFor(average_luma).grey; }

TextArea PlaceText(int x352, int y288, int text_width, int text_height, int width, int height) {
  TextArea a;
  if (width <= 0 || height <= 0) return a;
  int x = int(x352 / (352.0 / width));
  const int y = int(y288 / (288.0 / height));
  x += x & 1;  // pairs start on even pixels; rounded before the width is taken
  if (x >= width || y >= height) return a;
  a.x = x;
  a.y = y;
  a.width = std::clamp(std::min(width - x, text_width), 0, kTextBitmapWidth);
  a.height = std::clamp(std::min(height - y, text_height), 0, kTextBitmapHeight);
  return a;
}

void BlendText(const uint32_t* bits, const TextArea& area, uint8_t* yuy2, int width, int height,
               ColumnTable& table) {
  if (!bits || !yuy2 || area.empty() || area.x < 0 || area.y < 0 || area.x + area.width > width ||
      area.y + area.height > height || area.width > kTextBitmapWidth || area.height > kTextBitmapHeight) {
    return;
  }
  const size_t stride = size_t(width) * 2;
  auto luma_at = [&](int row, int column) { return yuy2[size_t(area.y + row) * stride + size_t(area.x + column) * 2]; };

  // 1. Average luma under each column's text pixels.
  int level[kTextBitmapWidth];
  bool has_text[kTextBitmapWidth];
  for (int c = 0; c < area.width; ++c) {
    int sum = 0, n = 0;
    for (int r = 0; r < area.height; ++r) {
      if (IsText(bits, r, c)) {
        sum += luma_at(r, c);
        ++n;
      }
    }
    level[c] = n ? sum / n : 0;
    has_text[c] = n > 0;
  }

  // 2. A closed run of text columns shares its mean, so a glyph is one shade.
  int run_start = -1;
  for (int c = 0; c < area.width; ++c) {
    if (has_text[c]) {
      if (run_start < 0) run_start = c;
      continue;
    }
    if (run_start >= 0) {
      int sum = 0;
      for (int k = run_start; k < c; ++k) sum += level[k];
      const int mean = sum / (c - run_start);
      for (int k = run_start; k < c; ++k) level[k] = mean;
      run_start = -1;
    }
  }

  // 3. Over time: small moves are averaged over 20 frames, big ones taken at once.
  for (int c = 0; c < area.width; ++c) {
    if (std::abs(level[c] - table.stable[c]) < kJumpDifference) {
      table.sum[c] += level[c];
      if (++table.count[c] == kSmoothingFrames) {
        table.stable[c] = table.sum[c] / table.count[c];
        table.sum[c] = 0;
        table.count[c] = 0;
      }
    } else {
      table.stable[c] = level[c];
      table.sum[c] = 0;
      table.count[c] = 0;
    }
    level[c] = table.stable[c];
  }

  // 4. Paint, pair by pair.
  for (int r = 0; r < area.height; ++r) {
    uint8_t* line = yuy2 + size_t(area.y + r) * stride + size_t(area.x) * 2;
    for (int c = 0; c < area.width && area.x + c + 1 < width; c += 2) {
      const bool t0 = IsText(bits, r, c);
      const bool t1 = c + 1 < area.width && IsText(bits, r, c + 1);
      if (!t0 && !t1) continue;
      uint8_t* pair = line + size_t(c) * 2;
      if (t0 && t1) {
        const uint32_t word = TextPairWord(level[c]);
        pair[0] = uint8_t(word);
        pair[1] = uint8_t(word >> 8);
        pair[2] = uint8_t(word >> 16);
        pair[3] = uint8_t(word >> 24);
        continue;
      }
      Rgb p0 = YuvToRgb(pair[0], pair[1], pair[3]);
      Rgb p1 = YuvToRgb(pair[2], pair[1], pair[3]);
      const int grey = TextGrey(level[t0 ? c : c + 1]);
      (t0 ? p0 : p1) = Rgb{grey, grey, grey};
      WriteRgbPair(pair, p0, p1);
    }
  }
}

}  // namespace encoril
