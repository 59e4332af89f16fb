// Draws the six no-signal pictures of the preview overlay and writes them as the
// library's FILE resources (a C++ source of byte arrays): raw YUY2, small
// 112 x 49 and large 160 x 70, in Simplified Chinese, Traditional Chinese
// and English, on the blue of Y 79, U 166, V 104, each with an icon of a
// camera struck through and the notice drawn with the platform's text
// layer. Run at build time:  pellux_make_no_signal <output.cpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pixel_ops.h"
#include "platform/gdi.h"
#include "platform/gdi_dib.h"

namespace {

constexpr uint8_t kBgY = 79, kBgU = 166, kBgV = 104;
constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xE02020, kGrey = 0xC8D0E0, kDark = 0x203060;

struct Canvas {
  int w, h;
  std::vector<uint32_t> rgb;
  std::vector<uint8_t> painted;
  Canvas(int width, int height) : w(width), h(height), rgb(size_t(width) * height), painted(size_t(width) * height) {}
  void Set(int x, int y, uint32_t c) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    rgb[size_t(y) * w + x] = c;
    painted[size_t(y) * w + x] = 1;
  }
  void Fill(int x0, int y0, int x1, int y1, uint32_t c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, c);
  }
  // A thick segment from (ax, ay) to (bx, by).
  void Line(double ax, double ay, double bx, double by, double thickness, uint32_t c) {
    const double dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double px = x + 0.5 - ax, py = y + 0.5 - ay;
        double t = (px * dx + py * dy) / len2;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        const double ex = px - t * dx, ey = py - t * dy;
        if (ex * ex + ey * ey <= thickness * thickness / 4) Set(x, y, c);
      }
    }
  }
  void Disc(double cx, double cy, double r, uint32_t c) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        if (dx * dx + dy * dy <= r * r) Set(x, y, c);
      }
  }

  std::vector<uint8_t> Yuy2() const {
    uint8_t bg[3];
    pellux::YuvToBgr(kBgY, kBgU, kBgV, bg);
    const uint32_t bgRgb = uint32_t(bg[0]) | uint32_t(bg[1]) << 8 | uint32_t(bg[2]) << 16;
    std::vector<uint8_t> out(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; x += 2) {
        const size_t i = size_t(y) * w + x;
        uint8_t* m = &out[i * 2];
        if (!painted[i] && !painted[i + 1]) {
          m[0] = kBgY, m[1] = kBgU, m[2] = kBgY, m[3] = kBgV;
          continue;
        }
        const uint32_t v = pellux::Rgb32PairToYuy2(painted[i] ? rgb[i] : bgRgb, painted[i + 1] ? rgb[i + 1] : bgRgb);
        std::memcpy(m, &v, 4);
      }
    }
    return out;
  }
};

// A camera on its side, struck through: body, lens hood, reel and slash.
void DrawIcon(Canvas& c, int cx, int top, int size) {
  const int bw = size * 3 / 2, bh = size * 3 / 4;
  const int x0 = cx - bw / 2 - size / 5, y0 = top + size / 5;
  c.Fill(x0, y0, x0 + bw, y0 + bh, kGrey);
  c.Fill(x0 + 2, y0 + 2, x0 + bw - 2, y0 + bh - 2, kDark);
  c.Fill(x0 + 3, y0 + 3, x0 + bw - 3, y0 + bh / 2, kGrey);
  const int hw = size / 2;  // the lens hood, widening to the right
  for (int k = 0; k < hw; ++k) {
    const int half = bh / 4 + k * bh / (4 * hw);
    c.Fill(x0 + bw + k, y0 + bh / 2 - half, x0 + bw + k + 1, y0 + bh / 2 + half, kGrey);
  }
  c.Disc(x0 + bw / 3.0, y0 - size / 12.0, size / 6.0, kGrey);
  c.Line(x0 - 2, top + size, x0 + bw + size / 2.0, top - 1, std::max(2.0, size / 8.0), kRed);
}

// The notice, white, centred on the line whose top is y.
void DrawText(Canvas& c, const std::string& text, int y, int pixels) {
  HDC dc = CreateCompatibleDC(nullptr);
  uint32_t* bits = nullptr;
  HBITMAP bm = DvrCreateDib32(dc, c.w, c.h, FALSE, &bits);
  HFONT font = nullptr;
  SIZE size{0, 0};
  // The largest size up to `pixels` that fits the width with a margin.
  for (int px = pixels; px >= 8; --px) {
    if (font) DeleteObject(font);
    font = CreateFont(-px, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                      NONANTIALIASED_QUALITY, DEFAULT_PITCH, "Arial");
    SelectObject(dc, font);
    GetTextExtentPoint32(dc, text.data(), int(text.size()), &size);
    if (size.cx <= c.w - 8) break;
  }
  SelectObject(dc, bm);
  SetBkColor(dc, RGB(0, 0, 0));
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  TextOut(dc, (c.w - size.cx) / 2, y, text.data(), int(text.size()));
  const uint32_t* p = bits;
  for (int yy = 0; yy < c.h; ++yy)
    for (int x = 0; x < c.w; ++x)
      if (p[size_t(yy) * c.w + x] == 0xFFFFFF) c.Set(x, yy, kWhite);
  DeleteDC(dc);
  DeleteObject(bm);
  DeleteObject(font);
}

struct Picture {
  const char* name;
  const char* text;
  bool large;
};

const Picture kPictures[] = {
    {"IDR_FILESSIMPCHN", "无视频信号", false}, {"IDR_FILELSIMPCHN", "无视频信号", true},
    {"IDR_FILESTRACHN", "無視訊信號", false},  {"IDR_FILELTRACHN", "無視訊信號", true},
    {"IDR_FILESENGLISH", "NO VIDEO", false},   {"IDR_FILELENGLISH", "NO VIDEO", true},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.cpp>\n", argv[0]);
    return 2;
  }
  std::string out =
      "// Generated by pellux_make_no_signal at build time: the six no-signal\n"
      "// pictures (raw YUY2), the library's FILE resources. Do not edit.\n"
      "#include \"resources.h\"\n\nnamespace pellux {\nnamespace {\n";
  std::string table = "}  // namespace\n\nconst FileResource kFileResources[] = {\n";
  for (const Picture& p : kPictures) {
    const int w = p.large ? 160 : 112, h = p.large ? 70 : 49;
    Canvas c(w, h);
    DrawIcon(c, w / 2, p.large ? 5 : 4, p.large ? 28 : 19);
    DrawText(c, p.text, p.large ? 40 : 28, p.large ? 20 : 14);
    const auto bytes = c.Yuy2();
    out += "const unsigned char k" + std::string(p.name) + "[" + std::to_string(bytes.size()) + "] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i % 20 == 0) out += "\n   ";
      out += ' ';
      out += std::to_string(bytes[i]);
      out += ',';
    }
    out += "\n};\n";
    table += "    {\"" + std::string(p.name) + "\", k" + p.name + ", sizeof(k" + p.name + ")},\n";
  }
  out += table + "};\nconst int kFileResourceCount = " + std::to_string(sizeof(kPictures) / sizeof(kPictures[0])) +
         ";\n\n}  // namespace pellux\n";
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
