// Scene rendering: backgrounds drawn once, movers placed by the time of each
// field, and the stamp that lets a test find out which field it holds.

#include "scene.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "pixel_formats.h"
#include "platform/cardsim.h"

namespace dvr::cardsim {
namespace {

// Paints the picture a simulated camera sees, one line at a time. A FieldPainter is made for one
// field: it maps output pixels to scene columns, fetches the background scaled to that width and
// fixes the position of each mover from the field's time. Line then copies a background line and
// draws the movers over it, or samples a clip frame instead. Backgrounds and their scaled and
// packed forms sit in caches shared by the painters, each cache under its own mutex. MakeStamp and
// ParseStamp write and check a 16-byte record that identifies a field.
struct Background {
  std::vector<uint8_t> y, u, v;  // 720 x 576, chroma 360 x 576
};

// One moving object. The start position may lie right of or below the end position, and both may
// lie outside the picture, so that an object can leave it.
struct Mover {
  int w, h;            // size in scene pixels
  int x0, y0, x1, y1;  // the box it travels in (top-left corner positions)
  // A period of 0 keeps that coordinate at its start value.
  int periodX, periodY;  // milliseconds for a full back-and-forth
  uint8_t Y, U, V;
  bool round;
};

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The right and bottom edges are exclusive. Nothing is clipped, so the rectangle must lie within
// the scene. Chroma is shared by two pixels, so an odd edge also colours the neighbouring pixel.
void FillRect(Background& b, int x0, int y0, int x1, int y1, uint8_t Y, uint8_t U, uint8_t V) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      b.y[size_t(y) * kSceneWidth + x] = Y;
      b.u[size_t(y) * (kSceneWidth / 2) + x / 2] = U;
      b.v[size_t(y) * (kSceneWidth / 2) + x / 2] = V;
    }
}

Background MakeRoom() {
  Background b;
  b.y.resize(size_t(kSceneWidth) * kSceneHeight);
  b.u.resize(size_t(kSceneWidth / 2) * kSceneHeight);
  b.v.resize(b.u.size());
  // 576 * 3 / 5 = 345, the line at which the door below ends.
  int floorTop = kSceneHeight * 3 / 5;
  for (int y = 0; y < kSceneHeight; ++y)
    for (int x = 0; x < kSceneWidth; ++x) {
      uint8_t Y, U, V;
      if (y < floorTop) {
        Y = Clamp(170 - y * 50 / floorTop + (x * 20 / kSceneWidth));
        U = 124;
        V = 134;
      } else {
        // A checkerboard of tiles 60 pixels wide and 30 lines high.
        bool tile = (((x / 60) + ((y - floorTop) / 30)) & 1) != 0;
        Y = tile ? 95 : 120;
        U = 112;
        V = 146;
      }
      b.y[size_t(y) * kSceneWidth + x] = Y;
      b.u[size_t(y) * (kSceneWidth / 2) + x / 2] = U;
      b.v[size_t(y) * (kSceneWidth / 2) + x / 2] = V;
    }
  // The rectangles go over the finished wall and floor, and later ones cover earlier ones: the bar
  // must follow the window.
  FillRect(b, 470, 60, 650, 230, 225, 140, 120);  // window
  FillRect(b, 480, 140, 640, 146, 60, 128, 128);  // window bar
  FillRect(b, 80, 90, 190, 345, 55, 118, 150);    // door
  FillRect(b, 260, 100, 380, 180, 200, 90, 160);  // poster
  FillRect(b, 0, floorTop - 4, kSceneWidth, floorTop, 40, 128, 128);  // skirting
  return b;
}

