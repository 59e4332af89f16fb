// Table tests of the regular-expression engine: pattern syntax, matching
// semantics, the limits that keep bad patterns safe, and the patterns board
// enumeration uses on real hardware-id and location texts.

#include <gtest/gtest.h>

#include <pthread.h>

#include <clocale>
#include <string>
#include <string_view>
#include <vector>

#include "corvak/regex.h"
#include "regex_test_support.h"

namespace {

using corvak::MatchState;
using corvak::Regex;
using corvak::RegexFlags;
using corvak::RegexMatch;
using corvak::WideMatchState;
using corvak::WideRegex;

constexpr uint32_t kS = RegexFlags::SingleLine;
constexpr uint32_t kM = RegexFlags::MultiLine;
constexpr uint32_t kG = RegexFlags::Global;
constexpr uint32_t kI = RegexFlags::IgnoreCase;
constexpr uint32_t kR = RegexFlags::RightToLeft;
constexpr uint32_t kX = RegexFlags::Extended;

using corvak::test::Spans;
using corvak::test::SpansOf;
using corvak::test::Widen;

const Spans kNoMatch;

enum Forms { kBoth, kNarrowOnly, kWideOnly };

struct Case {
  std::string pattern;
  uint32_t flags;
  std::string text;
  int32_t start;
  Spans expected;
  Forms forms = kBoth;
};

std::string Narrow16(std::u16string_view s) {
  std::string n;
  for (char16_t c : s) n.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return n;
}

Spans RunNarrow(const Case& c) {
  Regex re(c.pattern, c.flags);
  return SpansOf(re.Search(c.text, c.start));
}

Spans RunWide(const Case& c) {
  WideRegex re(Widen(c.pattern), c.flags);
  return SpansOf(re.Search(Widen(c.text), c.start));
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Scanning and literals.
      {"a)b", 0, "ab", -1, {0, 1}},
      {"x{abc}", 0, "x", -1, {0, 0}},
      {"x{,3}", 0, "yx", -1, {0, 0}},
      {"*a", 0, "b*a", -1, {1, 3}},
      {"a**", 0, "aa*", -1, {0, 3}},
      {"a**", 0, "aa", -1, kNoMatch},
      {"?a", 0, "b?a", -1, {1, 3}},  // a lone quantifier is its character
      {"\\x4G", 0, std::string("\x04G", 2), -1, {0, 2}},
      {"\\x", 0, "x", -1, {0, 1}},
      {"\\x{41}\\u0041", 0, "AA", -1, {0, 2}},
      {"\\u0141", 0, "A", -1, {0, 1}, kNarrowOnly},  // the 8-bit form keeps 0x41
      {"\\Qa.b\\E", 0, "axb a.b", -1, {4, 7}},
      {"\\Uab\\E", 0, "ab AB", -1, {3, 5}},
      {"\\Lab\\E", 0, "AB ab", -1, {3, 5}},
      {"\\VEN_", 0, "PCI\\VEN_", -1, {4, 8}},
      {"\\z\\p", 0, "zp", -1, {0, 2}},
      {"a b # note", kX, "a b ab", -1, {4, 6}},
      {"(?x)a b", 0, "ab a b", -1, {3, 6}},
      {"a(?#comment)b", 0, "ab", -1, {0, 2}},
      {"a\\tb\\n", 0, "a\tb\n", -1, {0, 4}},
      {"a\\", 0, "a\\", -1, {0, 2}},  // a final backslash is itself
      {"a\\x{}b", 0, std::string("a\0b", 3), -1, {0, 3}},
      {"\\x{41zz}B", 0, "AB", -1, {0, 2}},
      // Unclosed pieces run to the end of the pattern.
      {"x(ab", 0, "xab", -1, {0, 3, 1, 3}},
      {"x[ab", 0, "xb", -1, {0, 2}},
      {"a(?#note", 0, "ba", -1, {1, 2}},
      {"(?i", 0, "a", -1, {0, 0}},
      // A quantifier after a bar or an opening bracket is its character;
      // unknown option letters are skipped.
      {"a|*b", 0, "x*b", -1, {1, 3}},
      {"(+a)", 0, "x+a", -1, {1, 3, 1, 3}},
      {"(?qi)a", 0, "A", -1, {0, 1}},
      // Quantifiers.
      {"a{2,3}", 0, "aaaa", -1, {0, 3}},
      {"a{2,3}?", 0, "aaaa", -1, {0, 2}},
      {"a{2,}+a", 0, "aaaa", -1, kNoMatch},
      {"a{ 2 , }", 0, "aaaa", -1, {0, 4}},
      {"a{3,1}", 0, "aaaa", -1, {0, 3}},
      {"ba{0}", 0, "ba", -1, {0, 1}},
      {"a+?", 0, "aaa", -1, {0, 1}},
      {"a*", 0, "baaa", 0, {0, 0}},
      {"a*+a", 0, "abc", -1, kNoMatch},
      {"(?>a|ab)c", 0, "abc", -1, kNoMatch},
      {"(a*)*", 0, "aaa", -1, {0, 3, 0, 3}},
      {"(a*)*?b", 0, "aab", -1, {0, 3, 0, 2}},
      {"(|a)+", 0, "aaa", -1, {0, 3, 2, 3}},
      // A greedy repeat tries more iterations after an inner choice changes.
      {"(?:a|ab)*c", 0, "ababc", -1, {0, 5}},
      {"(a|ab)(c|bcd)(d*)", 0, "abcd", -1, {0, 4, 0, 1, 1, 4, 4, 4}},
      // Classes.
      {"[a-z]", kI, "A", -1, kNoMatch},
      {"[]", 0, "]x", -1, kNoMatch},
      {"[]a]", 0, "a]", -1, kNoMatch},  // an empty class, then "a]"
      {"[^]", 0, "\n", -1, {0, 1}},
      {"[a-]+", 0, "x-a-", -1, {1, 4}},
      {"[\\d_]+", 0, "ab1_2c", -1, {2, 5}},
      {"[\\b]", 0, "\b", -1, {0, 1}},
      {"[\\1]+", 0, "a\\1", -1, {1, 3}},
      {"[z-a]", 0, "m", -1, kNoMatch},
      {"\\s", 0, "\f", -1, kNoMatch},
      {"\\s", kR, "\f", -1, {0, 1}},
      {"[:digit:]", 0, "a5", -1, {1, 2}},
      {"[[:^digit:]5]", 0, "5", -1, {0, 1}},
      {"[[:^digit:]5]", 0, "7", -1, kNoMatch},
      {"[[:^digit:]5]", 0, "x", -1, {0, 1}},
      {"[[:alpha:]]+", 0, "ab1", -1, {0, 2}},
      {"[:bogus:]", 0, "abc", -1, kNoMatch},
      {"[:^bogus:]", 0, "abc", -1, kNoMatch},
      {"[[:xdigit:]]+", 0, "xfF09g", -1, {1, 5}},
      {".", 0, "\na", -1, {1, 2}},
      {".", kS, "\na", -1, {0, 1}},
      {"\\w+", 0, "\xE9" "ab_9\xE9", -1, {1, 5}},
      {"[\\x20-\\xFF]", 0, "\x01\xE9", -1, {1, 2}},
      {"[\\x80-\\xFF]+", 0, "a\x80\xFF", -1, {1, 3}},
      // Anchors.
      {"a\\Bb", 0, "ab", -1, {0, 2}},
      {"a\\B ", 0, "a ", -1, kNoMatch},
      {"a\\b ", 0, "a ", -1, {0, 2}},
      {"\\b\\w", 0, "\xE9" "a", -1, {1, 2}},
      {"a$", 0, "a\n", -1, kNoMatch},
      {"a$", kM, "a\n", -1, {0, 1}},
      {"a\\Z", kM, "a\n", -1, kNoMatch},
      {"^b", kM, "a\r\nb", -1, {3, 4}},
      {"^", kM, "a\r\nb", 1, {3, 3}},
      {"^b", kM, "a\rb", -1, {2, 3}},
      {"a$", kM, "a\r\n", -1, {0, 1}},
      {"\\r$", kM, "a\r\n", -1, kNoMatch},
      {"^a", 0, "ba", 1, kNoMatch},
      {"\\Ga", kG, "aab", 1, {1, 2}},
      {"\\Ga", kG, "aab", 2, kNoMatch},
      {"\\Ga", 0, "ba", -1, {1, 2}},
      // Groups, names and numbering.
      {"(?<n>a)(b)", 0, "ab", -1, {0, 2, 1, 2, 0, 1}},
      {"(?<A>x)(?<a>y)", 0, "xy", -1, {0, 2, 1, 2}},
      {"(?'q'a)(?P<r>b)(?P'z'c)", 0, "abc", -1, {0, 3, 0, 1, 1, 2, 2, 3}},
      {"(?<4>a)", 0, "a", -1, {0, 1, -1, -1, -1, -1, -1, -1, 0, 1}},
      {"(?<x>a)\\k<x>\\k'x'", 0, "aaa", -1, {0, 3, 0, 1}},
      {"(?<x>a)\\k<X>", 0, "aa", -1, {0, 2, 0, 1}},
      {"(a)\\k<nope>", 0, "aa", -1, kNoMatch},
      {"(a)\\k<1>\\g1", 0, "aaa", -1, {0, 3, 0, 1}},
      {"(a)?b\\1", 0, "b", -1, kNoMatch},
      {"(a)\\1", kI, "aA", -1, {0, 2, 0, 1}},
      {"a(?i)b|c", 0, "C", -1, {0, 1}},
      {"a(?i)b|c", 0, "aB", -1, {0, 2}},
      {"(a(?i)b)c", 0, "aBC", -1, kNoMatch},
      {"(a(?i)b)c", 0, "aBc", -1, {0, 3, 0, 2}},
      {"(?i:a)b", 0, "AB Ab", -1, {3, 5}},
      {"(?i)a(?-i)b", 0, "AB Ab", -1, {3, 5}},
      {"(?i(a)b)", 0, "AB", -1, {0, 2, 0, 1}},
      {"(?m)a$", 0, "a\n", -1, {0, 1}},
      // Look-around, atomic groups, conditionals, recursion.
      {"(?:(?!(a)b)|a)", 0, "ab", -1, {0, 1, -1, -1}},
      {"(?=(a))a", 0, "a", -1, {0, 1, 0, 1}},
      // After a cut no group points into the removed captures, even when a
      // later capture takes the place of the removed one.
      {"(?:(?>(a))x|(a))", 0, "ab", -1, {0, 1, -1, -1, 0, 1}},
      {"(?:(a)++x|(a))", 0, "ab", -1, {0, 1, -1, -1, 0, 1}},
      {"(?:(?=(a))x|(a))", 0, "ab", -1, {0, 1, -1, -1, 0, 1}},
      {"(?:(?!(a)b)|(a))", 0, "ab", -1, {0, 1, -1, -1, 0, 1}},
      {"(?:(?(?=(a))ax)|(a))", 0, "ab", -1, {0, 1, -1, -1, 0, 1}},
      {"(?<=ab+)c", 0, "abbbc", -1, {4, 5}},
      {"(?<=(a+))b", 0, "aab", -1, {2, 3, 0, 2}},
      {"(?<!a)b", 0, "abcb", -1, {3, 4}},
      {"(?<=\\d{2})x", 0, "1x22x", -1, {4, 5}},
      {"(?<=[\\d])x", 0, "ax1x", -1, {3, 4}},
      {"(?<=\\s)x", 0, "\fx", -1, {1, 2}},  // \s is right to left in a look-behind
      {"(?<a>x)|(?<a>y)", 0, "y", -1, {0, 1, 0, 1}},
      {"(?(5)a|b)", 0, "ab", -1, {1, 2}},
      {"(?>a+)b", 0, "aab", -1, {0, 3}},
      {"(a)?(?(1)b|c)", 0, "ab", -1, {0, 2, 0, 1}},
      {"(a)?(?(1)b|c)", 0, "c", -1, {0, 1, -1, -1}},
      {"(?(?=a)ab|cd)", 0, "xcd", -1, {1, 3}},
      {"(?(?=a)ab|cd)", 0, "xab", -1, {1, 3}},
      {"(?<x>a)?(?(x)b|c)", 0, "ab", -1, {0, 2, 0, 1}},
      {"(?(zz)zzz|y)", 0, "zzz", -1, {0, 3}},  // an unknown name is a look-ahead
      {"(?(zz)zzz|y)", 0, "zy", -1, {1, 2}},
      {"\\((?:[^()]|(?R))*\\)", 0, "x(a(b)c)y", -1, {1, 8}},
      {"(a(?1)?b)", 0, "aabb", -1, {0, 4, 0, 4}},
      // Backing out of a recursion leaves the outer, still open capture.
      {"(a(?1)?)ab", 0, "aab", -1, {0, 3, 0, 1}},
      {"(?<p>a(?R<p>)?b)", 0, "xaabb", -1, {1, 5, 1, 5}},
      {"a(?R<none>)b", 0, "ab", -1, {0, 2}},
      // Right to left.
      {"\\d+", kR, "a12b34", -1, {4, 6}},
      {"(\\d)(\\d)", kR, "a12b34", -1, {4, 6, 4, 5, 5, 6}},
      {"\\d+", kR, "a12b34", 4, {1, 3}},
      {"c", kR, "abc", 10, {2, 3}},
      {"(a+)(b+)", kR, "aabbab", -1, {4, 6, 4, 5, 5, 6}},
      {"(a)\\1", kR, "aa", -1, kNoMatch},  // the reference is met before its group
      {"\\1(a)", kR, "aa", -1, {0, 2, 1, 2}},
      {"a+?", kR, "aaa", -1, {2, 3}},
      {"a+", kR, "aaa", -1, {0, 3}},
      {"^a", kR, "aba", -1, {0, 1}},
      {"ab", kR, "abab", -1, {2, 4}},
      {"a(?=b)", kR, "ab", -1, {0, 1}},
      {"(?<=a)b", kR, "abab", -1, {3, 4}},
      {"a|ab", kR, "xab", -1, {1, 3}},  // from the right, "ab" ends at 3 first
      // Empty pattern and start positions.
      {"", 0, "", -1, {0, 0}},
      {"", 0, "abc", 2, {2, 2}},
      {"", 0, "abc", 10, {3, 3}},
      {"c", 0, "abc", 10, kNoMatch},
      {"b", 0, "ab", -7, {1, 2}},  // any negative start is the default
      {"a", kR, "aba", -7, {2, 3}},
      {"a", kR, "aba", 2, {0, 1}},
  };
  return cases;
}

