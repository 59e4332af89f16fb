// A channel's encoder overlay: its title bitmaps, switches, positions and
// brightness tables, and the per-frame drawing of title and date.

#include "encoder_overlay.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "overlay_blend.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "shared_date.h"
#include "text_surface.h"

namespace encoril {
namespace {

const char kDateOutOfMemory[] = "内存不足,无法使用Date OSD功能!";
const char kOverlayOutOfMemory[] = "内存不足,无法使用OSD功能!";

// Channels wider than this get a second title bitmap for their sub picture.
constexpr int kWidePictureWidth = 600;
// Counted in bytes, leaving one of the 32 in title_text for the terminating zero.
constexpr size_t kTitleMaxBytes = 31;

enum Table { kTitleTable, kDateTable, kSubTitleTable, kSubDateTable, kTableCount };

}  // namespace

struct EncoderOverlay::Channel {
  // Guards everything below but the tables: SetOsd runs on the host's thread
  // while the encoder thread draws.
  mutable std::mutex lock;
  // Set and cleared together with title under the lock, so while it is true title is not null.
  // DrawTitle relies on this.
  bool ready = false;
  std::unique_ptr<TextSurface> title;
  std::unique_ptr<TextSurface> sub_title;  // pictures wider than 600 only
  bool title_on = false;
  bool date_on = false;
  bool logo_on = false;
  char title_text[kTitleMaxBytes + 1] = {};
  int title_x = 0, title_y = 0;
  int date_x = 0, date_y = 0;
  int logo_x = 0, logo_y = 0;
  // Logo values are kept for the record; no logo is drawn.
  uint16_t logo_value1 = 0, logo_value2 = 0;
  uint32_t logo_value3 = 0, logo_value4 = 0;
  int title_width = 0;
  int title_height = 0;
  // Touched only by the encoder thread.
  ColumnTable tables[kTableCount];

  void DrawTitle(uint8_t* yuy2, int width, int height, ColumnTable& table);
  void DrawDate(uint8_t* yuy2, int width, int height, ColumnTable& table);
  void RenderTitle();
};

EncoderOverlay::EncoderOverlay() : channel_(std::make_unique<Channel>()) {}

EncoderOverlay::~EncoderOverlay() { FreeChannelObjects(); }

// Returns 1 on success and 0 when memory runs out. All steps that can fail come before the first
// change to the settings, so a failure leaves the old ones in force. The lock is held throughout,
// so a drawing thread never sees half of an update.
int EncoderOverlay::SetOsd(const dvr::OsdSettings& settings, int width, int height) {
  Channel& ch = *channel_;
  std::lock_guard<std::mutex> lock(ch.lock);
  // Turning everything off creates nothing and frees nothing; text, positions and bitmaps stay for
  // the next call.
  if (settings.dateShown == 0 && settings.titleShown == 0 && settings.logoShown == 0) {
    ch.title_on = ch.date_on = ch.logo_on = false;
    return 1;
  }
  // The date is shared by the channels and is made here even if only a title or logo is wanted.
  if (!shared_date::Made() && !shared_date::Make(width, height)) {
    MessageBox(nullptr, kDateOutOfMemory, nullptr, MB_OK);
    return 0;
  }
  if (!ch.title) {
    // Fonts and bitmaps are chosen once; a later size change keeps them.
    auto title = TextSurface::Make(FontForPicture(width, height));
    std::unique_ptr<TextSurface> sub_title;
    if (title && width > kWidePictureWidth) sub_title = TextSurface::Make(SmallFont());
    // Both bitmaps are built in locals and handed over only when complete. After a failure
    // ch.title is still null, so the next call tries again.
    if (!title || (width > kWidePictureWidth && !sub_title)) {
      MessageBox(nullptr, kOverlayOutOfMemory, nullptr, MB_OK);
      return 0;
    }
    ch.title = std::move(title);
    ch.sub_title = std::move(sub_title);
    ch.ready = true;
  }
  if (settings.titleShown != 0) {
    // The field need not hold its terminating zero.
    const std::string text(settings.title, strnlen(settings.title, sizeof(settings.title)));
    dvr::CopyTextField(ch.title_text, sizeof(ch.title_text), dvr::Utf8Prefix(text, kTitleMaxBytes).c_str());
    ch.title_x = settings.titleX;
    ch.title_y = settings.titleY;
  }
  if (settings.dateShown != 0) {
    ch.date_x = settings.dateX;
    ch.date_y = settings.dateY;
  }
  if (settings.logoShown != 0) {
    ch.logo_x = settings.logoX;
    ch.logo_y = settings.logoY;
  }
  ch.logo_value1 = settings.logoValue1;
  ch.logo_value2 = settings.logoValue2;
  ch.logo_value3 = settings.logoValue3;
  ch.logo_value4 = settings.logoValue4;
  ch.title_on = settings.titleShown != 0;
  ch.date_on = settings.dateShown != 0;
  ch.logo_on = settings.logoShown != 0;
  if (ch.title_on) ch.RenderTitle();
  return 1;
}

// The caller must hold the lock, which is not recursive and so cannot be taken again here, and
// title must exist.
void EncoderOverlay::Channel::RenderTitle() {
  title->Draw(title_text);
  const SIZE extent = title->Measure(title_text);
  // Text wider or taller than the bitmap is cut, so BlendText is not sent past its edge.
  title_width = std::min<int>(extent.cx, kTextBitmapWidth);
  title_height = std::min<int>(extent.cy, kTextBitmapHeight);
  if (sub_title) sub_title->Draw(title_text);
}

// Keeps the lock during the blend, because SetOsd may redraw the bitmap and FreeChannelObjects may
// delete it.
void EncoderOverlay::Channel::DrawTitle(uint8_t* yuy2, int width, int height, ColumnTable& table) {
  std::lock_guard<std::mutex> guard(lock);
  if (!ready || !title_on) return;
  // A sub picture of a wide channel takes the small-font title.
  const TextSurface& source = width <= kWidePictureWidth && sub_title ? *sub_title : *title;
  const TextArea area = PlaceText(title_x, title_y, title_width, title_height, width, height);
  BlendText(source.bits(), area, yuy2, width, height, table);
}

// Only the position is channel state, so the lock is dropped before the blend. A date switched off
// in between can still appear on this one picture.
void EncoderOverlay::Channel::DrawDate(uint8_t* yuy2, int width, int height, ColumnTable& table) {
  int x, y;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!ready || !date_on) return;
    x = date_x;
    y = date_y;
  }
  shared_date::WithCopy(width, [&](const uint32_t* bits, int text_width, int text_height) {
    BlendText(bits, PlaceText(x, y, text_width, text_height, width, height), yuy2, width, height, table);
  });
}