Background MakeStreet() {
  Background b;
  b.y.resize(size_t(kSceneWidth) * kSceneHeight);
  b.u.resize(size_t(kSceneWidth / 2) * kSceneHeight);
  b.v.resize(b.u.size());
  for (int y = 0; y < kSceneHeight; ++y)
    for (int x = 0; x < kSceneWidth; ++x) {
      uint8_t Y = 128, U = 128, V = 128;
      if (y < 250) {  // buildings with windows
        // Each 120-pixel block gets its own shade from its number: block 3 has Y = 90 + 111 % 80 =
        // 121 and U = 110 + 33 % 30 = 113.
        int block = x / 120;
        Y = static_cast<uint8_t>(90 + (block * 37) % 80);
        U = static_cast<uint8_t>(110 + (block * 11) % 30);
        // The windows carry a fine diagonal pattern, two bright pixels to one dark, repeating
        // every three pixels.
        if ((x % 40) > 8 && (x % 40) < 30 && (y % 50) > 10 && (y % 50) < 38) Y = (x + y) % 3 ? 200 : 70;
      } else if (y < 290) {
        Y = 150;  // pavement
      } else {
        Y = 70;   // road
        if (y > 420 && y < 428 && (x % 90) < 50) Y = 230;  // lane marks
      }
      b.y[size_t(y) * kSceneWidth + x] = Y;
      b.u[size_t(y) * (kSceneWidth / 2) + x / 2] = U;
      b.v[size_t(y) * (kSceneWidth / 2) + x / 2] = V;
    }
  return b;
}

