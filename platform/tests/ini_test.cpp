/*
 * These tests cover reading, writing and parsing of INI files, through the Windows profile calls
 * and through the dvr::ini functions. Each test that touches a file first creates a TempHome,
 * because relative names such as "f.ini" resolve against that folder; the TempHome must outlive
 * the last call. A test seeds a file with WriteFile, goes through the profile calls, then compares
 * either returned values or the raw bytes on disk.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/ini.h"
#include "platform/paths.h"
#include "testkit.h"

namespace dvr::test {

using dvr::testkit::ReadFile;
using dvr::testkit::TempHome;
using dvr::testkit::WriteFile;

// Leading blanks and one sign are accepted, then digits are read up to the first other character,
// so "12abc" gives 12 while "- 3" gives 0 because a blank follows the sign. The value is kept in
// 32 bits: 4294967295 is 2^32 - 1 and comes back as -1.
TEST(IniParse, IntegerRuleTable) {
  struct Case {
    const char* text;
    int value;
    bool digits;
  } cases[] = {
      {"42", 42, true},      {"  42", 42, true},   {"\t7", 7, true},      {"-5", -5, true},
      {"+9", 9, true},       {"12abc", 12, true},  {"abc", 0, false},     {"-", 0, false},
      {"0", 0, true},        {"007", 7, true},     {"4294967295", -1, true}, {"- 3", 0, false},
      {"2147483647", 2147483647, true},
  };
  for (const Case& c : cases) {
    // The flag separates a real zero from no number at all: "0" and "abc" both give 0, but only
    // the first has digits. Starting from true shows that the parser clears it.
    bool found = true;
    EXPECT_EQ(dvr::ini::ParseProfileInt(c.text, &found), c.value) << c.text;
    EXPECT_EQ(found, c.digits) << c.text;
  }
}

TEST(IniRead, ValuesDefaultsAndCase) {
  TempHome home;
  WriteFile(home.File("SysConfig/TvCard.ext"),
            "; comment\r\n[ENCODER0]\r\nShowDate = 1\r\nDate_X=-12\r\nCameraName= \"Gate 1\" \r\nEmpty=\r\n"
            "Junk=abc\r\n[Other]\r\nShowDate=9\r\n");
  const char* f = "SysConfig\\TvCard.Ext";  // other case, Windows separators
  EXPECT_EQ(GetPrivateProfileInt("encoder0", "showdate", 5, f), 1);
  EXPECT_EQ(GetPrivateProfileInt("ENCODER0", "Date_X", 5, f), -12);
  EXPECT_EQ(GetPrivateProfileInt("ENCODER0", "Missing", 5, f), 5);
  // An empty value counts as missing and yields the default 5, whereas text without digits, as in
  // Junk below, yields 0.
  EXPECT_EQ(GetPrivateProfileInt("ENCODER0", "Empty", 5, f), 5);
  EXPECT_EQ(GetPrivateProfileInt("ENCODER0", "Junk", 5, f), 0);
  EXPECT_EQ(GetPrivateProfileInt("Nope", "ShowDate", 3, f), 3);
  EXPECT_EQ(GetPrivateProfileInt("Other", "ShowDate", 3, f), 9);
  EXPECT_EQ(GetPrivateProfileInt("ENCODER0", "ShowDate", 3, "SysConfig/Missing.ext"), 3);

  char buf[64];
  // The blanks around the value and its quotes are dropped, which leaves the 6 characters of Gate
  // 1.
  EXPECT_EQ(GetPrivateProfileString("ENCODER0", "CameraName", "x", buf, sizeof(buf), f), 6u);
  EXPECT_STREQ(buf, "Gate 1");
  // Trailing blanks are cut from the default too, so "def  " is returned as 3 characters.
  EXPECT_EQ(GetPrivateProfileString("ENCODER0", "Nope", "def  ", buf, sizeof(buf), f), 3u);
  EXPECT_STREQ(buf, "def");
  // A buffer of 4 holds 3 characters and the terminator; the result counts the characters copied,
  // without the terminator.
  EXPECT_EQ(GetPrivateProfileString("ENCODER0", "CameraName", "", buf, 4, f), 3u);
  EXPECT_STREQ(buf, "Gat");

  // Section and key lists.
  char list[64];
  DWORD n = GetPrivateProfileString(nullptr, nullptr, "", list, sizeof(list), f);
  // The names come back to back, each with its own null: 9 bytes for ENCODER0 and 6 for Other make
  // 15. The explicit length is needed because a plain literal would stop at the first null.
  EXPECT_EQ(std::string(list, n), std::string("ENCODER0\0Other\0", 15));
  n = GetPrivateProfileString("Other", nullptr, "", list, sizeof(list), f);
  EXPECT_EQ(std::string(list, n), std::string("ShowDate\0", 9));
  EXPECT_TRUE(dvr::ini::SectionExists(f, "other"));
  EXPECT_FALSE(dvr::ini::SectionExists(f, "third"));
}

TEST(IniWrite, KeepsEveryOtherByte) {
  TempHome home;
  // The text mixes CRLF and LF endings, indents a key and leaves the last line without an ending,
  // so a writer that normalised the file would fail the comparisons.
  const std::string before =
      "; settings\r\n[A]\r\nx=1\r\n  y = 2 ; note\r\n\r\n[B]\nmixed=endings\n[C]\r\nz=3";
  WriteFile(home.File("f.ini"), before);
  // Section and key match in any case, and the line keeps the spelling x that the file already
  // had.
  ASSERT_TRUE(WritePrivateProfileString("a", "X", "10", "f.ini"));
  EXPECT_EQ(ReadFile(home.File("f.ini")),
            "; settings\r\n[A]\r\nx=10\r\n  y = 2 ; note\r\n\r\n[B]\nmixed=endings\n[C]\r\nz=3");
  // A new key goes after the section's last key; a new section at the end.
  ASSERT_TRUE(WritePrivateProfileString("A", "w", "5", "f.ini"));
  // The line z=3 has no ending, so one must be added before q=4 can follow it.
  ASSERT_TRUE(WritePrivateProfileString("C", "q", "4", "f.ini"));
  ASSERT_TRUE(WritePrivateProfileString("D", "k", "v", "f.ini"));
  EXPECT_EQ(ReadFile(home.File("f.ini")),
            "; settings\r\n[A]\r\nx=10\r\n  y = 2 ; note\r\nw=5\r\n\r\n[B]\nmixed=endings\n[C]\r\nz=3\r\nq=4\r\n"
            "[D]\r\nk=v\r\n");
  // Deleting a key, then a section.
  ASSERT_TRUE(WritePrivateProfileString("A", "y", nullptr, "f.ini"));
  // A null key removes the whole section, header included, while a null value with a key removes
  // just that line.
  ASSERT_TRUE(WritePrivateProfileString("B", nullptr, nullptr, "f.ini"));
  EXPECT_EQ(ReadFile(home.File("f.ini")),
            "; settings\r\n[A]\r\nx=10\r\nw=5\r\n\r\n[C]\r\nz=3\r\nq=4\r\n[D]\r\nk=v\r\n");
}

TEST(IniWrite, CreatesFileAndFolder) {
  TempHome home;
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", "SysConfig\\New\\ProFile2.ext"));
  EXPECT_EQ(ReadFile(home.File("SysConfig/New/ProFile2.ext")), "[S]\r\nk=v\r\n");
  // The same file in another case is the same file.
  ASSERT_TRUE(WritePrivateProfileString("S", "k2", "w", "sysconfig/new/PROFILE2.EXT"));
  EXPECT_EQ(ReadFile(home.File("SysConfig/New/ProFile2.ext")), "[S]\r\nk=v\r\nk2=w\r\n");
}

// Every thread has its own section but all share one file, so two unguarded read-change-write
// rounds would overwrite each other's keys. The values are distinct, for example 3005 for thread 3
// and key 5.
TEST(IniWrite, ConcurrentWritersLoseNothing) {
  TempHome home;
  constexpr int kThreads = 8, kKeys = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable moves on while the thread
    // runs.
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; ++k)
        dvr::ini::WriteInt("c.ini", "T" + std::to_string(t), "K" + std::to_string(k), t * 1000 + k);
    });
  }
  // All writers must finish before the check; the default of -1 is never written, so a lost key
  // cannot pass.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k)
      ASSERT_EQ(dvr::ini::ReadInt("c.ini", "T" + std::to_string(t), "K" + std::to_string(k), -1), t * 1000 + k);
}

}  // namespace dvr::test
