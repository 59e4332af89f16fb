// The preview overlay: settings, the title and the shared date
// surfaces, the brightness-adaptive text blend, shades, logo and the
// no-signal pictures.

#include "preview_overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "pixel_ops.h"
#include "platform/clock.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "resources.h"
#include "text_surface.h"

namespace pellux {
namespace {

constexpr int kMaskPixels = kMaskWidth * kMaskHeight;
// Measured against the shared lastRefreshTick, so one channel's refresh holds back the others too.
constexpr DWORD kRefreshInterval = 400;  // ms across all channels
// Counted per channel, over the frames on which text is drawn. Both this and the interval must be
// met before the date is refreshed.
constexpr int kRefreshEveryFrames = 4;
constexpr size_t kMaxTitleBytes = 31;
constexpr size_t kMaxDateChars = 127;

const char kDateMemoryText[] = "内存不足,无法使用Date OSD功能!";
const char kOverlayMemoryText[] = "内存不足,无法使用OSD功能!";

// The six no-signal pictures: language 0, 1, 2 in small and large.
struct NoSignalPicture {
  const char* resource;
  int width, height;
};
// Indexed by language, then by 0 for small and 1 for large. The sizes must match the resource
// pictures, since LoadNoSignalPicture computes its byte count from them.
constexpr NoSignalPicture kPictures[3][2] = {
    {{"IDR_FILESSIMPCHN", 112, 49}, {"IDR_FILELSIMPCHN", 160, 70}},
    {{"IDR_FILESENGLISH", 112, 49}, {"IDR_FILELENGLISH", 160, 70}},
    {{"IDR_FILESTRACHN", 112, 49}, {"IDR_FILELTRACHN", 160, 70}},
};

// Process-wide state. The flags and counters are not locked (starts and
// stops of different channels are not made at the same time); the lock
// guards the two copies and the extent.
struct Shared {
  // Raised by Create and lowered by the destructor. When the last overlay goes, the date surfaces
  // and pictures are released.
  int liveOverlays = 0;
  std::unique_ptr<TextSurface> largeDate, smallDate;
  // made means the surfaces and copies exist; ready means a date text has been drawn as well.
  // Blending needs ready.
  bool made = false, ready = false;
  std::mutex lock;
  // The blend reads these copies instead of the surfaces, so a frame thread never sees a
  // half-drawn text.
  AlignedBuffer largeCopy, smallCopy;  // 23040 bytes each
  int dateWidth = 0, dateHeight = 0;
  // The second the shared text was last drawn for; -1 when there is none.
  int64_t lastSecond = -1;
  DWORD lastRefreshTick = 0;
  AlignedBuffer pictures[3][2];
  bool loaded[3][2] = {};
};

Shared& S() {
  static Shared* s = new Shared;  // never destroyed: frame threads may outlive exit
  return *s;
}

// FILETIME counts 100 ns ticks, so ten million make a second. A time that cannot be converted
// gives -1.
int64_t SecondOf(const SYSTEMTIME& t) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&t, &ft)) return -1;
  return int64_t(dvr::FileTimeToU64(ft) / 10000000u);
}

// Whole seconds of the local time.
SYSTEMTIME Now() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  t.wMilliseconds = 0;
  return t;
}