TEST(RegexTable, NarrowForm) {
  for (const Case& c : Cases()) {
    if (c.forms == kWideOnly) continue;
    EXPECT_EQ(RunNarrow(c), c.expected) << "pattern " << c.pattern << " on " << c.text;
  }
}

TEST(RegexTable, WideForm) {
  for (const Case& c : Cases()) {
    if (c.forms == kNarrowOnly) continue;
    EXPECT_EQ(RunWide(c), c.expected) << "pattern " << c.pattern << " on " << c.text;
  }
}

TEST(RegexTable, WideOnlyCodes) {
  WideRegex re(u"\\u0141+");
  EXPECT_EQ(SpansOf(re.Search(u"A\u0141\u0141")), (Spans{1, 3}));
  WideRegex range(u"[\\x{100}-\\x{FFFF}]");
  EXPECT_EQ(SpansOf(range.Search(u"\u00FF\uFFFF")), (Spans{1, 2}));
  WideRegex word(u"\\w");
  EXPECT_FALSE(word.Search(u"\u0141").Matched());
  // Codes above 0xFF are never taken by their low byte: U+0141, U+0161 and
  // U+0131 are not A, a and 1, in no class and under no case folding.
  const std::u16string high = u"\u0141\u0161\u0131";
  const struct {
    const char16_t* pattern;
    bool matches;
  } cases[] = {{u"A", false},           {u"a", false},           {u"[a-c]", false},
               {u"\\d", false},         {u"[[:alnum:]]", false}, {u"[^\\x00-\\x{FF}]", true}};
  for (const auto& c : cases)
    EXPECT_EQ(WideRegex(c.pattern, kI).Search(high).Matched(), c.matches) << Narrow16(c.pattern);
  EXPECT_EQ(SpansOf(WideRegex(u"[^\\x00-\\x{FF}]+").Search(u"x" + high)), (Spans{1, 4}));
}