Background MakeBars() {
  static const uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                      {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
  Background b;
  b.y.resize(size_t(kSceneWidth) * kSceneHeight);
  b.u.resize(size_t(kSceneWidth / 2) * kSceneHeight);
  b.v.resize(b.u.size());
  // Each bar is 90 pixels wide; bar 2 covers columns 180 to 269, and the exclusive right edge
  // keeps neighbours from overlapping.
  for (int i = 0; i < 8; ++i)
    FillRect(b, i * kSceneWidth / 8, 0, (i + 1) * kSceneWidth / 8, kSceneHeight, kBars[i][0], kBars[i][1],
             kBars[i][2]);
  return b;
}

// Draws all three backgrounds on the first call, once even if several threads arrive together.
// They are never deleted, so the returned reference stays valid. A kind outside 0 to 2 gets the
// first one.
const Background& BackgroundOf(int kind) {
  static std::once_flag once;
  static const Background* all[3];
  std::call_once(once, [] {
    all[0] = new Background(MakeRoom());
    all[1] = new Background(MakeStreet());
    all[2] = new Background(MakeBars());
  });
  return *all[kind >= 0 && kind <= 2 ? kind : 0];
}

// The order of a list is the drawing order: where movers overlap, the later one is on top.
const std::vector<Mover>& MoversOf(int kind) {
  static const std::vector<Mover> room = {
      {70, 200, 40, 190, 600, 190, 9000, 0, 60, 110, 150, false},   // someone walking across
      {40, 40, 300, 260, 420, 500, 2300, 1700, 210, 60, 180, true},  // a ball
      {50, 150, 600, 240, 200, 250, 13000, 7000, 150, 150, 100, false},
  };
  static const std::vector<Mover> street = {
      {140, 60, -140, 300, 720, 300, 4000, 0, 200, 90, 200, false},
      {120, 55, 720, 350, -120, 350, 3000, 0, 60, 160, 90, false},
      {160, 70, -160, 440, 720, 440, 2600, 0, 230, 128, 128, false},
      {100, 50, 720, 500, -100, 500, 3400, 0, 120, 200, 60, false},
      {30, 90, 0, 200, 700, 210, 11000, 5000, 40, 140, 120, false},
      {30, 90, 690, 195, 10, 205, 9000, 3000, 170, 100, 170, false},
      {36, 36, 100, 0, 600, 240, 1900, 2900, 250, 128, 128, true},
      {80, 40, 720, 390, -80, 390, 1800, 0, 100, 100, 200, false},
  };
  static const std::vector<Mover> none;
  return kind == DVR_SIM_SCENE_ROOM ? room : kind == DVR_SIM_SCENE_STREET ? street : none;
}

// Back and forth between a and b over `period` ms.
int Travel(int a, int b, int period, uint64_t ms) {
  // Moves out in the first half of the period and back in the second. From 40 to 600 in 9000 ms,
  // both 3000 and 6000 ms give f = 3000 and the position 40 + 560 * 3000 / 4500 = 413.
  if (period <= 0) return a;
  uint64_t p = ms % uint64_t(period);
  uint64_t half = uint64_t(period) / 2;
  int64_t f = p < half ? int64_t(p) : int64_t(period - p);
  return a + static_cast<int>((int64_t(b - a) * f) / int64_t(half ? half : 1));
}

// First output pixel whose scene column is at least `col`.
int FirstAtLeast(const int* sx, int w, int col) {
  // A binary search, so sx must not decrease; the constructor builds it that way. The result is w
  // when no pixel reaches `col`.
  int lo = 0, hi = w;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (sx[mid] < col)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void RenderClipLine(const Clip& c, uint64_t timeNs, int sceneLine, const int* sx, int w, uint8_t* y, uint8_t* u,
                    uint8_t* v) {
  size_t frames = c.Frames();
  // A frame lasts 40 ms and the clip repeats: with 10 frames, one second is frame 25 % 10 = 5.
  // There must be at least one frame, which LoadClip sees to.
  size_t index = size_t((timeNs / 40000000ull) % frames);
  const uint8_t* f = c.data.data() + index * c.frameBytes;
  int cy = sceneLine * c.height / kSceneHeight;
  for (int x = 0; x < w; ++x) {
    int cx = sx[x] * c.width / kSceneWidth;
    if (c.format == DVR_SIM_CLIP_I420) {
      y[x] = f[size_t(cy) * c.width + cx];
      // Chroma is taken once for each output pair, at its even pixel.
      if ((x & 1) == 0) {
        size_t plane = size_t(c.width) * c.height;
        // One chroma sample covers 2 x 2 luma samples. The U plane follows the luma plane and
        // takes a quarter of its size, and the V plane follows that.
        size_t ci = size_t(cy / 2) * (c.width / 2) + cx / 2;
        u[x / 2] = f[plane + ci];
        v[x / 2] = f[plane + plane / 4 + ci];
      }
    } else {
      // Two pixels share four bytes, Y0 U Y1 V, so the luma lies at byte 0 or 2.
      const uint8_t* p = f + size_t(cy) * c.width * 2 + size_t(cx / 2) * 4;
      y[x] = p[(cx & 1) * 2];
      if ((x & 1) == 0) {
        u[x / 2] = p[1];
        v[x / 2] = p[3];
      }
    }
  }
}

}  // namespace

// Reads a headerless file of raw frames into memory. Returns null for a size out of range, an odd
// size, a file that does not open or one without a whole frame. The even size lets chroma be
// halved in both directions without a remainder.
std::shared_ptr<const Clip> LoadClip(const std::string& path, int width, int height, int format) {
  if (width < 2 || height < 2 || width > 4096 || height > 4096 || (width & 1) || (height & 1)) return nullptr;
  auto clip = std::make_shared<Clip>();
  clip->width = width;
  clip->height = height;
  // Any format value other than I420 is read as YUYV.
  clip->format = format == DVR_SIM_CLIP_I420 ? DVR_SIM_CLIP_I420 : DVR_SIM_CLIP_YUYV;
  clip->frameBytes = clip->format == DVR_SIM_CLIP_I420 ? size_t(width) * height * 3 / 2 : size_t(width) * height * 2;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  constexpr size_t kLimit = size_t(256) << 20;
  std::vector<uint8_t> buf(clip->frameBytes);
  // Stops before the frame that would pass 256 MiB: at 720 x 576 in YUYV, 829440 bytes a frame,
  // that is after 323 frames. An incomplete frame at the end of the file is dropped.
  while (clip->data.size() + clip->frameBytes <= kLimit &&
         std::fread(buf.data(), 1, buf.size(), f) == buf.size())
    clip->data.insert(clip->data.end(), buf.begin(), buf.end());
  std::fclose(f);
  if (clip->Frames() == 0) return nullptr;
  return clip;
}

namespace {

// Scaled backgrounds by kind and geometry; a handful at most in practice.
std::shared_ptr<const std::vector<uint8_t>> ScaledBackground(int kind, int w, int h0, int h1, const int* sx) {
  static std::mutex mu;
  static std::map<std::tuple<int, int, int, int>, std::shared_ptr<const std::vector<uint8_t>>> cache;
  std::lock_guard<std::mutex> lock(mu);
  // sx is not in the key because it follows from w, h0 and h1; a caller with a different mapping
  // for the same three values would get the wrong picture.
  auto key = std::make_tuple(kind, w, h0, h1);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  // Clearing the map takes nothing from painters at work, since each holds its own shared pointer
  // to its lines.
  if (cache.size() >= 32) cache.clear();
  const Background& b = BackgroundOf(kind);
  // A line is w luma bytes, then `half` bytes of U and `half` of V; w = 360 gives half = 181 and a
  // stride of 722. The extra byte holds the last chroma sample of an odd width. PackedBackground
  // and Line repeat this formula and must change with it.
  size_t half = size_t(w) / 2 + 1, stride = size_t(w) + 2 * half;
  auto lines = std::make_shared<std::vector<uint8_t>>(stride * kSceneHeight);
  for (int line = 0; line < kSceneHeight; ++line) {
    uint8_t* y = lines->data() + stride * size_t(line);
    uint8_t* u = y + w;
    uint8_t* v = u + half;
    const uint8_t* by = b.y.data() + size_t(line) * kSceneWidth;
    const uint8_t* bu = b.u.data() + size_t(line) * (kSceneWidth / 2);
    const uint8_t* bv = b.v.data() + size_t(line) * (kSceneWidth / 2);
    // Only the width is scaled; the buffer keeps all 576 scene lines, so callers index it by scene
    // line.
    for (int x = 0; x < w; ++x) {
      y[x] = by[sx[x]];
      if ((x & 1) == 0) {
        u[x / 2] = bu[sx[x] / 2];
        v[x / 2] = bv[sx[x] / 2];
      }
    }
  }
  cache[key] = lines;
  return lines;
}

}  // namespace

// Settles whatever is the same for the whole field, so that its lines show one moment and Line can
// be const.
FieldPainter::FieldPainter(const SceneSource& source, int seed, uint64_t timeNs, int w, int h0, int h1)
    : source_(source), seed_(seed), time_ns_(timeNs), w_(w), h0_(h0), h1_(h1), sx_(static_cast<size_t>(w)) {
  for (int x = 0; x < w; ++x) {
    // h0 and h1 are both included: with w = 360, h0 = 0 and h1 = 719, pixel 1 shows column 2.
    // Columns beyond the scene repeat its edge.
    int col = h0 + static_cast<int>(int64_t(x) * (h1 - h0 + 1) / w);
    sx_[size_t(x)] = col < 0 ? 0 : col >= kSceneWidth ? kSceneWidth - 1 : col;
  }
  // A clip scene without a loaded clip shows the bars, and an unknown kind shows the room.
  kind_ = source.kind == DVR_SIM_SCENE_CLIP ? (source.clip ? DVR_SIM_SCENE_CLIP : DVR_SIM_SCENE_BARS) : source.kind;
  if (kind_ < DVR_SIM_SCENE_ROOM || kind_ > DVR_SIM_SCENE_CLIP) kind_ = DVR_SIM_SCENE_ROOM;
  // scaled_ stays empty for a clip; PackedBackground and Line rely on that or test the kind first.
  if (kind_ == DVR_SIM_SCENE_CLIP) return;
  scaled_ = ScaledBackground(kind_, w, h0, h1, sx_.data());
  // The seed shifts the time by 1777 ms a step, so inputs with the same scene have their movers in
  // different places.
  uint64_t ms = timeNs / 1000000ull + uint64_t(seed) * 1777u;
  // Inputs differ a little in colour, so a mix-up of channels shows.
  int tint = (seed * 23) % 31 - 15;
  for (const Mover& m : MoversOf(kind_)) {
    Span sp;
    sp.top = Travel(m.y0, m.y1, m.periodY, ms);
    sp.bottom = sp.top + m.h;
    sp.left = Travel(m.x0, m.x1, m.periodX, ms);
    sp.width = m.w;
    sp.round = m.round;
    sp.Y = m.Y;
    // Only movers are tinted, because backgrounds are shared between inputs. Seed 0 gives a tint
    // of -15, seed 1 gives 8; U and V move in opposite directions.
    sp.U = Clamp(m.U + tint);
    sp.V = Clamp(m.V - tint);
    spans_.push_back(sp);
  }
}

void FieldPainter::ClipLine(int sceneLine, uint8_t* y, uint8_t* u, uint8_t* v) const {
  RenderClipLine(*source_.clip, time_ns_, sceneLine, sx_.data(), w_, y, u, v);
}

// Returns the whole background in an output mode, scene line n starting at n * LineBytes. The
// pointer may be used after the lock is released. Null means there is no packed copy: the scene is
// a clip, the mode is unknown or the cache is full.
const uint8_t* FieldPainter::PackedBackground(uint32_t mode, bool byteSwap, bool wordSwap) const {
  if (!scaled_) return nullptr;
  static std::mutex mu;
  static std::map<std::tuple<int, int, int, int, uint32_t, bool, bool>, std::unique_ptr<std::vector<uint8_t>>> cache;
  std::lock_guard<std::mutex> lock(mu);
  // The swaps belong to the key because they are already applied to the stored bytes.
  auto key = std::make_tuple(kind_, w_, h0_, h1_, mode, byteSwap, wordSwap);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second->data();
  // Entries are never dropped: a field in progress may be using any of them,
  // and there are only as many as formats and sizes in use.
  uint32_t bytes = LineBytes(mode, w_);
  if (!bytes || cache.size() >= 256) return nullptr;
  auto packed = std::make_unique<std::vector<uint8_t>>(size_t(bytes) * kSceneHeight + 16);
  size_t half = size_t(w_) / 2 + 1, stride = size_t(w_) + 2 * half;
  for (int line = 0; line < kSceneHeight; ++line) {
    const uint8_t* y = scaled_->data() + stride * size_t(line);
    PackLine(mode, byteSwap, wordSwap, y, y + w_, y + w_ + half, w_, packed->data() + size_t(bytes) * line);
  }
  // Read before the move empties `packed`; the vector's storage does not move with the pointer.
  const uint8_t* data = packed->data();
  cache[key] = std::move(packed);
  return data;
}

// Returns true when the line is plain background apart from the movers listed in `changed`, and
// false when the whole line must be taken as new. Ranges are appended in drawing order without
// clearing the list, and they may overlap. The chroma buffers need w / 2 + 1 bytes each.
bool FieldPainter::Line(int sceneLine, uint8_t* y, uint8_t* u, uint8_t* v, std::vector<Range>* changed) const {
  if (sceneLine < 0) sceneLine = 0;
  if (sceneLine >= kSceneHeight) sceneLine = kSceneHeight - 1;
  if (kind_ == DVR_SIM_SCENE_CLIP) {
    ClipLine(sceneLine, y, u, v);
    return false;
  }
  size_t half = size_t(w_) / 2 + 1, stride = size_t(w_) + 2 * half;
  const uint8_t* line = scaled_->data() + stride * size_t(sceneLine);
  std::memcpy(y, line, size_t(w_));
  std::memcpy(u, line + w_, half);
  std::memcpy(v, line + w_ + half, half);
  const int* sx = sx_.data();
  for (const Span& sp : spans_) {
    if (sceneLine < sp.top || sceneLine >= sp.bottom) continue;
    int l = sp.left, r = sp.left + sp.width;
    if (sp.round) {
      // Circle-ish: narrow the span away from the middle line.
      int dy = sceneLine - (sp.top + (sp.bottom - sp.top) / 2);
      // h becomes the largest half-width with h * h + dy * dy <= rad * rad. For a ball 40 wide, dy
      // = 12 gives h = 16, so columns 4 to 35 of it are drawn; at dy = -20 h is 0 and the line is
      // skipped below.
      int rad = sp.width / 2;
      int h = 0;
      while ((h + 1) * (h + 1) + dy * dy <= rad * rad) ++h;
      l = sp.left + rad - h;
      r = sp.left + rad + h;
    }
    // Goes from scene columns to output pixels. A mover outside the visible columns, or too narrow
    // to meet a sampled one, gives an empty range.
    int a = FirstAtLeast(sx, w_, l), e = FirstAtLeast(sx, w_, r);
    if (a >= e) continue;
    changed->push_back(Range{a, e});
    std::memset(y + a, sp.Y, size_t(e - a));
    // Begins with the first pair that starts inside the range. For a = 5 and e = 9, pairs 3 and 4
    // are coloured: pixel 5 keeps the background's chroma, and pair 4 also covers pixel 9.
    for (int x = (a + 1) & ~1; x < e; x += 2) {
      u[x / 2] = sp.U;
      v[x / 2] = sp.V;
    }
  }
  if (kind_ == DVR_SIM_SCENE_STREET) {
    // Sensor noise on every fourth pixel.
    uint32_t n = uint32_t(time_ns_ / 1000) * 2654435761u + uint32_t(sceneLine) * 40503u + uint32_t(seed_);
    for (int x = 0; x < w_; x += 4) {
      // The generator starts from time, line and seed, so painting the same field again gives the
      // same noise. The bits used give 0 to 7, which shifts the luma by -4 to 3.
      n = n * 1664525u + 1013904223u;
      y[x] = Clamp(y[x] + int((n >> 28) & 7) - 4);
    }
    // The noise runs along the whole line, so the ranges in `changed` do not describe all that
    // differs.
    return false;
  }
  return true;
}

// Bytes 0, 1 and 15 are fixed marks, and byte 14 is a checksum of the 14 bytes before it. The two
// counters are copied in the host's byte order, so writer and reader must share it.
void MakeStamp(const StampFields& s, uint8_t out[16]) {
  out[0] = 0x5A;
  out[1] = 0xA5;
  std::memcpy(out + 2, &s.sequence, 4);
  std::memcpy(out + 6, &s.fieldCount, 4);
  out[10] = s.input;
  out[11] = s.field;
  out[12] = s.task;
  out[13] = s.chip;
  uint8_t check = 0;
  // Multiplying before each addition makes the sum depend on the order of the bytes. The two marks
  // alone bring it to (90 * 31 + 165) % 256 = 139.
  for (int i = 0; i < 14; ++i) check = static_cast<uint8_t>(check * 31 + out[i]);
  out[14] = check;
  out[15] = 0xC3;
}

// Checks the marks and the checksum before it writes anything, so *s is untouched when the result
// is false. The checksum loop must stay the same as in MakeStamp.
bool ParseStamp(const uint8_t in[16], StampFields* s) {
  if (in[0] != 0x5A || in[1] != 0xA5 || in[15] != 0xC3) return false;
  uint8_t check = 0;
  for (int i = 0; i < 14; ++i) check = static_cast<uint8_t>(check * 31 + in[i]);
  if (check != in[14]) return false;
  std::memcpy(&s->sequence, in + 2, 4);
  std::memcpy(&s->fieldCount, in + 6, 4);
  s->input = in[10];
  s->field = in[11];
  s->task = in[12];
  s->chip = in[13];
  return true;
}

}  // namespace dvr::cardsim