const char* const kWeekdays[7] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
const char* const kWeekdaysShort[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Day of the week from the date itself (Sunday 0).
int Weekday(const SYSTEMTIME& t) {
  // Sakamoto's method. January and February count to the year before, so a leap day takes effect
  // from March. Year 2000, month 3, day 1: 2000 + 500 - 20 + 5 + 2 + 1 = 2488, remainder 3,
  // Wednesday.
  static const int offsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = t.wYear;
  if (t.wMonth < 3) y -= 1;
  // Keeps the table index valid for a month of 0 or above 12.
  const int m = std::clamp(int(t.wMonth), 1, 12);
  return (y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + t.wDay) % 7;
}

// Copies the whole mask. The caller must hold the lock, because frame threads read the copy under
// it.
void CopyMask(AlignedBuffer& copy, const TextSurface& surface) {
  std::memcpy(copy.data(), surface.bits(), size_t(kMaskPixels) * 4);
}

// Draws the date text on both shared surfaces and takes the copies (the
// surfaces are cleared whole first, so a shorter text leaves nothing of a
// longer one).
void RenderDate(Shared& s, const std::string& text) {
  // Drawing happens outside the lock, which is taken only for the copying, so frame threads wait
  // no longer than a memcpy.
  s.smallDate->Clear(kMaskWidth, kMaskHeight);
  s.smallDate->Draw(text);
  {
    std::lock_guard<std::mutex> lock(s.lock);
    CopyMask(s.smallCopy, *s.smallDate);
  }
  s.largeDate->Clear(kMaskWidth, kMaskHeight);
  s.largeDate->Draw(text);
  // Only the large font is measured, and BlendText uses this extent for the small copy as well.
  // Cleared pixels inside it are skipped as no text.
  const SIZE extent = s.largeDate->Measure(text);
  std::lock_guard<std::mutex> lock(s.lock);
  CopyMask(s.largeCopy, *s.largeDate);
  s.dateWidth = int(extent.cx);
  s.dateHeight = int(extent.cy);
}

// Takes the lock because a frame thread may be blending from a copy. It also serves as the undo
// for a MakeDateSurfaces that failed halfway.
void FreeDateSurfaces(Shared& s) {
  std::lock_guard<std::mutex> lock(s.lock);
  s.largeDate.reset();
  s.smallDate.reset();
  s.largeCopy.Reset();
  s.smallCopy.Reset();
  s.made = s.ready = false;
  s.dateWidth = s.dateHeight = 0;
  s.lastSecond = -1;
}

bool MakeDateSurfaces(Shared& s) {
  auto large = TextSurface::Make(true, false);
  // The new surfaces stay in locals until both copies are allocated too, so a failure never leaves
  // made set. ready is left for Start to set after the first drawing.
  auto small = large ? TextSurface::Make(false, true) : nullptr;
  if (!large || !small || !s.largeCopy.Allocate(size_t(kMaskPixels) * 4, 32, true) ||
      !s.smallCopy.Allocate(size_t(kMaskPixels) * 4, 32, true)) {
    FreeDateSurfaces(s);
    return false;
  }
  s.largeDate = std::move(large);
  s.smallDate = std::move(small);
  s.made = true;
  return true;
}

// Picks text that contrasts with the background: light below level 136, dark from there on. Level
// 100 gives luma 213, level 150 gives 32.
int LumaText(int level) {
  return level < 76 ? 181 : level < 106 ? 213 : level < 136 ? 230 : level < 166 ? 32 : level < 196 ? 64 : 98;
}

// The RGB counterpart of LumaText, for macropixels with a single text pixel. Keep the thresholds
// the same in both, or the edges and the inside of a character would switch shade at different
// levels.
uint32_t GreyRgb(int level) {
  const uint32_t g = level < 76 ? 192 : level < 106 ? 224 : level < 136 ? 240 : level < 166 ? 32 : level < 196 ? 64 : 96;
  return g | g << 8 | g << 16;
}

}  // namespace

std::string FormatDateText(const SYSTEMTIME& t, uint32_t dateShown, uint32_t timeHidden, uint32_t chineseDate,
                           uint32_t weekdayShown) {
  // The flags differ in sense: the time shows when timeHidden is 0, and only the exact value 1
  // selects the Chinese form.
  const bool date = dateShown != 0, time = timeHidden == 0;
  const bool chinese = chineseDate == 1, weekday = weekdayShown != 0;
  char d[64], c[64], h[32];
  std::snprintf(d, sizeof(d), "%04u-%02u-%02u", unsigned(t.wYear), unsigned(t.wMonth), unsigned(t.wDay));
  std::snprintf(c, sizeof(c), "%04u年%02u月%02u日", unsigned(t.wYear), unsigned(t.wMonth), unsigned(t.wDay));
  std::snprintf(h, sizeof(h), "%02u:%02u:%02u", unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond));
  const int wd = Weekday(t);
  std::string text;
  // Without the date the weekday is dropped too, and with the time also hidden the text is empty.
  if (!date) {
    if (time) text = h;
  } else if (!chinese) {
    text = d;
    if (weekday) text += std::string(" ") + kWeekdaysShort[wd];
    if (time) text += std::string(" ") + h;
  } else if (!weekday) {
    text = c;
    if (time) text += std::string(" ") + h;
  } else {
    // "%s %s " and "%s %s %s ": each part followed by a blank.
    text = std::string(c) + " " + kWeekdays[wd] + " ";
    if (time) text += std::string(h) + " ";
  }
  // Cut by characters, not bytes, so a multi-byte Chinese character is never split.
  return dvr::Utf8FirstChars(text, kMaxDateChars);
}

