// Settings files, record file names, the local search's folder listing,
// the file list's order, the bank filters and overlay, the day grid and the
// language files.
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include "bank_fields.h"
#include "day_grid.h"
#include "language.h"
#include "lumora_fixture.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "record_files.h"
#include "settings.h"

namespace lumora::test {
namespace {

// Checks the client's file and data rules without opening the main form. It covers settings read
// from ini files, facts taken from record file names, the folder listing built on those names, the
// bank fields and their overlay, the day grid and the language tables. Tests that need files
// derive from ClientTest and write them into a fresh program folder before calling the loader; the
// others pass plain values. Many expectations hang on the record name's layout: date and time,
// type letter, tag, then numbered bank fields.
TEST(SettingsTest, PictureSizeClass) {
  // Both sides count: 640 wide is class 2 at 480 high but class 0 at 300.
  struct Case {
    int w, h, cls;
  } cases[] = {{704, 288, 1}, {704, 576, 2}, {352, 288, 0}, {640, 300, 0}, {640, 480, 2}, {0, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(PictureSizeClass(c.w, c.h), c.cls) << c.w << "x" << c.h;
}

TEST(SettingsTest, RememberedAddresses) {
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("10.0.0." + std::to_string(i));
  std::vector<std::string> after = RememberAddress(twelve, "192.168.1.9");
  ASSERT_EQ(after.size(), 10u);
  EXPECT_EQ(after[0], "192.168.1.9");
  EXPECT_EQ(std::vector<std::string>(after.begin() + 1, after.end()),
            std::vector<std::string>(twelve.begin(), twelve.begin() + 9));

  // A known address moves to the front and is not listed twice.
  std::vector<std::string> moved = RememberAddress({"a", "b", "c"}, "c");
  EXPECT_EQ(moved, (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(RememberAddress({}, "x"), (std::vector<std::string>{"x"}));
}

class SettingsFileTest : public ClientTest {};

TEST_F(SettingsFileTest, DefaultsWithoutFilesAndValuesWithThem) {
  // The defaults are read before any file is written. The second round of calls has to read the
  // files afresh to see the new values.
  Settings d = LoadSettings();
  EXPECT_EQ(d.base_port, 5050);
  EXPECT_TRUE(d.backup);
  EXPECT_FALSE(d.client_mode);
  EXPECT_EQ(LoadPhotoPath(), "C:\\VARaruv");
  EXPECT_EQ(VideoFilesPath(), "\\VideoFiles");
  EXPECT_EQ(LoadPictureSizeClass(), 0);

  // Under [NetVicinage] the addresses are the keys and their values are empty.
  WriteHomeFile("Lumora.ini",
                "[NetVicinage]\n10.1.1.1=\n10.1.1.2=\n[PlayMode]\nClient=1\nATM=1\n[Default]\nPort=6000\nBackup=0\n"
                "MaxView=2\n");
  WriteHomeFile("SysConfig\\SysSet.ext", "[Photo Options]\nSavePhotoPath=D:\\Pics\n[Record Options]\nVideoFilesPath=\\Rec\n");
  WriteHomeFile("SysConfig\\ProFile0.ext", "[4 Chn Options]\nWidth_H_P_0=704\nHeight_H_P_0=288\n");
  Settings s = LoadSettings();
  EXPECT_EQ(s.servers, (std::vector<std::string>{"10.1.1.1", "10.1.1.2"}));
  EXPECT_TRUE(s.client_mode);
  EXPECT_TRUE(s.atm);
  EXPECT_EQ(s.base_port, 6000);
  EXPECT_FALSE(s.backup);
  EXPECT_EQ(s.max_view_index, 2);
  EXPECT_EQ(LoadPhotoPath(), "D:\\Pics");
  EXPECT_EQ(VideoFilesPath(), "\\Rec");
  // The 704 x 288 in ProFile0.ext is class 1, as in PictureSizeClass.
  EXPECT_EQ(LoadPictureSizeClass(), 1);
}

TEST(RecordNameTest, StartTypeAndTag) {
  const QDate day(2008, 12, 31);
  EXPECT_EQ(StartTimeFromName("20081231101520_M_01.avi", day), QDateTime(day, QTime(10, 15, 20)));
  // The date part is not read: the day folder gives the date.
  EXPECT_EQ(StartTimeFromName("19990101101520_M_01.avi", day), QDateTime(day, QTime(10, 15, 20)));
  // Hour 25 gives an invalid time, and so do letters among the digits on the next line.
  EXPECT_FALSE(StartTimeFromName("20081231256020_M_01.avi", day).isValid());
  EXPECT_FALSE(StartTimeFromName("2008123110xx20_M_01.avi", day).isValid());

  // The type letter counts only in upper case, so "a" is type 0 like an unknown letter.
  struct TypeCase {
    const char* name;
    int type;
  } types[] = {{"20081231101520_M_01.avi", 1}, {"20081231101520_S_01.avi", 2}, {"20081231101520_A_01.avi", 3},
               {"20081231101520_E_01.avi", 4}, {"20081231101520_a_01.avi", 0}, {"20081231101520_X_01.avi", 0}};
  for (const TypeCase& c : types) EXPECT_EQ(RecordTypeFromName(c.name), c.type) << c.name;

  // The tag ends at the next '_' or at the extension. Dots inside it stay, so a whole address can
  // be a tag.
  EXPECT_EQ(TagFromName("20081231101520_M_01.avi"), "01");
  EXPECT_EQ(TagFromName("20081231101520_M_192.168.1.5.avi"), "192.168.1.5");
  EXPECT_EQ(TagFromName("20081231101520_E_192.168.1.5_1_2.avi"), "192.168.1.5");
  EXPECT_EQ(TagFromName("20081231101520_M_"), "");
}

TEST(RecordNameTest, SearchRangeTakesTheEarlierTimeFirst) {
  const QDate day(2009, 3, 1);
  TimeRange r = SearchRange(day, QTime(18, 0), QTime(6, 0));
  EXPECT_EQ(r.begin, QDateTime(day, QTime(6, 0)));
  EXPECT_EQ(r.end, QDateTime(day, QTime(18, 0)));
}

TEST(RecordNameTest, FolderNames) {
  EXPECT_EQ(RecordFolder('D', "\\VideoFiles", QDate(2008, 12, 31), 3), "D:\\VideoFiles\\20081231\\03");
  EXPECT_EQ(BackupFolder('E', QDate(2008, 12, 31), 12), "E:\\Backup\\20081231\\12");
}

class LocalSearchTest : public ClientTest {
 protected:
  // Returns bare file names in sorted order, so the expectations depend neither on the folder path
  // nor on the order in which the files were found.
  std::vector<std::string> Listed(const LocalSearch& s) {
    std::vector<FileRow> rows;
    ListLocalFiles(RecordFolder('C', "\\VideoFiles", day_, 1), 1, s, &rows);
    std::vector<std::string> names;
    // The listed paths are Windows-style, hence the backslash. Without one, find_last_of gives
    // npos, and npos + 1 is 0, which keeps the whole text.
    for (const FileRow& r : rows) names.push_back(r.path.substr(r.path.find_last_of('\\') + 1));
    std::sort(names.begin(), names.end());
    return names;
  }
  LocalSearch Search(QTime from, QTime to) {
    LocalSearch s;
    s.date = day_;
    s.range = SearchRange(day_, from, to);
    return s;
  }
  // Shared by the files and the searches; both must use the same day for the listing to find
  // anything.
  const QDate day_{2009, 3, 1};
};

TEST_F(LocalSearchTest, RangeLengthAndType) {
  const int h10 = 10 * 3600;
  // A file's end is taken as 2 seconds before its last write. This one is written at 10:00:06 and
  // starts at 10:00:00, so it lasts 4 seconds; the next is written at 10:01:08 and lasts 6.
  MakeRecordFile(day_, 1, "20090301100000_M_01.avi", h10 + 6);          // ends 10:00:04: 4 s, not listed
  MakeRecordFile(day_, 1, "20090301100100_S_01.avi", h10 + 60 + 8);     // 6 s
  // It starts before 06:00 and ends after 18:00, so overlapping the range is enough to be listed.
  MakeRecordFile(day_, 1, "20090301050000_A_01.avi", 19 * 3600);       // spans the whole range
  MakeRecordFile(day_, 1, "20090301050000_a_01.avi", 19 * 3600);       // lower-case letter: type 0
  MakeRecordFile(day_, 1, "20090301200000_M_01.avi", 21 * 3600);       // after the range
  // This name has no start time to read.
  MakeRecordFile(day_, 1, "short_M_01.avi", h10);
  EXPECT_EQ(Listed(Search(QTime(18, 0), QTime(6, 0))),
            (std::vector<std::string>{"20090301050000_A_01.avi", "20090301100100_S_01.avi"}));
  LocalSearch alarms = Search(QTime(6, 0), QTime(18, 0));
  // Type 3 is the letter A, so the S file drops out.
  alarms.record_type = 3;
  EXPECT_EQ(Listed(alarms), (std::vector<std::string>{"20090301050000_A_01.avi"}));
}

TEST_F(LocalSearchTest, ClientModeKeepsTheChosenRecordersFiles) {
  MakeRecordFile(day_, 1, "20090301100000_M_192.168.1.5.avi", 11 * 3600);
  MakeRecordFile(day_, 1, "20090301100000_M_192.168.1.6.avi", 11 * 3600);
  MakeRecordFile(day_, 1, "20090301100000_E_192.168.1.5_1_2_1250.avi", 11 * 3600);
  LocalSearch s = Search(QTime(0, 0), QTime(23, 59, 59));
  s.client_mode = true;
  EXPECT_TRUE(Listed(s).empty());  // no server list: nothing
  s.client_server = "192.168.1.5";
  // The expected names are in sorted order, E before M.
  EXPECT_EQ(Listed(s), (std::vector<std::string>{"20090301100000_E_192.168.1.5_1_2_1250.avi",
                                                 "20090301100000_M_192.168.1.5.avi"}));
  // The bank fields still come after the dotted tag.
  s.bank_filters = {{kBankAmountField, "", 12.5, kAmountEqual}};
  EXPECT_EQ(Listed(s), (std::vector<std::string>{"20090301100000_E_192.168.1.5_1_2_1250.avi",
                                                 "20090301100000_M_192.168.1.5.avi"}));
  // The name's 1250 means 12.50, not 1.25, so the E file goes. The M file has no bank fields and
  // stays, whatever the amount asked for.
  s.bank_filters = {{kBankAmountField, "", 1.25, kAmountEqual}};
  EXPECT_EQ(Listed(s), (std::vector<std::string>{"20090301100000_M_192.168.1.5.avi"}));
}

TEST(FileListTest, RowsAndTextOrder) {
  FileRow r;
  r.channel = 10;
  r.type = 3;
  r.start = QDateTime(QDate(2009, 3, 1), QTime(9, 5, 7));
  r.end = r.start.addSecs(60);
  r.size = 5000;
  r.path = "C:\\VideoFiles\\x.avi";
  const std::vector<QString> types = {"m", "s", "a", "e"};
  std::vector<QString> t = RowTexts(r, types);
  // Type 3 takes the third entry of the type names, and 5000 / 1024 is cut to 4KB.
  EXPECT_EQ(t, (std::vector<QString>{"10", "a", "09:05:07", "09:06:07", "4KB", "C:\\VideoFiles\\x.avi"}));
  FileRow two = r;
  two.channel = 2;
  EXPECT_TRUE(RowLess(t, RowTexts(two, types), 0));  // "10" before "2"
  // In plain character order "B" comes before "a"; the expected result needs a comparison that
  // ignores case.
  std::vector<QString> upper = t, lower = t;
  upper[1] = "B";
  lower[1] = "a";
  EXPECT_TRUE(RowLess(lower, upper, 1));
}

struct BankCase {
  const char* name;
  BankFilter filter;
  bool match;
};

TEST(BankFilterTest, FieldsPatternsAndAmounts) {
  // After the tag 01 the fields count from 1: field 3 is the amount 1250, field 4 is 123 and field
  // 6 is T9, without the extension.
  const char* kName = "20090301100000_E_01_6222001_6222002_1250_123_0101_T9.avi";
  // Amounts in names are in hundredths: 1250 equals 12.5 and 125 does not. An amount that is not a
  // number fails even "greater than 0". The pieces between stars must come in order: 6222001 has
  // 62, 00 and 1, but no 00 after its 1.
  const BankCase cases[] = {
      {kName, {3, "", 12.5, kAmountEqual}, true},
      {"20090301100000_E_01_1_2_125_4.avi", {3, "", 12.5, kAmountEqual}, false},
      {kName, {3, "", 12.51, kAmountLess}, true},
      {kName, {3, "", 12.49, kAmountGreater}, true},
      {kName, {3, "", 12.5, kAmountGreater}, false},
      {"20090301100000_E_01_1_2_x_4.avi", {3, "", 0, kAmountGreater}, false},
      {kName, {4, "12*", 0, 0}, true},
      {kName, {4, "2*", 0, 0}, false},
      {kName, {4, "?2", 0, 0}, true},
      {"20090301100000_E_01_1_2_3_12_5.avi", {4, "?2", 0, 0}, true},
      {kName, {1, "62*00*1", 0, 0}, true},
      {kName, {1, "62*1*00", 0, 0}, false},
      {kName, {6, "T9", 0, 0}, true},
      {kName, {5, "", 0, 0}, true},
      {"20090301100000_E_01_1234", {1, "12", 0, 0}, false},  // 24 characters
      {"20090301100000_E_01_1_2_3_.avi", {4, "1", 0, 0}, false},
  };
  for (const BankCase& c : cases) EXPECT_EQ(MatchBankField(c.name, c.filter), c.match) << c.name << " " << c.filter.field << " " << c.filter.pattern << c.filter.amount;
  // In "abcabc" the pieces a, c and b are found in turn and a last c is left over, which does not
  // spoil the match. An empty field matches an empty pattern only.
  struct WildcardCase {
    const char* field;
    const char* pattern;
    bool match;
  } wildcards[] = {{"5552", "*?2", true}, {"5552", "??2", false}, {"552", "??2", true}, {"2212", "?2", false},
                   {"abcabc", "a*c*b", true}, {"", "x", false}, {"", "", true}, {"abc", "abc*", true}};
  for (const WildcardCase& c : wildcards) EXPECT_EQ(MatchWildcard(c.field, c.pattern), c.match) << c.field << " " << c.pattern;
  // All filters must hold: field 4 fits here, but the amount is 12.5 and not 1.
  EXPECT_FALSE(MatchBankFilters(kName, {{4, "12*", 0, 0}, {3, "", 1, kAmountEqual}}));
  EXPECT_TRUE(MatchBankFilters(kName, {{4, "12*", 0, 0}, {3, "", 12.5, kAmountEqual}}));
}

TEST(BankOverlayTest, AmountAndPlaces) {
  // Hundredths are written without trailing zeros, yet 1205 keeps its inner zero. For -5 the whole
  // part is 0, so the sign has to be written separately.
  EXPECT_EQ(AmountText(1250), "12.5");
  EXPECT_EQ(AmountText(1200), "12");
  EXPECT_EQ(AmountText(1205), "12.05");
  EXPECT_EQ(AmountText(-5), "-0.05");

  // A folder with '_' in it does not shift the fields.
  const std::string path = "C:\\Video_Files\\20090301\\01\\20090301100000_E_01_6222001_6222002_1250_123_0101_T9.avi";
  // Flag n turns on field n, here the amount and field 4.
  bool flags[7] = {false, false, false, true, true, false, false};
  std::vector<OverlayLine> lines = OverlayLines(path, flags, 400, 300);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "金额：12.5");
  EXPECT_EQ(lines[0].x, 12);
  // The height is a percentage that depends on the field's number, not on its place among the
  // shown lines: field 3 sits at 77 percent of 300, which is 231, and field 4 at 82 percent, 246.
  EXPECT_EQ(lines[0].y, (5 * 3 + 62) * 300 / 100);
  EXPECT_EQ(lines[1].text, "经办柜员：123");
  EXPECT_EQ(lines[1].y, (5 * 4 + 62) * 300 / 100);

  bool amount_only[7] = {false, false, false, true, false, false, false};
  // An amount that cannot be read gives no line at all, not an empty label.
  EXPECT_TRUE(OverlayLines("C:\\a\\20090301100000_E_01_1_2_x_4.avi", amount_only, 400, 300).empty());
  const std::string long_field = "C:\\a\\20090301100000_E_01_" + std::string(60, '9') + "_2_3.avi";
  bool debit[7] = {false, true, false, false, false, false, false};
  lines = OverlayLines(long_field, debit, 400, 300);
  ASSERT_EQ(lines.size(), 1u);
  // The limit covers the label too: 7 characters of label leave room for 26 of the 60 digits.
  EXPECT_EQ(lines[0].text, "帐号(借方)：" + std::string(26, '9'));  // 33 characters
}

TEST(BankOverlayTest, DrawsRedTextAtItsPlace) {
  const int w = 400, h = 300;
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  // A negative height stores the top row first, so px[y * w + x] below is the pixel at (x, y).
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  // With 32 bits a pixel is one uint32_t and the rows need no padding.
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_TRUE(bmp);
  SelectObject(dc, bmp);
  bool flags[7] = {false, false, false, true, false, false, false};
  std::vector<OverlayLine> lines =
      OverlayLines("C:\\a\\20090301100000_E_01_6222001_6222002_1250_123.avi", flags, w, h);
  DrawOverlay(dc, lines, h);
  // The pixels belong to the bitmap and may be read only until it is deleted.
  const auto* px = static_cast<const uint32_t*>(bits);
  int red_inside = 0, red_outside = 0;
  // The band for the text runs from 231 to 231 + 15 + 2 = 248.
  const int top = lines[0].y, bottom = top + h * 5 / 100 + 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((px[y * w + x] & 0xFFFFFF) == 0xFF0000) ++(y >= top && y < bottom && x >= lines[0].x ? red_inside : red_outside);
  // Only pure red counts, because softened glyph edges may blend with the black ground; so this
  // asks for a minimum and not an exact number.
  EXPECT_GT(red_inside, 20);
  EXPECT_EQ(red_outside, 0);
  // The bitmap is still selected into the DC, and GDI does not delete a selected bitmap, so the DC
  // goes first.
  DeleteDC(dc);
  DeleteObject(bmp);
}

TEST(DayGridTest, SaturdayFirstAndSelectedDayKeptInMonth) {
  DayGridCells g;
  // November has 30 days, so a selected 31 must come back as 30.
  g.selected_day = 31;
  // 1 November 2008 was a Saturday.
  MarkRecordedDays(&g, QDate(2008, 11, 15), [](const QDate& d) { return d.day() == 3; });
  // The columns run from Sunday to Saturday. The 1st falls in the last column of the first row,
  // the cells before it hold day 0, and the 2nd opens the next row.
  EXPECT_EQ(g.cells[0][6].day, 1);
  EXPECT_EQ(g.cells[0][5].day, 0);
  EXPECT_EQ(g.cells[1][0].day, 2);
  EXPECT_TRUE(g.cells[1][1].marked);
  EXPECT_FALSE(g.cells[1][0].marked);
  EXPECT_EQ(g.last_day, 30);
  EXPECT_EQ(g.selected_day, 30);
  EXPECT_EQ(PickedDate(QDate(2008, 11, 15), 30), QDate(2008, 11, 30));
  DayGridCells fresh;
  // Without a function to ask, no day is looked up. With no day selected before, the date's own
  // day is taken.
  MarkRecordedDays(&fresh, QDate(2008, 11, 15), nullptr);
  EXPECT_EQ(fresh.selected_day, 15);
}

class LanguageTest : public ClientTest {};

TEST_F(LanguageTest, CommandLineIdPicksItsFile) {
  // The file names 1033 as its language, but the 2052 given on the command line wins.
  WriteHomeFile("Lumora.ini", "[LanguageID]\nID=1033\n[LanguageINI]\n2052=chs.ini\n1033=eng.ini\n");
  WriteHomeFile("chs.ini", "[Font]\nName=文泉驿\nSize=10\n[String Table]\n6=请选择\n1020=查询\n");
  // Of two entries with the same number, the first is kept.
  WriteHomeFile("eng.ini", "[String Table]\n6=Choose a channel first!\n6=second\n");
  Language l;
  LoadLanguage(&l, "2052");
  EXPECT_TRUE(l.from_file);
  EXPECT_EQ(l.table.Text(6), "请选择");
  EXPECT_EQ(l.font.name, "文泉驿");
  EXPECT_EQ(l.font.size, 10);
  EXPECT_EQ(l.table.Text(7), "");
  LoadLanguage(&l, "");
  // An empty override falls back to the ID in Lumora.ini.
  EXPECT_EQ(l.table.Text(6), "Choose a channel first!");
  // eng.ini has no [Font], and the size 10 read from chs.ini must not linger in the reused object.
  EXPECT_EQ(l.font.size, 8);
}

TEST_F(LanguageTest, NotANumberUsesTheSystemLanguage) {
  char key[16];
  // The key is the system's language id padded to four digits. With no ID in the file and "abc"
  // not a number, this is the entry that gets used.
  std::snprintf(key, sizeof(key), "%.4d", SystemLanguageId());
  WriteHomeFile("Lumora.ini", std::string("[LanguageINI]\n") + key + "=sys.ini\n");
  WriteHomeFile("sys.ini", "[String Table]\n6=system\n");
  Language l;
  LoadLanguage(&l, "abc");
  EXPECT_EQ(l.table.Text(6), "system");
}

TEST_F(LanguageTest, WithoutAFileTheBuiltInTextsApply) {
  WriteHomeFile("Lumora.ini", "[LanguageINI]\n2052=chs.ini\n");
  WriteHomeFile("chs.ini", "[String Table]\n6=from the file\n");
  Language l;
  LoadLanguage(&l, "2052");
  ASSERT_EQ(l.table.Text(6), "from the file");
  // The same object still comes from a load that found a file, so this also shows that from_file
  // is set back.
  LoadLanguage(&l, "1041");  // no file for it, and no 1033.ini
  EXPECT_FALSE(l.from_file);
  ApplyBuiltInTexts(&l);
  EXPECT_EQ(l.table.Text(6), "请先选择录像通道！");
  EXPECT_EQ(l.table.Text(3013), "正常");
}

TEST(LanguageOverrideTest, OnlyOneArgumentCounts) {
  // Exactly one argument is taken as the language; with two, neither is used.
  EXPECT_EQ(LanguageOverride({"2052"}), "2052");
  EXPECT_EQ(LanguageOverride({"2052", "x"}), "");
  EXPECT_EQ(LanguageOverride({}), "");
}

}  // namespace
}  // namespace lumora::test
