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

namespace encoril::shared_date {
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
  uint32_t main_copy[kTextBitmapPixels] = {};
  uint32_t small_copy[kTextBitmapPixels] = {};
  int text_width = 0;
  int text_height = 0;
  int64_t last_second = -1;
  bool made = false;
  bool ready = false;
  bool large_font = false;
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
void DrawAndSave(State& s, const char* text, bool draw_small) {
  if (draw_small) s.small->Draw(text);
  s.main->Draw(text);
  const SIZE extent = s.main->Measure(text);
  std::lock_guard<std::mutex> lock(s.lock);
  std::memcpy(s.small_copy, s.small->bits(), sizeof(s.small_copy));
  std::memcpy(s.main_copy, s.main->bits(), sizeof(s.main_copy));
  s.text_width = extent.cx;
  s.text_height = extent.cy;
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
  s.large_font = UsesLargeFont(width, height);
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[64];
  FormatTime(now, text, sizeof(text));
  DrawAndSave(s, text, true);
  s.last_second = SecondOf(now);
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
  if (second == s.last_second) return;
  s.last_second = second;
  char text[64];
  FormatTime(now, text, sizeof(text));
  DrawAndSave(s, text, s.large_font);
}

void Free() {
  State& s = S();
  std::lock_guard<std::mutex> setup(s.setup);
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.ready = false;
    s.text_width = 0;
    s.text_height = 0;
  }
  s.main.reset();
  s.small.reset();
  s.made = false;
  s.large_font = false;
  s.last_second = -1;
}

void WithCopy(int picture_width, const std::function<void(const uint32_t*, int, int)>& use) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.lock);
  if (!s.ready) return;
  const uint32_t* bits = s.large_font && picture_width <= kSubPictureMaxWidth ? s.small_copy : s.main_copy;
  use(bits, s.text_width, s.text_height);
}

}  // namespace encoril::shared_date