int LiveOverlays() { return S().liveOverlays; }
bool DateSurfacesMade() { return S().made; }
bool DateReady() { return S().ready; }

// The pointer leads into the shared buffer, not to a snapshot: RenderDate rewrites it and the last
// overlay's destructor releases it.
const uint32_t* SharedDateCopy(bool large) {
  Shared& s = S();
  const AlignedBuffer& b = large ? s.largeCopy : s.smallCopy;
  return reinterpret_cast<const uint32_t*>(b.data());
}

void SharedDateExtent(int* width, int* height) {
  *width = S().dateWidth;
  *height = S().dateHeight;
}

bool NoSignalPictureLoaded(int language, bool large) { return S().loaded[language][large ? 1 : 0]; }

ChannelOverlay::ChannelOverlay(int channel) : channel_(channel) {}

std::unique_ptr<ChannelOverlay> ChannelOverlay::Create(int channel) {
  if (AllocationFails()) return nullptr;
  std::unique_ptr<ChannelOverlay> o(new (std::nothrow) ChannelOverlay(channel));
  if (!o) return nullptr;
  // Counted only once the object exists, so a failed Create leaves nothing for a destructor to
  // balance.
  ++S().liveOverlays;
  return o;
}

ChannelOverlay::~ChannelOverlay() {
  Shared& s = S();
  // 1. The title surface's objects.
  title_surface_.reset();
  // 2. The last live overlay takes the shared surfaces and pictures along.
  if (s.liveOverlays == 1) {
    // This overlay is still in the count, which is lowered in step 4, so 1 means that no other is
    // left.
    FreeDateSurfaces(s);
    for (int l = 0; l < 3; ++l) {
      for (int k = 0; k < 2; ++k) {
        s.pictures[l][k].Reset();
        s.loaded[l][k] = false;
      }
    }
  }
  // 3. Shades, logo, no-signal picture.
  StopShades();
  StopLogo();
  no_signal_enabled_ = false;
  // 4. The count, never below 0.
  if (s.liveOverlays > 0) --s.liveOverlays;
}

