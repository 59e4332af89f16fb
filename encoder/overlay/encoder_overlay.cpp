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

namespace dvr::encoril {
namespace {

const char kDateOutOfMemory[] = "内存不足,无法使用Date OSD功能!";
const char kOverlayOutOfMemory[] = "内存不足,无法使用OSD功能!";

// Channels wider than this get a second title bitmap for their sub picture.
constexpr int kWidePictureWidth = 600;
constexpr size_t kTitleMaxBytes = 31;

enum Table { kTitleTable, kDateTable, kSubTitleTable, kSubDateTable, kTableCount };

}  // namespace

struct EncoderOverlay::Channel {
  // Guards everything below but the tables: SetOsd runs on the host's thread
  // while the encoder thread draws.
  mutable std::mutex lock;
  bool ready = false;
  std::unique_ptr<TextSurface> title;
  std::unique_ptr<TextSurface> subTitle;  // pictures wider than 600 only
  bool titleOn = false;
  bool dateOn = false;
  bool logoOn = false;
  char titleText[kTitleMaxBytes + 1] = {};
  int titleX = 0, titleY = 0;
  int dateX = 0, dateY = 0;
  int logoX = 0, logoY = 0;
  // Logo values are kept for the record; no logo is drawn.
  uint16_t logoValue1 = 0, logoValue2 = 0;
  uint32_t logoValue3 = 0, logoValue4 = 0;
  int titleWidth = 0;
  int titleHeight = 0;
  // Touched only by the encoder thread.
  ColumnTable tables[kTableCount];

  void DrawTitle(uint8_t* yuy2, int width, int height, ColumnTable& table);
  void DrawDate(uint8_t* yuy2, int width, int height, ColumnTable& table);
  void RenderTitle();
};

EncoderOverlay::EncoderOverlay() : channel_(std::make_unique<Channel>()) {}

EncoderOverlay::~EncoderOverlay() { FreeChannelObjects(); }

int EncoderOverlay::SetOsd(const OsdSettings& settings, int width, int height) {
  Channel& ch = *channel_;
  std::lock_guard<std::mutex> lock(ch.lock);
  if (settings.dateShown == 0 && settings.titleShown == 0 && settings.logoShown == 0) {
    ch.titleOn = ch.dateOn = ch.logoOn = false;
    return 1;
  }
  if (!shared_date::Made() && !shared_date::Make(width, height)) {
    MessageBox(nullptr, kDateOutOfMemory, nullptr, MB_OK);
    return 0;
  }
  if (!ch.title) {
    // Fonts and bitmaps are chosen once; a later size change keeps them.
    auto title = TextSurface::Make(FontForPicture(width, height));
    std::unique_ptr<TextSurface> subTitle;
    if (title && width > kWidePictureWidth) subTitle = TextSurface::Make(SmallFont());
    if (!title || (width > kWidePictureWidth && !subTitle)) {
      MessageBox(nullptr, kOverlayOutOfMemory, nullptr, MB_OK);
      return 0;
    }
    ch.title = std::move(title);
    ch.subTitle = std::move(subTitle);
    ch.ready = true;
  }
  if (settings.titleShown != 0) {
    // The field need not hold its terminating zero.
    const std::string text(settings.title, strnlen(settings.title, sizeof(settings.title)));
    CopyTextField(ch.titleText, sizeof(ch.titleText), Utf8Prefix(text, kTitleMaxBytes).c_str());
    ch.titleX = settings.titleX;
    ch.titleY = settings.titleY;
  }
  if (settings.dateShown != 0) {
    ch.dateX = settings.dateX;
    ch.dateY = settings.dateY;
  }
  if (settings.logoShown != 0) {
    ch.logoX = settings.logoX;
    ch.logoY = settings.logoY;
  }
  ch.logoValue1 = settings.logoValue1;
  ch.logoValue2 = settings.logoValue2;
  ch.logoValue3 = settings.logoValue3;
  ch.logoValue4 = settings.logoValue4;
  ch.titleOn = settings.titleShown != 0;
  ch.dateOn = settings.dateShown != 0;
  ch.logoOn = settings.logoShown != 0;
  if (ch.titleOn) ch.RenderTitle();
  return 1;
}

void EncoderOverlay::Channel::RenderTitle() {
  title->Draw(titleText);
  const SIZE extent = title->Measure(titleText);
  titleWidth = std::min<int>(extent.cx, kTextBitmapWidth);
  titleHeight = std::min<int>(extent.cy, kTextBitmapHeight);
  if (subTitle) subTitle->Draw(titleText);
}

void EncoderOverlay::Channel::DrawTitle(uint8_t* yuy2, int width, int height, ColumnTable& table) {
  std::lock_guard<std::mutex> guard(lock);
  if (!ready || !titleOn) return;
  // A sub picture of a wide channel takes the small-font title.
  const TextSurface& source = width <= kWidePictureWidth && subTitle ? *subTitle : *title;
  const TextArea area = PlaceText(titleX, titleY, titleWidth, titleHeight, width, height);
  BlendText(source.bits(), area, yuy2, width, height, table);
}

void EncoderOverlay::Channel::DrawDate(uint8_t* yuy2, int width, int height, ColumnTable& table) {
  int x, y;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (!ready || !dateOn) return;
    x = dateX;
    y = dateY;
  }
  shared_date::WithCopy(width, [&](const uint32_t* bits, int textWidth, int textHeight) {
    BlendText(bits, PlaceText(x, y, textWidth, textHeight, width, height), yuy2, width, height, table);
  });
}