TEST(RegexTable, NamedGroupResultLayout) {
  Regex re("(?<n>a)(b)");
  RegexMatch m = re.Search("ab");
  std::vector<int32_t> raw(m.Data(), m.Data() + m.Size());
  EXPECT_EQ(raw, (std::vector<int32_t>{1, 2, 0, 2, 1, 2, 0, 1}));
  EXPECT_EQ(re.GroupNumber("n"), 2);
  EXPECT_EQ(re.GroupNumber("N"), 2);
  EXPECT_EQ(re.GroupNumber("m"), -1);
  EXPECT_EQ(m.Get(99, -7), -7);
  RegexMatch copy;
  copy.Append(m.Data(), m.Size());
  EXPECT_EQ(copy.Start(re.GroupNumber("n")), 0);
}

TEST(RegexTable, QuantifierDigitsDependOnForm) {
  const std::string a123(123, 'a');
  const std::string a1234(1234, 'a');
  Regex narrow("a{1234}");
  EXPECT_EQ(SpansOf(narrow.Search(a1234)), (Spans{0, 123}));
  EXPECT_EQ(SpansOf(narrow.Search(a123)), (Spans{0, 123}));
  WideRegex wide(u"a{1234}");
  EXPECT_EQ(SpansOf(wide.Search(Widen(a1234))), (Spans{0, 1234}));
  EXPECT_FALSE(wide.Search(Widen(a123)).Matched());
}