// Null settings are ignored. When memory runs out the method returns before the show flags are
// stored, so the earlier ones stay in force.
void ChannelOverlay::Start(const dvr::OsdSettingsEx* settings) {
  if (!settings) return;
  Shared& s = S();
  const dvr::OsdSettings& r = settings->base;
  const uint32_t chinese = settings->chineseDate == 1 ? 1 : 0;
  const bool dateWanted = r.dateShown != 0 || settings->timeHidden == 0;
  // With title, date and time all off only the show flags are updated. Surfaces, text and
  // positions stay as they were for a later Start.
  if (r.titleShown == 0 && r.dateShown == 0 && settings->timeHidden != 0) {
    title_shown_ = 0;
    date_shown_ = r.dateShown;
    time_hidden_ = settings->timeHidden;
    logo_shown_ = r.logoShown;
    return;
  }
  // The first channel that wants a date or time makes the surfaces; later channels share them.
  if (!s.made && dateWanted) {
    if (!MakeDateSurfaces(s)) {
      MessageBox(nullptr, kDateMemoryText, "Pellux", MB_OK | MB_ICONERROR);
      return;
    }
    const SYSTEMTIME now = Now();
    // Drawn at once, so that ready never covers an empty copy. Storing the second spares
    // RefreshDateText a redraw of the same text.
    RenderDate(s, FormatDateText(now, r.dateShown, settings->timeHidden, chinese, settings->weekdayShown));
    s.lastSecond = SecondOf(now);
    s.ready = true;
  }
  if (r.titleShown != 0) {
    // The surface is kept across calls, so a restart only replaces the title and its position.
    if (!title_surface_) {
      title_surface_ = TextSurface::Make(true, true);
      if (!title_surface_) {
        MessageBox(nullptr, kOverlayMemoryText, "Pellux", MB_OK | MB_ICONERROR);
        return;
      }
      title_small_font_ = false;
    }
    // A bounded copy: a field without a terminator is read no further than
    // its 32 bytes, then cut to 31 bytes at a character boundary.
    title_ = dvr::Utf8Prefix(std::string(r.title, strnlen(r.title, sizeof(r.title))), kMaxTitleBytes);
    title_x_ = r.titleX, title_y_ = r.titleY;
  }
  // The position of a hidden item is left unchanged.
  if (dateWanted) date_x_ = r.dateX, date_y_ = r.dateY;
  if (r.logoShown != 0) logo_x_ = r.logoX, logo_y_ = r.logoY;
  logo_value1_ = r.logoValue1, logo_value2_ = r.logoValue2, logo_value3_ = r.logoValue3, logo_value4_ = r.logoValue4;
  title_shown_ = r.titleShown;
  logo_shown_ = r.logoShown;
  date_shown_ = r.dateShown;
  time_hidden_ = settings->timeHidden;
  weekday_shown_ = settings->weekdayShown;
  chinese_date_ = chinese;
  if (title_shown_ != 0) RenderTitle();
}

// Must run again after any change of title or font, because Blend relies on the pixels and the
// extent stored here.
void ChannelOverlay::RenderTitle() {
  if (!title_surface_) return;
  const SIZE size = title_surface_->Measure(title_);
  const int w = std::min(int(size.cx), 256), h = std::min(int(size.cy), 64);
  // Clears the measured text plus a margin. Blend may look one column past title_width_ when it
  // rounds up to a pair, and the margin keeps an older title from showing there.
  title_surface_->Clear(w + 10, h + 5);
  title_surface_->Draw(title_);
  title_width_ = std::min(w, kMaskWidth);
  title_height_ = std::min(h, kMaskHeight);
}

// Uses this channel's format flags, yet the result goes to the shared surfaces, so every channel
// shows the text of whichever one refreshed last.
void ChannelOverlay::RefreshDateText() {
  Shared& s = S();
  if (!s.made) return;
  const SYSTEMTIME now = Now();
  const std::string text = FormatDateText(now, date_shown_, time_hidden_, chinese_date_, weekday_shown_);
  const int64_t second = SecondOf(now);
  // Compares for equality, so a clock that is set back still causes a redraw.
  if (second == s.lastSecond) return;
  s.lastSecond = second;
  RenderDate(s, text);
}

const uint32_t* ChannelOverlay::titleBits() const { return title_surface_ ? title_surface_->bits() : nullptr; }

