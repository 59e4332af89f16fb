// The overlay settings record (OsdSettings): where the date and the camera
// title are drawn, in a 352 x 288 frame that each reader scales to its own
// picture. The Recorder API builds it; the capture library's preview (drawn
// by the frame processing library) and the encoder read its first 68 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/text.h"

namespace dvr {

#pragma pack(push, 1)
struct OsdSettings {
  uint32_t dateShown;   // 0
  uint16_t dateX;       // 4
  uint16_t dateY;       // 6
  uint32_t titleShown;  // 8
  uint16_t titleX;      // 12
  uint16_t titleY;      // 14
  char title[32];       // 16: NUL-terminated, at most 31 bytes
  uint32_t logoShown;   // 48
  uint16_t logoX;       // 52
  uint16_t logoY;       // 54
  uint16_t logoValue1;  // 56
  uint16_t logoValue2;  // 58
  uint32_t logoValue3;  // 60
  uint32_t logoValue4;  // 64
};
#pragma pack(pop)

static_assert(sizeof(OsdSettings) == 68);
static_assert(offsetof(OsdSettings, dateShown) == 0);
static_assert(offsetof(OsdSettings, dateX) == 4);
static_assert(offsetof(OsdSettings, dateY) == 6);
static_assert(offsetof(OsdSettings, titleShown) == 8);
static_assert(offsetof(OsdSettings, titleX) == 12);
static_assert(offsetof(OsdSettings, titleY) == 14);
static_assert(offsetof(OsdSettings, title) == 16);
static_assert(offsetof(OsdSettings, logoShown) == 48);
static_assert(offsetof(OsdSettings, logoX) == 52);
static_assert(offsetof(OsdSettings, logoY) == 54);
static_assert(offsetof(OsdSettings, logoValue1) == 56);
static_assert(offsetof(OsdSettings, logoValue3) == 60);
static_assert(offsetof(OsdSettings, logoValue4) == 64);

constexpr size_t kOsdSettingsSize = sizeof(OsdSettings);
constexpr size_t kOsdTitleMaxBytes = 31;
constexpr size_t kCameraNameMaxChars = 63;

// The values of a channel's ENCODER%d section that the record is built from,
// with the defaults of the settings file.
struct OsdSource {
  int showDate = 0;
  int dateX = 80;
  int dateY = 10;
  int showCamera = 0;
  int cameraX = 8;
  int cameraY = 10;
  std::string cameraName;  // read only when showCamera is non-zero
};

// Builds the record for ZR_SetOSD(channel, enable, append, text). `source` is
// read only when enable is non-zero; a null text counts as empty. The title
// is cut to 31 bytes at a character boundary. The logo part stays zero.
inline OsdSettings BuildOsdSettings(const OsdSource& source, int enable, int append, const char* text) {
  OsdSettings r;
  std::memset(&r, 0, sizeof(r));
  std::string title;
  const std::string extra = text ? text : "";
  if (enable != 0) {
    r.dateShown = uint32_t(source.showDate);
    r.dateX = uint16_t(source.dateX);
    r.dateY = uint16_t(source.dateY);
    r.titleShown = uint32_t(source.showCamera);
    r.titleX = uint16_t(source.cameraX);
    r.titleY = uint16_t(source.cameraY);
    if (source.showCamera != 0) title = Utf8FirstChars(source.cameraName, kCameraNameMaxChars);
  }
  if (append > 0) {
    if (r.titleShown != 0) {
      title = title + " " + extra;
    } else {
      r.titleShown = 1;
      title = extra;
    }
  }
  if (enable == 0) {
    r.dateShown = 0;
    r.titleShown = 0;
    title.clear();
  }
  CopyTextField(r.title, sizeof(r.title), title.c_str());
  return r;
}

}  // namespace dvr