TEST(RegexTable, NullPatternAndClearNeverMatch) {
  Regex re;
  EXPECT_FALSE(re.Search("").Matched());
  re.Compile(nullptr, 0, 0);
  EXPECT_FALSE(re.IsCompiled());
  EXPECT_FALSE(re.Search("abc").Matched());
  re.Compile("b");
  EXPECT_TRUE(re.Search("abc").Matched());
  re.Clear();
  EXPECT_FALSE(re.Search("abc").Matched());
  // An empty view is the empty pattern, not a missing one.
  re.Compile(std::string_view{});
  EXPECT_EQ(SpansOf(re.Search("abc", 1)), (Spans{1, 1}));
  Regex moved(std::move(re));
  EXPECT_TRUE(moved.Search("abc").Matched());
  // A pattern need not end in a NUL; nothing past its length is read.
  const char pattern[] = {'a', 'b', 'X'};
  moved.Compile(pattern, 2, 0);
  EXPECT_EQ(SpansOf(moved.Search("xabX")), (Spans{1, 3}));
}

TEST(RegexTable, MatchAtTriesOnlyTheStart) {
  Regex re("\\d+");
  EXPECT_FALSE(re.MatchAt("ab12", 0).Matched());
  EXPECT_EQ(SpansOf(re.MatchAt("ab12", 2)), (Spans{2, 4}));
  // A start beyond the text is taken as its end.
  EXPECT_EQ(SpansOf(Regex("").MatchAt("abc", 10)), (Spans{3, 3}));
  EXPECT_EQ(SpansOf(Regex("c", RegexFlags::RightToLeft).MatchAt("abc", 10)), (Spans{2, 3}));
  EXPECT_FALSE(re.MatchAt("ab12", 10).Matched());
}