void ChannelOverlay::Apply(uint8_t* frame, int width, int height, bool drawText, bool drawShades, bool noSignal,
                           bool drawLogo) {
  Shared& s = S();
  // The layers go on in a fixed order of text, shades, logo and no-signal picture, each covering
  // those before it.
  if (drawText) {
    const bool dateWanted = DateWanted();
    if (dateWanted && s.ready && frame_counter_ % kRefreshEveryFrames == 0) {
      const DWORD now = GetTickCount();
      // After a wrap from 0xFFFFFF00 to 0x100 the difference is 512, so the refresh still comes
      // due.
      if (DWORD(now - s.lastRefreshTick) > kRefreshInterval) {  // unsigned: wrap-safe
        s.lastRefreshTick = now;
        RefreshDateText();
      }
    }
    ++frame_counter_;
    if (title_surface_) {
      const OverlayFont want = width < kMaskWidth ? OverlayFont::kSmall : OverlayFont::kLarge;
      // The font follows the frame width, and the title is redrawn only when that choice changes,
      // since its pixels and extent belong to the old font.
      if (want != title_surface_->selected()) {
        title_surface_->Select(want);
        title_small_font_ = want == OverlayFont::kSmall;
        RenderTitle();
      }
      if (title_shown_ != 0) BlendText(TextKind::kTitle, frame, width, height);
    }
    // A channel without a title surface still blends the date: the date
    // needs only the shared surfaces, its position and its history.
    if (dateWanted && s.ready) BlendText(TextKind::kDate, frame, width, height);
  }
  if (drawShades) {
    for (const Shade& sh : shades_) {
      if (!sh.enabled) continue;
      // Positions are given on a 352 x 288 grid and scaled to the frame. The left edge rounds down
      // to a macropixel and the width up: in a 176-wide frame x 11 becomes 4 and width 15 becomes
      // 8.
      const int x = (sh.x * width / 352) & ~1;
      const int y = sh.y * height / 288;
      const int w = (sh.width * width / 352 + 1) & ~1;
      const int h = sh.height * height / 288;
      const int x1 = std::min(x + w, width), y1 = std::min(y + h, height);
      for (int row = y; row < y1; ++row) {
        uint8_t* p = frame + (size_t(row) * width + x) * 2;
        for (int c = x; c < x1; c += 2, p += 4) p[0] = 79, p[1] = 166, p[2] = 79, p[3] = 104;
      }
    }
  }
  if (drawLogo && logo_enabled_ && logo_) {
    const int x = (logo_pos_x_ * width / 352) & ~1;
    const int y = logo_pos_y_ * height / 288;
    // Only the logo's position is scaled; its size stays in frame pixels and is clipped at the
    // right and bottom.
    const int cols = std::min(logo_width_, width - x), rows = std::min(logo_height_, height - y);
    for (int r = 0; r < rows && cols > 0; ++r) {
      // The source advances by the full logo width even when fewer columns are copied, or a
      // clipped logo would shear.
      std::memcpy(frame + (size_t(y + r) * width + x) * 2, logo_.data() + size_t(r) * logo_width_ * 2,
                  size_t(cols) * 2);
    }
  }
  if (noSignal && no_signal_enabled_) DrawNoSignal(frame, width, height);
}

void ChannelOverlay::BlendText(TextKind kind, uint8_t* frame, int width, int height) {
  if (kind == TextKind::kTitle) {
    if (!title_surface_) return;
    // Title and date each have their own history, because they lie over different parts of the
    // picture.
    Blend(title_surface_->bits(), title_width_, title_height_, title_x_, title_y_, title_history_, frame, width, height);
    return;
  }
  Shared& s = S();
  // Held through the whole blend, so a refresh on another channel cannot replace the copy midway.
  // ready is tested again below because Apply read it without the lock.
  std::lock_guard<std::mutex> lock(s.lock);
  const AlignedBuffer& copy = width >= kMaskWidth ? s.largeCopy : s.smallCopy;
  if (!s.ready || !copy) return;
  Blend(reinterpret_cast<const uint32_t*>(copy.data()), s.dateWidth, s.dateHeight, date_x_, date_y_, date_history_,
        frame, width, height);
}