void EncoderOverlay::DrawMain(uint8_t* yuy2, int width, int height) {
  if (!yuy2 || width <= 0 || height <= 0) return;
  channel_->DrawTitle(yuy2, width, height, channel_->tables[kTitleTable]);
  channel_->DrawDate(yuy2, width, height, channel_->tables[kDateTable]);
}

void EncoderOverlay::DrawSub(uint8_t* yuy2, int width, int height) {
  if (!yuy2 || width <= 0 || height <= 0) return;
  channel_->DrawTitle(yuy2, width, height, channel_->tables[kSubTitleTable]);
  channel_->DrawDate(yuy2, width, height, channel_->tables[kSubDateTable]);
}

void EncoderOverlay::MarkDateBlocks(uint16_t* map, size_t entries, int width, int height) const {
  if (!map || width <= 0 || height <= 0) return;
  int x, y;
  {
    std::lock_guard<std::mutex> guard(channel_->lock);
    if (!channel_->ready || !channel_->dateOn) return;
    x = channel_->dateX;
    y = channel_->dateY;
  }
  shared_date::WithCopy(width, [&](const uint32_t*, int textWidth, int textHeight) {
    const TextArea area = PlaceText(x, y, textWidth, textHeight, width, height);
    if (area.empty()) return;
    // The map has entries for whole blocks only: rows of width / 8.
    const int columns = width / 8, rows = height / 8;
    const size_t stride = size_t(columns);
    const int lastRow = std::min(rows, (area.y + area.height + 7) / 8);
    const int lastColumn = std::min(columns, (area.x + area.width + 7) / 8);
    for (int row = area.y / 8; row < lastRow; ++row) {
      for (int column = area.x / 8; column < lastColumn; ++column) {
        const size_t at = size_t(row) * stride + size_t(column);
        if (at < entries) map[at] = kOverlayBlockMark;
      }
    }
  });
}

void EncoderOverlay::FreeChannelObjects() {
  std::lock_guard<std::mutex> guard(channel_->lock);
  channel_->ready = false;
  channel_->title.reset();
  channel_->subTitle.reset();
}

bool EncoderOverlay::ready() const {
  std::lock_guard<std::mutex> guard(channel_->lock);
  return channel_->ready;
}

bool EncoderOverlay::titleOn() const {
  std::lock_guard<std::mutex> guard(channel_->lock);
  return channel_->titleOn;
}

bool EncoderOverlay::dateOn() const {
  std::lock_guard<std::mutex> guard(channel_->lock);
  return channel_->dateOn;
}

void EncoderOverlay::RefreshSharedDate() { shared_date::Refresh(); }
bool EncoderOverlay::SharedDateReady() { return shared_date::Ready(); }
void EncoderOverlay::FreeSharedDate() { shared_date::Free(); }

}  // namespace dvr::encoril