// A search starting at the previous match's end finds the next number and
// never the same one again, as board enumeration reads a location text.
template <typename CharT>
std::vector<int> NumbersOf(std::basic_string_view<CharT> text) {
  corvak::BasicRegex<CharT> number(std::basic_string<CharT>{'\\', 'b', '\\', 'd', '+'});
  std::vector<int> numbers;
  int32_t from = 0;
  for (;;) {
    RegexMatch m = number.Search(text, from);
    if (!m.Matched()) break;
    int value = 0;
    for (int32_t i = m.Start(); i < m.End(); ++i) value = value * 10 + (text[i] - '0');
    numbers.push_back(value);
    from = m.End();
  }
  return numbers;
}

TEST(RegexBoardPatterns, LocationNumbers) {
  EXPECT_EQ(NumbersOf<char>("PCI bus 3, device 4, function 0"), (std::vector<int>{3, 4, 0}));
  EXPECT_EQ(NumbersOf<char16_t>(u"PCI bus 3, device 4, function 0"), (std::vector<int>{3, 4, 0}));
  EXPECT_EQ(NumbersOf<char>("PCI bus 2, device 5, function 0"), (std::vector<int>{2, 5, 0}));
  EXPECT_EQ(NumbersOf<char>("PCI bus 12, device 10"), (std::vector<int>{12, 10}));
  // \b keeps digits inside a word from counting.
  EXPECT_EQ(NumbersOf<char>("bus2 x17 9"), (std::vector<int>{9}));
}