void ChannelOverlay::Blend(const uint32_t* bits, int extentWidth, int extentHeight, int posX, int posY,
                           BrightnessHistory& history, uint8_t* frame, int width, int height) {
  int x0 = posX * width / 352;
  const int y0 = posY * height / 288;
  // With x0 on a macropixel, an even mask column is always the first pixel of a pair. Position 11
  // in a 176-wide frame scales to 5 and becomes 6.
  x0 = (x0 + 1) & ~1;  // even, rounded up
  const int cols = std::min(std::min(extentWidth, kMaskWidth), width - x0);
  const int rows = std::min(std::min(extentHeight, kMaskHeight), height - y0);
  if (cols < 1 || rows < 1) return;
  // The bitmap is stored bottom-up, so text row 0 is the last row in memory. Only an exact
  // kTextPixel counts as text.
  auto text = [bits](int r, int c) { return bits[size_t(kMaskHeight - 1 - r) * kMaskWidth + c] == kTextPixel; };
  auto luma = [&](int r, int c) { return int(frame[(size_t(y0 + r) * width + x0 + c) * 2]); };
  // Columns taken: pairs (c, c + 1) with c even and c < cols.
  const int taken = std::min(((cols + 1) & ~1), kMaskWidth);
  int level[kMaskWidth] = {};
  bool hasText[kMaskWidth] = {};
  for (int c = 0; c < taken; ++c) {
    int sum = 0, n = 0;
    for (int r = 0; r < rows; ++r) {
      // Only the luma under text pixels is averaged, so the level reflects what the character will
      // cover. Columns without text keep level 0.
      if (text(r, c)) sum += luma(r, c), ++n;
    }
    if (n > 0) level[c] = sum / n, hasText[c] = true;
  }
  // Runs of neighbouring text columns take their mean when they end.
  int runStart = -1;
  for (int c = 0; c < taken; ++c) {
    if (hasText[c]) {
      if (runStart < 0) runStart = c;
      continue;
    }
    if (runStart >= 0) {
      int sum = 0;
      for (int k = runStart; k < c; ++k) sum += level[k];
      // Neighbouring columns then share one shade: levels 100, 110 and 120 followed by a gap all
      // become 110.
      const int mean = sum / (c - runStart);
      for (int k = runStart; k < c; ++k) level[k] = mean;
      runStart = -1;
    }
  }
  // The history of this kind, over all 240 columns.
  for (int c = 0; c < kMaskWidth; ++c) {
    // A jump above kHistoryJump is adopted at once. Smaller changes are averaged over
    // kHistoryFrames frames before they move the reference, which stops text from flickering when
    // the level wavers around a threshold such as 136.
    const int d = std::abs(level[c] - history.reference[c]);
    if (d > kHistoryJump) {
      history.reference[c] = level[c];
      history.sum[c] = history.count[c] = 0;
    } else {
      history.sum[c] += level[c];
      if (++history.count[c] == kHistoryFrames) {
        history.reference[c] = history.sum[c] / history.count[c];
        history.sum[c] = history.count[c] = 0;
      }
    }
    // Painting uses the smoothed reference, not the level of this frame.
    level[c] = history.reference[c];
  }
  // Painting, a macropixel at a time.
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = frame + (size_t(y0 + r) * width + x0) * 2;
    for (int c = 0; c < taken; c += 2) {
      const bool t0 = text(r, c), t1 = text(r, c + 1);
      // Macropixels without text are left alone, which spares them the rounding of a trip through
      // RGB.
      if (!t0 && !t1) continue;
      uint8_t* m = row + c * 2;
      if (t0 && t1) {
        const uint8_t y = uint8_t(LumaText(level[c]));
        // Two text pixels need no conversion: neutral chroma of 128 makes them grey, and the pair
        // takes the level of its first column.
        m[0] = y, m[1] = 128, m[2] = y, m[3] = 128;
        continue;
      }
      uint8_t bgr[3];
      // The pixel without text is decoded and encoded again beside the grey one, as the two must
      // share one U and V.
      YuvToBgr(t0 ? m[2] : m[0], m[1], m[3], bgr);
      const uint32_t kept = uint32_t(bgr[0]) | uint32_t(bgr[1]) << 8 | uint32_t(bgr[2]) << 16;
      const uint32_t v = t0 ? Rgb32PairToYuy2(GreyRgb(level[c]), kept) : Rgb32PairToYuy2(kept, GreyRgb(level[c + 1]));
      std::memcpy(m, &v, 4);
    }
  }
}

int ChannelOverlay::LoadNoSignalPicture(int language, bool large) {
  Shared& s = S();
  const NoSignalPicture& p = kPictures[language][large ? 1 : 0];
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (!FindFileResource(p.resource, &data, &size)) return -1;
  AlignedBuffer& b = s.pictures[language][large ? 1 : 0];
  const size_t need = size_t(p.width) * p.height * 2;
  // A buffer left by an earlier load is reused. The small picture needs 112 * 49 * 2 = 10976
  // bytes, the large one 22400.
  if (!b && !b.Allocate(need, 32)) return -1;
  // A resource that is too short is padded with zeros; one that is too long is cut to the
  // picture's size.
  if (size < need) {
    std::memset(b.data(), 0, need);
    std::memcpy(b.data(), data, size);
  } else {
    std::memcpy(b.data(), data, need);
  }
  // Set only after the bytes are in place, since DrawNoSignal reads the picture on the strength of
  // this flag.
  s.loaded[language][large ? 1 : 0] = true;
  return 0;
}

