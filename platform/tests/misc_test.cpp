/*
 * These tests cover small platform services that share no state with each other: message boxes,
 * low memory blocks, module loading, log lines and UTF-8 text helpers. Tests that change
 * process-wide settings restore them before they end, and those that depend on the program folder
 * create a TempHome first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log_line.h"
#include "platform/low_memory.h"
#include "platform/message_box.h"
#include "platform/module.h"
#include "platform/text.h"
#include "testkit.h"

namespace dvr::test {

TEST(MessageBoxes, NeverBlockAndReachTheHook) {
  std::vector<std::string> seen;
  DvrMessageBoxQuiet(TRUE);
  DvrSetMessageBoxHook(
      [](const char* text, const char* caption, UINT, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(std::string(caption) + "|" + text);
      },
      &seen);
  // The counter runs for the whole process, so the test compares it with its earlier value.
  long before = DvrMessageBoxCount();
  EXPECT_EQ(MessageBox(nullptr, "Open failed", "Encoder", MB_OK), IDOK);
  EXPECT_EQ(DvrMessageBoxCount(), before + 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "Encoder|Open failed");
  // The hook holds a pointer to the local vector, so it must be removed before the vector goes out
  // of scope.
  DvrSetMessageBoxHook(nullptr, nullptr);
  DvrMessageBoxQuiet(FALSE);
}

TEST(LowMemory, BelowFourGiB) {
  std::vector<void*> blocks;
  for (int i = 0; i < 16; ++i) {
    // This is 829440 bytes, or 202.5 pages of 4096, so the size is not a whole number of pages.
    void* p = DvrAllocLow(720 * 576 * 2);
    ASSERT_NE(p, nullptr);
    // The end of the block is checked as well as its start, since each byte must be reachable
    // through a 32-bit address.
    EXPECT_LT(reinterpret_cast<uintptr_t>(p) + DvrLowSize(p), 0x100000000ULL);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    EXPECT_EQ(static_cast<unsigned char*>(p)[1000], 0);
    EXPECT_EQ(uintptr_t(DvrLowAddress(p)), reinterpret_cast<uintptr_t>(p));
    blocks.push_back(p);
  }
  for (void* p : blocks) EXPECT_TRUE(DvrFreeLow(p));
  int x;
  // A stack address did not come from DvrAllocLow, so it is refused.
  EXPECT_FALSE(DvrFreeLow(&x));
}

// A .dll ending in either case is dropped, then lib and .so are put around the name; a name that
// already ends in .so stays as it is.
TEST(Modules, DllNamesMapToSharedObjects) {
  EXPECT_EQ(dvr::ModuleFileName("Grabon.dll"), "libGrabon.so");
  EXPECT_EQ(dvr::ModuleFileName("Pondrix.DLL"), "libPondrix.so");
  EXPECT_EQ(dvr::ModuleFileName("Pelluxpp"), "libPelluxpp.so");
  EXPECT_EQ(dvr::ModuleFileName("libX.so"), "libX.so");
  dvr::testkit::TempHome home;  // not in the program folder: found beside the executable
  HMODULE m = LoadLibrary("DvrModuleProbe.dll");
  ASSERT_NE(m, nullptr) << dvr::LastModuleError();
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "ProbeAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  // The decorated form resolves to the plain export ProbeDecorated: the leading underscore and the
  // @8, the byte count of two int arguments, are ignored.
  EXPECT_NE(GetProcAddress(m, "_ProbeDecorated@8"), nullptr);
  EXPECT_EQ(GetProcAddress(m, "Missing"), nullptr);
  EXPECT_EQ(LoadLibrary("NoSuchLibrary.dll"), nullptr);
  FreeLibrary(m);
}

TEST(LogLines, Prefix) {
  // The third field is the day of the week, so the date printed is month 5, day 1. The bracketed
  // part has 20 characters and three blanks follow, which gives the 23 used below.
  SYSTEMTIME t{2024, 5, 0, 1, 7, 8, 9, 12};
  EXPECT_EQ(dvr::LogLinePrefix(t), "[05-01 07:08:09:012]   ");
  dvr::testkit::TempHome home;
  ASSERT_TRUE(dvr::AppendLogLine("Hublon_Log.txt", "started"));
  std::string data = dvr::testkit::ReadFile(home.File("Hublon_Log.txt"));
  EXPECT_EQ(data.size(), 23u + 7u + 2u);
  EXPECT_EQ(data.substr(23), "started\r\n");
}

TEST(Text, Utf8Cuts) {
  const std::string s = "Tor \xE4\xB8\x9C\xE9\x97\xA8";  // "Tor " + two CJK characters
  // Five bytes would take one byte of the first three-byte character, so the cut moves back to 4;
  // seven bytes hold that character whole.
  EXPECT_EQ(dvr::Utf8Prefix(s, 5), "Tor ");
  EXPECT_EQ(dvr::Utf8Prefix(s, 7), "Tor \xE4\xB8\x9C");
  EXPECT_EQ(dvr::Utf8Length(s), 6u);
  EXPECT_EQ(dvr::Utf8FirstChars(s, 5), "Tor \xE4\xB8\x9C");
  char field[6];
  // One of the 6 bytes is for the terminator, which leaves 5 for text, and the cut again falls
  // back to a character boundary.
  dvr::CopyTextField(field, sizeof(field), s.c_str());
  EXPECT_STREQ(field, "Tor ");
  EXPECT_TRUE(dvr::EqualsNoCase("TvCard.Ext", "tvcard.ext"));
  EXPECT_FALSE(dvr::EqualsNoCase("a\xC4", "a\xE4"));  // bytes above ASCII compare exactly
}

}  // namespace dvr::test