// The four characters before the end of a match, read as hexadecimal.
template <typename CharT>
int HexBeforeEnd(std::basic_string_view<CharT> text, const RegexMatch& m) {
  int value = 0;
  for (int32_t i = m.End() - 4; i < m.End(); ++i) {
    const int c = text[i];
    value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

TEST(RegexBoardPatterns, HardwareIdParts) {
  const std::string_view ids[] = {
      "PCI\\VEN_1131&DEV_7134&SUBSYS_01385168&REV_01",
      "PCI\\VEN_1131&DEV_7130&SUBSYS_00000000&REV_01",
  };
  const int devices[] = {0x7134, 0x7130};
  Regex device("&DEV_....");
  Regex vendor("\\VEN_....");
  for (int i = 0; i < 2; ++i) {
    RegexMatch d = device.Search(ids[i]);
    ASSERT_TRUE(d.Matched());
    EXPECT_EQ(d.Start(), 12);
    EXPECT_EQ(HexBeforeEnd(ids[i], d), devices[i]);
    RegexMatch v = vendor.Search(ids[i]);
    ASSERT_TRUE(v.Matched());
    EXPECT_EQ(HexBeforeEnd(ids[i], v), 0x1131);
  }
  // The dots match anything but a line feed.
  EXPECT_FALSE(device.Search("PCI\\VEN_1131&DEV_71\n4").Matched());
  EXPECT_FALSE(device.Search("PCI\\VEN_1131&DEV_713").Matched());

  const std::u16string_view wide_id = u"PCI\\VEN_1131&DEV_7134&SUBSYS_01385168&REV_01";
  WideRegex wide_device(u"&DEV_....");
  WideRegex wide_vendor(u"\\VEN_....");
  EXPECT_EQ(HexBeforeEnd(wide_id, wide_device.Search(wide_id)), 0x7134);
  EXPECT_EQ(HexBeforeEnd(wide_id, wide_vendor.Search(wide_id)), 0x1131);
}

TEST(RegexLimits, RecursionTooDeepFailsToMatch) {
  MatchState state;
  Regex endless("(?R)");
  EXPECT_FALSE(endless.Search("a", -1, &state).Matched());
  EXPECT_TRUE(state.LimitReached());

  Regex nested("a(?R)?b");
  EXPECT_EQ(SpansOf(nested.Search(std::string(50, 'a') + std::string(50, 'b'), -1, &state)),
            (Spans{0, 100}));
  EXPECT_FALSE(state.LimitReached());
  EXPECT_FALSE(nested.Search(std::string(20000, 'a'), -1, &state).Matched());
  EXPECT_TRUE(state.LimitReached());
}

// The depth limit keeps a runaway recursion within a modest thread stack,
// even in a sanitizer build.
TEST(RegexLimits, RecursionLimitFitsInASmallStack) {
  struct Job {
    static void* Run(void* arg) {
      auto* limited = static_cast<bool*>(arg);
      MatchState state;
      Regex nested("a(?R)?b");
      *limited = !nested.Search(std::string(20000, 'a'), -1, &state).Matched() &&
                 state.LimitReached();
      Regex outer("((((((((((a(?R)?b))))))))))");
      *limited = *limited && !outer.Search(std::string(20000, 'a'), -1, &state).Matched();
      return nullptr;
    }
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  pthread_t thread;
  bool limited = false;
  ASSERT_EQ(pthread_create(&thread, &attr, &Job::Run, &limited), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(limited);
}

TEST(RegexLimits, PatternNesting) {
  auto nested = [](int depth) {
    return std::string(depth, '(') + "a" + std::string(depth, ')');
  };
  Regex ok(nested(corvak::kMaxPatternNesting));
  EXPECT_TRUE(ok.IsCompiled());
  RegexMatch m = ok.Search("xa");
  EXPECT_EQ(m.Start(corvak::kMaxPatternNesting), 1);
  Regex deep(nested(100000));
  EXPECT_FALSE(deep.IsCompiled());
  EXPECT_FALSE(deep.Search("a").Matched());
  WideRegex wide_deep(Widen(nested(100000)));
  EXPECT_FALSE(wide_deep.Search(u"a").Matched());
}

TEST(RegexLimits, StepLimitBoundsBacktracking) {
  Regex explosive("(a|a)*b");
  WideMatchState unused;
  MatchState state;
  state.SetStepLimit(100000);
  EXPECT_FALSE(explosive.Search(std::string(40, 'a'), -1, &state).Matched());
  EXPECT_TRUE(state.LimitReached());
  EXPECT_TRUE(explosive.Search("aab", -1, &state).Matched());
  EXPECT_FALSE(state.LimitReached());
}

// A search cut off by its step limit reports no match, never the partial
// state it stopped in.
TEST(RegexLimits, AbandonedSearchReportsNoMatch) {
  MatchState state;
  state.SetStepLimit(10);
  EXPECT_FALSE(Regex("a*").Search(std::string(100, 'a'), -1, &state).Matched());
  EXPECT_TRUE(state.LimitReached());
  // Found by the fuzzer: on an empty text this once "matched" (0,1).
  const std::string pattern =
      "\n\\g(?R~)(\x02*~\\g(?1)(?1~\\g(?1\x19!(?1\xFC((\xAF(?R))\r|\\xA{#\xC8";
  Regex fuzzed(pattern, RegexFlags::Extended | RegexFlags::IgnoreCase);
  state.SetStepLimit(200000);
  EXPECT_FALSE(fuzzed.Search("", 104, &state).Matched());
}

TEST(RegexLimits, LongTextsNeedNoDeepStack) {
  Regex re("(?:a|b)*c");
  std::string text(200000, 'a');
  text += 'c';
  EXPECT_EQ(SpansOf(re.Search(text)), (Spans{0, 200001}));
  Regex lazy("(a)+?c");
  EXPECT_EQ(SpansOf(lazy.Search(text)), (Spans{0, 200001, 199999, 200000}));
}

TEST(RegexLocale, ClassesIgnoreTheProcessLocale) {
  // Whatever locale a host sets, bytes above 0x7F are in no class and do
  // not fold.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  for (const char* name : {"C.UTF-8", "en_US.ISO-8859-1", "de_DE.ISO-8859-1"}) {
    std::setlocale(LC_ALL, name);
    EXPECT_FALSE(Regex("\\w").Search("\xE9").Matched());
    EXPECT_FALSE(Regex("[[:alpha:]]").Search("\xE9\xC9").Matched());
    EXPECT_FALSE(Regex("\xE9", RegexFlags::IgnoreCase).Search("\xC9").Matched());
    EXPECT_TRUE(Regex("[[:^alpha:]]").Search("\xE9").Matched());
  }
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(RegexState, ReusedStateGivesTheSameResults) {
  Regex re("(a+)(b)?");
  MatchState state;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SpansOf(re.Search("xaab", -1, &state)), (Spans{1, 4, 1, 3, 3, 4}));
    EXPECT_EQ(SpansOf(re.Search("xaa", -1, &state)), (Spans{1, 3, 1, 3, -1, -1}));
  }
  Regex other("(?<g>c)");
  EXPECT_EQ(SpansOf(other.Search("abc", -1, &state)), (Spans{2, 3, 2, 3}));
}

}  // namespace