void ChannelOverlay::DrawNoSignal(uint8_t* frame, int width, int height) {
  Shared& s = S();
  const bool large = width >= 288;
  const NoSignalPicture& p = kPictures[no_signal_language_][large ? 1 : 0];
  // x rounded down to even (a macropixel boundary), both sides clipped.
  const int x = ((width - p.width) / 2) & ~1;
  // Two fifths of the free height go above the picture: a 288-row frame puts the large one at (288
  // - 70) * 4 / 10 = 87.
  const int y = (height - p.height) * 4 / 10;
  // A frame narrower than the picture shows its middle: width 100 with the 112-wide picture gives
  // x -6 and columns 6 to 105.
  const int c0 = std::max(0, -x), c1 = std::min(p.width, width - x);
  const int r0 = std::max(0, -y), r1 = std::min(p.height, height - y);
  if (c1 <= c0 || r1 <= r0) return;
  const bool loaded = s.loaded[no_signal_language_][large ? 1 : 0];
  const uint8_t* picture = s.pictures[no_signal_language_][large ? 1 : 0].data();
  for (int r = r0; r < r1; ++r) {
    uint8_t* out = frame + (size_t(y + r) * width + x + c0) * 2;
    if (loaded && picture) {
      std::memcpy(out, picture + (size_t(r) * p.width + c0) * 2, size_t(c1 - c0) * 2);
    } else {
      // Without a loaded picture a block of 255 bytes marks its place.
      std::memset(out, 255, size_t(c1 - c0) * 2);
    }
  }
}

void ChannelOverlay::SetShade(int slot, int x, int y, int width, int height) {
  shades_[slot] = Shade{true, x, y, width, height};
  // Counts the calls, not the slots in use; setting the same slot twice adds 2.
  ++shade_sets_;
}

void ChannelOverlay::StopShades() {
  for (Shade& s : shades_) s = Shade{};
  shade_sets_ = 0;
}

bool ChannelOverlay::SetLogo(int x, int y, int width, int height, const uint8_t* image) {
  // The old logo goes first, so a failed allocation leaves the channel with no logo. An empty size
  // succeeds without a buffer, and Apply then draws nothing.
  StopLogo();
  const size_t bytes = size_t(width) * height * 2;
  if (bytes > 0) {
    if (!logo_.Allocate(bytes, 32)) return false;
    std::memcpy(logo_.data(), image, bytes);
  }
  logo_pos_x_ = x, logo_pos_y_ = y, logo_width_ = width, logo_height_ = height;
  logo_enabled_ = true;
  return true;
}

void ChannelOverlay::StopLogo() {
  logo_enabled_ = false;
  logo_.Reset();
}

int ChannelOverlay::SetNoSignal(int language) {
  // Once enabled, a further call changes nothing, not even the language; StopNoSignal must come
  // first.
  if (no_signal_enabled_) return 0;
  no_signal_enabled_ = true;
  // Any value other than 0 or 2 selects entry 1, which keeps the index inside the picture tables.
  no_signal_language_ = language == 0 || language == 2 ? language : 1;
  Shared& s = S();
  if (s.loaded[no_signal_language_][0] && s.loaded[no_signal_language_][1]) return 0;
  LoadNoSignalPicture(no_signal_language_, false);  // a failed small load leaves it unloaded
  // The result reports the large picture only. The display stays enabled on failure, and
  // DrawNoSignal falls back to its plain block.
  return LoadNoSignalPicture(no_signal_language_, true);
}

// The loaded pictures are shared, so they stay in memory for other channels until the last overlay
// is destroyed.
void ChannelOverlay::StopNoSignal() {
  no_signal_enabled_ = false;
  no_signal_language_ = 0;
}

}  // namespace pellux