// Call from the encoder thread only, as the tables have no lock. The date goes on after the title
// and so lies on top where they overlap.
void EncoderOverlay::DrawMain(uint8_t* yuy2, int width, int height) {
  if (!yuy2 || width <= 0 || height <= 0) return;
  channel_->DrawTitle(yuy2, width, height, channel_->tables[kTitleTable]);
  channel_->DrawDate(yuy2, width, height, channel_->tables[kDateTable]);
}

// Uses its own pair of tables, so main and sub pictures can be drawn in turn without sharing any.
void EncoderOverlay::DrawSub(uint8_t* yuy2, int width, int height) {
  if (!yuy2 || width <= 0 || height <= 0) return;
  channel_->DrawTitle(yuy2, width, height, channel_->tables[kSubTitleTable]);
  channel_->DrawDate(yuy2, width, height, channel_->tables[kSubDateTable]);
}

// Places the date just as DrawDate does, so width and height must be those of the picture drawn.
// Title blocks are not marked.
void EncoderOverlay::MarkDateBlocks(uint16_t* map, size_t entries, int width, int height) const {
  if (!map || width <= 0 || height <= 0) return;
  int x, y;
  {
    std::lock_guard<std::mutex> guard(channel_->lock);
    if (!channel_->ready || !channel_->date_on) return;
    x = channel_->date_x;
    y = channel_->date_y;
  }
  shared_date::WithCopy(width, [&](const uint32_t*, int text_width, int text_height) {
    const TextArea area = PlaceText(x, y, text_width, text_height, width, height);
    if (area.empty()) return;
    // The map has entries for whole blocks only: rows of width / 8.
    const int columns = width / 8, rows = height / 8;
    const size_t stride = size_t(columns);
    // Rounds up to take in partly covered blocks: y = 20 and height 16 give rows 2 to 4, since (20
    // + 16 + 7) / 8 = 5 is the end. The limit drops a partial block at the picture's edge.
    const int last_row = std::min(rows, (area.y + area.height + 7) / 8);
    const int last_column = std::min(columns, (area.x + area.width + 7) / 8);
    for (int row = area.y / 8; row < last_row; ++row) {
      for (int column = area.x / 8; column < last_column; ++column) {
        const size_t at = size_t(row) * stride + size_t(column);
        if (at < entries) map[at] = kOverlayBlockMark;
      }
    }
  });
}

// Leaves the switches as they are; with ready false the drawing calls return early until SetOsd
// builds the bitmaps again. The shared date is not touched, since other channels may use it.
void EncoderOverlay::FreeChannelObjects() {
  std::lock_guard<std::mutex> guard(channel_->lock);
  channel_->ready = false;
  channel_->title.reset();
  channel_->sub_title.reset();
}

bool EncoderOverlay::ready() const {
  std::lock_guard<std::mutex> guard(channel_->lock);
  return channel_->ready;
}

bool EncoderOverlay::title_on() const {
  std::lock_guard<std::mutex> guard(channel_->lock);
  return channel_->title_on;
}

bool EncoderOverlay::date_on() const {
  std::lock_guard<std::mutex> guard(channel_->lock);
  return channel_->date_on;
}

void EncoderOverlay::RefreshSharedDate() { shared_date::Refresh(); }
bool EncoderOverlay::SharedDateReady() { return shared_date::Ready(); }
void EncoderOverlay::FreeSharedDate() { shared_date::Free(); }

}  // namespace encoril
