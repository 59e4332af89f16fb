#include "record_name.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"

namespace filvane::test {
namespace {

constexpr const char* kEvent = "20081231235959_E_ab_123_456_1000.avi";

TEST(RecordName, NameTable) {
  struct Case {
    const char* name;
    int type;        // RecTypeFromName
    bool has_start;  // NameToStartTime
  } cases[] = {
      {kEvent, 4, true},
      {"20081231235959_M_ab.avi", 1, true},
      {"20081231235959_m_ab.avi", 1, true},  // letters compared in upper case
      {"20081231235959_s_ab.avi", 2, true},
      {"20081231235959_A_ab.avi", 3, true},
      {"20081231235959_X_ab.avi", -1, true},
      {"20081231235959_", -1, true},  // shorter than 16: no type
      {"20081231235959_M", 1, true},
      {"20081331235959_M_ab.avi", 1, false},  // month 13
      {"20070229120000_M_ab.avi", 1, false},  // 2007 is no leap year
      {"20080229120000_M_ab.avi", 1, true},   // 2008 is
      {"20081232000000_M_ab.avi", 1, false},  // day 32
      {"20081231240000_M_ab.avi", 1, false},  // hour 24
      {"20081231236000_M_ab.avi", 1, false},  // minute 60
      {"20081231235960_M_ab.avi", 1, false},  // second 60
      {"2008123123595x_M_ab.avi", 1, false},  // all 14 must be digits
      {"2008-12-31 2359_M_ab.avi", -1, false},
      {" 0081231235959_M_ab.avi", 1, false},
      {"16001231235959_M_ab.avi", 1, false},  // before the FILETIME epoch
      {"2008123123595", -1, false},
      {"", -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dvr::RecTypeFromName(c.name), c.type) << c.name;
    FILETIME ft{};
    EXPECT_EQ(dvr::NameToStartTime(c.name, &ft), c.has_start) << c.name;
  }
}

TEST(RecordName, StartTimeValue) {
  FILETIME ft{};
  ASSERT_TRUE(dvr::NameToStartTime(kEvent, &ft));
  EXPECT_EQ(dvr::FileTimeToU64(ft), 0x01C96BA3E30EA980ULL);
}

TEST(RecordName, FieldTexts) {
  struct Case {
    const char* name;
    int field;
    const char* text;
  } cases[] = {
      {kEvent, 1, "123"},
      {kEvent, 2, "456"},
      {kEvent, 3, "1000"},
      {kEvent, 4, ""},
      {kEvent, 0, ""},
      // A dotted-address tag does not hide the fields.
      {"20081231235959_E_192.168.1.20_123_456_1000.avi", 1, "123"},
      {"20081231235959_E_192.168.1.20_123_456_1000.avi", 3, "1000"},
      // A longer tag: the fields start after the '_' that ends it.
      {"20081231235959_E_abcd_77_88.avi", 1, "77"},
      {"20081231235959_E_abcd_77_88.avi", 2, "88"},
      {"20081231235959_E_ab__456_1000.avi", 1, ""},
      {"20081231235959_E_ab__456_1000.avi", 2, "456"},
      // The first '.' after the tag ends the fields.
      {"20081231235959_E_ab_1.5_9.avi", 1, "1"},
      {"20081231235959_E_ab_1.5_9.avi", 2, ""},
      // Without an extension the name's last character is not scanned.
      {"20081231235959_E_ab_123_4567", 2, "456"},
      // Shorter than 25 characters: no fields.
      {"20081231235959_E_ab_12.a", 1, ""},
      {"20081231235959_E_ab_123.a", 1, "123"},
      {"20081231235959_E_abcdefgh.avi", 1, ""},  // no '_' ends the tag
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(dvr::NameFieldText(c.name, c.field)), c.text) << c.name << " field " << c.field;
}

TEST(RecordName, AmountComparators) {
  struct Case {
    const char* name;
    const char* pattern;
    int match;
  } cases[] = {
      {kEvent, "20000", 1},  // 1000 < 2000
      {kEvent, "10001", 1},  // 1000 == 1000
      {kEvent, "9992", 1},   // 1000 > 999
      {kEvent, "10000", 0},  // not below itself
      {kEvent, "10002", 0},
      {kEvent, "9990", 0},
      {kEvent, "10003", 0},  // no such comparator
      {kEvent, "1", 0},      // no value
      {kEvent, "x1", 0},     // the value is no number
      {kEvent, "-50002", 1},
      {"20081231235959_E_ab_1_2_-7.avi", "01", 0},
      {"20081231235959_E_ab_1_2_-7.avi", "00", 1},
      {"20081231235959_E_ab_1_2_.avi", "10", 0},  // an empty amount matches nothing
      {"20081231235959_E_ab_1_2_.avi", "99992", 0},
      {"20081231235959_E_ab_1_2_12a.avi", "1000", 0},                 // nor does a non-numeric one
      {"20081231235959_E_ab_1_2_99999999999999999999.avi", "12", 0},  // beyond 64 bits
      {kEvent, "", 1},                                                // an empty pattern is no condition
  };
  for (const Case& c : cases)
    EXPECT_EQ(dvr::MatchNameField(c.name, c.pattern, 3), c.match) << c.name << " " << c.pattern;
}

TEST(RecordName, WildcardPatterns) {
  struct Case {
    const char* pattern;
    bool match;  // against "123"
  } cases[] = {
      {"1*3", true}, {"?2", true},  {"12", true},  {"2", false},    {"", true},     {"*", true},   {"?", true},
      {"??3", true}, {"1?3", true}, {"123", true}, {"1234", false}, {"*4", false},  {"*23", true}, {"*2*3", true},
      {"3", false},  {"*3", true},  {"???", true}, {"13", false},   {"1**3", true}, {"?*3", true}, {"x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dvr::MatchNameField(kEvent, c.pattern, 1), c.match ? 1 : 0) << c.pattern;
    EXPECT_EQ(dvr::MatchFieldPattern("123", c.pattern), c.match) << c.pattern;
  }
  // The run's first occurrence is taken: after one '?', "a" must be at 1.
  EXPECT_FALSE(dvr::MatchFieldPattern("aab", "?a"));
  EXPECT_TRUE(dvr::MatchFieldPattern("bab", "?a"));
  EXPECT_EQ(dvr::MatchNameField(kEvent, "4*", 2), 1);
  EXPECT_EQ(dvr::MatchNameField(kEvent, "1", 11), 0);
  EXPECT_EQ(dvr::MatchNameField(kEvent, "1", 0), 0);
}

TEST(RecordName, DayAndChannelFolders) {
  struct Case {
    const char* name;
    bool day;
  } cases[] = {
      {"20081231", true},  {"20080229", true},      {"20070229", false}, {"20081301", false},  {"20081200", false},
      {"1234", false},     {"$RECYCLE.BIN", false}, {"2008123a", false}, {"200812311", false}, {"0000101", false},
      {"00000101", false}, {"16010101", true},      {"-2008123", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dvr::ParseDayFolderName(c.name), c.day) << c.name;
  SYSTEMTIME t{};
  t.wYear = 2009;
  t.wMonth = 1;
  t.wDay = 2;
  EXPECT_EQ(dvr::DayFolderName(t), "20090102");
  EXPECT_EQ(dvr::ChannelFolderName(1), "01");
  EXPECT_EQ(dvr::ChannelFolderName(16), "16");
}

}  // namespace
}  // namespace filvane::test
