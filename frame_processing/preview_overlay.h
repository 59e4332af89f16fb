// The preview overlay of one channel: title and date texts
// blended from red-on-black 240 x 24 masks with brightness-adaptive greys,
// privacy shades, a logo and the no-signal picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Pellux.h"
#include "aligned_buffer.h"

namespace pellux {

constexpr int kShadeSlots = 100;
constexpr int kMaskWidth = 240;
constexpr int kMaskHeight = 24;
constexpr int kHistoryFrames = 20;
constexpr int kHistoryJump = 60;

class TextSurface;

// One brightness history: per column a reference level, a running sum and
// a sample count.
struct BrightnessHistory {
  int32_t reference[kMaskWidth] = {};
  int32_t sum[kMaskWidth] = {};
  int32_t count[kMaskWidth] = {};
};

struct Shade {
  bool enabled = false;
  int x = 0, y = 0, width = 0, height = 0;
};

enum class TextKind { kTitle, kDate };

class ChannelOverlay {
 public:
  // A new overlay (the live-overlay count + 1); null when out of memory.
  static std::unique_ptr<ChannelOverlay> Create(int channel);
  ~ChannelOverlay();
  ChannelOverlay(const ChannelOverlay&) = delete;
  ChannelOverlay& operator=(const ChannelOverlay&) = delete;

  // Applies a settings record; null leaves the overlay empty.
  void Start(const dvr::OsdSettingsEx* settings);
  // The per-frame steps: texts, shades, logo, no-signal picture.
  void Apply(uint8_t* frame, int width, int height, bool drawText, bool drawShades, bool noSignal, bool drawLogo);

  void SetShade(int slot, int x, int y, int width, int height);
  void StopShades();
  bool SetLogo(int x, int y, int width, int height, const uint8_t* image);
  void StopLogo();
  int SetNoSignal(int language);
  void StopNoSignal();

  // For tests.
  int channel() const { return channel_; }
  int shadeSets() const { return shade_sets_; }
  bool hasTitleSurface() const { return title_surface_ != nullptr; }
  bool titleUsesSmallFont() const { return title_small_font_; }
  const std::string& title() const { return title_; }
  int titleExtentWidth() const { return title_width_; }
  int titleExtentHeight() const { return title_height_; }
  bool noSignalEnabled() const { return no_signal_enabled_; }
  int noSignalLanguage() const { return no_signal_language_; }
  bool DateWanted() const { return date_shown_ != 0 || time_hidden_ == 0; }
  // The title mask pixels (240 x 24 words, bottom-up), null without surface.
  const uint32_t* titleBits() const;
  const BrightnessHistory& history(TextKind kind) const { return kind == TextKind::kTitle ? title_history_ : date_history_; }

  // Blends one text kind into the frame (the date under the date lock).
  void BlendText(TextKind kind, uint8_t* frame, int width, int height);

 private:
  explicit ChannelOverlay(int channel);
  void RenderTitle();
  void RefreshDateText();
  void Blend(const uint32_t* bits, int extentWidth, int extentHeight, int posX, int posY, BrightnessHistory& history,
             uint8_t* frame, int width, int height);
  void DrawNoSignal(uint8_t* frame, int width, int height);
  int LoadNoSignalPicture(int language, bool large);

  int channel_;
  uint32_t frame_counter_ = 0;
  // The settings.
  uint32_t date_shown_ = 0, title_shown_ = 0, logo_shown_ = 0;
  uint32_t time_hidden_ = 1, weekday_shown_ = 0, chinese_date_ = 0;
  int date_x_ = 0, date_y_ = 0, title_x_ = 0, title_y_ = 0, logo_x_ = 0, logo_y_ = 0;
  uint16_t logo_value1_ = 0, logo_value2_ = 0;
  uint32_t logo_value3_ = 0, logo_value4_ = 0;
  std::string title_;
  // The title surface and its extent.
  std::unique_ptr<TextSurface> title_surface_;
  bool title_small_font_ = false;
  int title_width_ = 0, title_height_ = 0;
  // Shades, logo, no-signal picture.
  Shade shades_[kShadeSlots];
  int shade_sets_ = 0;
  bool logo_enabled_ = false;
  int logo_pos_x_ = 0, logo_pos_y_ = 0, logo_width_ = 0, logo_height_ = 0;
  AlignedBuffer logo_;
  bool no_signal_enabled_ = false;
  int no_signal_language_ = 0;
  BrightnessHistory title_history_, date_history_;
};

// Process-wide state, for tests.
int LiveOverlays();
bool DateSurfacesMade();
bool DateReady();
// The shared date copies (240 x 24 words, bottom-up; null when not made)
// and the date extent.
const uint32_t* SharedDateCopy(bool large);
void SharedDateExtent(int* width, int* height);
bool NoSignalPictureLoaded(int language, bool large);
// The date text the format of these settings gives for a local time.
std::string FormatDateText(const SYSTEMTIME& t, uint32_t dateShown, uint32_t timeHidden, uint32_t chineseDate,
                           uint32_t weekdayShown);

}  // namespace pellux
