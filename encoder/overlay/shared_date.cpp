// The process-wide date overlay. Channel 0's encoder thread redraws it; every
// encoder thread blends from the saved copies under the date lock, so a
// redraw never tears the digits another channel is copying.

#include "shared_date.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/clock.h"
#include "text_surface.h"

namespace dvr::encoril::shared_date {
namespace {

// Pictures up to this width take the small copy when the large font is used.
constexpr int kSubPictureMaxWidth = 600;

struct State {
  // Serialises making, refreshing and freeing the surfaces.
  std::mutex setup;
  // The date lock: the copies, the extent and the ready flag.
  std::mutex lock;
  std::unique_ptr<TextSurface> main;
  std::unique_ptr<TextSurface> small;
  uint32_t mainCopy[kTextBitmapPixels] = {};
  uint32_t smallCopy[kTextBitmapPixels] = {};
  int textWidth = 0;
  int textHeight = 0;
  int64_t lastSecond = -1;
  bool made = false;
  bool ready = false;
  bool largeFont = false;
};

State& S() {
  static State* s = new State;  // encoder threads may still run at process exit
  return *s;
}

int64_t SecondOf(const SYSTEMTIME& t) {
  return ((((int64_t(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 + t.wMinute) * 60 + t.wSecond;
}

void FormatTime(const SYSTEMTIME& t, char* out, size_t size) {
  std::snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(t.wYear), unsigned(t.wMonth),
                unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute), unsigned(t.wSecond));
}

// Draws `text` into the surfaces and saves the copies; setup held. The
// small bitmap is only read while the large font is in use.
void DrawAndSave(State& s, const char* text, bool drawSmall) {
  if (drawSmall) s.small->Draw(text);
  s.main->Draw(text);
  const SIZE extent = s.main->Measure(text);
  std::lock_guard<std::mutex> lock(s.lock);
  std::memcpy(s.smallCopy, s.small->bits(), sizeof(s.smallCopy));
  std::memcpy(s.mainCopy, s.main->bits(), sizeof(s.mainCopy));
  s.textWidth = extent.cx;
  s.textHeight = extent.cy;
}

}  // namespace

void FormatLocalTime(char* out, size_t size) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  FormatTime(t, out, size);
}

bool Make(int width, int height) {
  State& s = S();
  std::lock_guard<std::mutex> setup(s.setup);
  if (s.made) return true;
  auto main = TextSurface::Make(FontForPicture(width, height));
  auto small = main ? TextSurface::Make(SmallFont()) : nullptr;
  if (!main || !small) return false;
  s.main = std::move(main);
  s.small = std::move(small);
  s.largeFont = UsesLargeFont(width, height);
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[64];
  FormatTime(now, text, sizeof(text));
  DrawAndSave(s, text, true);
  s.lastSecond = SecondOf(now);
  s.made = true;
  std::lock_guard<std::mutex> lock(s.lock);
  s.ready = true;
  return true;
}

bool Made() {
  std::lock_guard<std::mutex> setup(S().setup);
  return S().made;
}

bool Ready() {
  std::lock_guard<std::mutex> lock(S().lock);
  return S().ready;
}

void Refresh() {
  State& s = S();
  std::lock_guard<std::mutex> setup(s.setup);
  if (!s.made) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  const int64_t second = SecondOf(now);
  if (second == s.lastSecond) return;
  s.lastSecond = second;
  char text[64];
  FormatTime(now, text, sizeof(text));
  DrawAndSave(s, text, s.largeFont);
}

void Free() {
  State& s = S();
  std::lock_guard<std::mutex> setup(s.setup);
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.ready = false;
    s.textWidth = 0;
    s.textHeight = 0;
  }
  s.main.reset();
  s.small.reset();
  s.made = false;
  s.largeFont = false;
  s.lastSecond = -1;
}

void WithCopy(int pictureWidth, const std::function<void(const uint32_t*, int, int)>& use) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.ready) return;
  const uint32_t* bits = s.largeFont && pictureWidth <= kSubPictureMaxWidth ? s.smallCopy : s.mainCopy;
  use(bits, s.textWidth, s.textHeight);
}

}  // namespace dvr::encoril::shared_date
