/*
 * Pins the byte layouts and text rules of the shared records by building them from known inputs
 * and comparing the results, often as raw bytes. A field that moves or changes width then fails
 * here even if member access still agrees. The expected bytes assume a little-endian host, because
 * the builders store native integers. Each test makes its own inputs, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "osd_settings.h"
#include "record_name.h"
#include "search_records.h"
#include "stream_header.h"
#include "stream_packet.h"

namespace {
// Copies the object's bytes into a vector so that EXPECT_EQ compares them all at once; n must not
// exceed the size of the object at p.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}
}  // namespace

TEST(StreamHeader, ByteLayouts) {
  dvr::SystemHeader h = dvr::BuildSystemHeader(352, 288, 25, dvr::kCompressModeZ264, false);
  // Width 352 is 0x0160, stored as 60 01; the rate is 25 * 100 = 2500 = 0x09C4, stored as C4 09.
  std::vector<uint8_t> want = {0x60, 0x01, 0x20, 0x01, 0xC4, 0x09, 0x18, 0x00, 0x5A, 0x32, 0x36, 0x34,
                               0, 0, 0, 0, 0, 0, 0x01, 0x00};
  // Fills offsets 20..39 with zeros, the audio part while audio is off.
  want.resize(40, 0);
  EXPECT_EQ(Bytes(&h, sizeof(h)), want);

  h = dvr::BuildSystemHeader(704, 576, 25, dvr::kCompressModeZ264, false);
  std::vector<uint8_t> start = {0xC0, 0x02, 0x40, 0x02, 0xC4, 0x09, 0x18, 0x00};
  EXPECT_EQ(Bytes(&h, 8), start);

  h = dvr::BuildSystemHeader(352, 288, 25, dvr::kCompressModeWmv3, true);
  EXPECT_EQ(std::memcmp(h.fourcc, "WMV3", 4), 0);
  std::vector<uint8_t> audio = {1, 0, 8, 0, 0x40, 0x1F, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 1, 0, 1, 0};
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&h) + 20, 20), audio);
  // Reuses the header with audio set, so the zeros must come from SetHeaderAudio itself and not
  // from the builder's memset.
  dvr::SetHeaderAudio(&h, false);
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(&h) + 20, 20), std::vector<uint8_t>(20, 0));
}

TEST(OsdSettings, TitleComposition) {
  dvr::OsdSource src;
  src.showDate = 1;
  src.dateX = 200;
  src.dateY = 260;
  src.cameraName = "Lobby";

  struct Case {
    int showCamera, enable, append;
    const char* text;
    uint32_t titleShown;
    const char* title;
  } cases[] = {
      {0, 1, 1, "Alarm", 1, "Alarm"},           // text alone, and shown
      {1, 1, 1, "Alarm", 1, "Lobby Alarm"},     // camera name, blank, text
      {1, 1, 0, "Alarm", 1, "Lobby"},           // no append: the name only
      {0, 1, 0, "Alarm", 0, ""},                // name not read when not shown
      {1, 0, 1, "Alarm", 0, ""},                // disabled: all off
      {0, 1, 1, nullptr, 1, ""},                // null text is empty
      {1, 1, 1, nullptr, 1, "Lobby "},
  };
  for (const Case& c : cases) {
    src.showCamera = c.showCamera;
    dvr::OsdSettings r = dvr::BuildOsdSettings(src, c.enable, c.append, c.text);
    EXPECT_EQ(r.titleShown, c.titleShown) << c.showCamera << c.enable << c.append;
    EXPECT_STREQ(r.title, c.title) << c.showCamera << c.enable << c.append;
    // src.showDate stays 1 throughout, so dateShown depends on enable alone.
    EXPECT_EQ(r.dateShown, c.enable ? 1u : 0u);
    EXPECT_EQ(r.logoShown, 0u);
  }
  src.showCamera = 1;
  dvr::OsdSettings r = dvr::BuildOsdSettings(src, 1, 0, nullptr);
  EXPECT_EQ(r.dateX, 200);
  EXPECT_EQ(r.dateY, 260);
  // The title position was not set above; 8 and 10 are the OsdSource defaults.
  EXPECT_EQ(r.titleX, 8);
  EXPECT_EQ(r.titleY, 10);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
  EXPECT_EQ(b[4], 200);  // dateX at offset 4, little-endian
  EXPECT_EQ(b[6], 4);    // dateY 260 = 0x0104
  EXPECT_EQ(b[7], 1);
  // Six bytes, so the NUL after the name is compared too.
  EXPECT_EQ(std::memcmp(b + 16, "Lobby", 6), 0);
}

TEST(OsdSettings, TitleCutAtCharacterBoundary) {
  dvr::OsdSource src;
  std::string forty(40, 'x');
  // showCamera is 0 here, so the appended text alone becomes the title.
  dvr::OsdSettings r = dvr::BuildOsdSettings(src, 1, 1, forty.c_str());
  EXPECT_EQ(std::string(r.title), std::string(31, 'x'));
  // 30 ASCII bytes then a 3-byte character: the character does not fit whole.
  std::string mixed = std::string(30, 'a') + "\xE9\x97\xA8";
  r = dvr::BuildOsdSettings(src, 1, 1, mixed.c_str());
  EXPECT_EQ(std::string(r.title), std::string(30, 'a'));
  EXPECT_EQ(r.title[31], 0);
}

TEST(StreamPacket, TagHelpers) {
  // The tag is 0x01000300, hence 00 03 00 01 in memory.
  uint32_t tag = dvr::MakeStreamTag(dvr::kPacketMainOther, 3);
  uint8_t bytes[4];
  std::memcpy(bytes, &tag, 4);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x03);
  EXPECT_EQ(bytes[2], 0x00);
  EXPECT_EQ(bytes[3], 0x01);
  EXPECT_EQ(dvr::StreamTagType(tag), 0x01);
  EXPECT_EQ(dvr::StreamTagChannel(tag), 3);
  EXPECT_EQ(dvr::StreamTagUpperHalf(dvr::MakeStreamTag(0x11, 5)), 0x1100u);
  EXPECT_TRUE(dvr::StreamTagWellFormed(tag));
  // 0x10000 sets bit 16, which must be zero.
  EXPECT_FALSE(dvr::StreamTagWellFormed(tag | 0x10000));
  uint8_t zero[4] = {};
  EXPECT_TRUE(dvr::IsSkipPacket(tag, zero, 4));
}

TEST(RecordNames, TypeLetters) {
  EXPECT_EQ(dvr::RecordTypeFromLetter('M'), dvr::kRecordManual);
  EXPECT_EQ(dvr::RecordTypeFromLetter('E'), dvr::kRecordEvent);
  // Becomes 'X' before the lookup and matches no table entry.
  EXPECT_EQ(dvr::RecordTypeFromLetter('x'), dvr::kRecordInvalid);
  EXPECT_EQ(dvr::RecordTypeLetterOf(dvr::kRecordAlarm), 'A');
}
