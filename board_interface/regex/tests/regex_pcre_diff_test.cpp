// Differential test: our engine against PCRE2, 8-bit and 16-bit.
//
// Patterns are generated as a tree and written out twice, once in our
// syntax and once in PCRE2's, from the part of the language where the two
// engines mean the same thing: literals, plain classes, \d \w \s (texts hold
// no FF, VT or CR), anchors, greedy, lazy and possessive quantifiers on atoms
// that cannot match empty, alternation, capturing and non-capturing groups,
// back-references to groups closed earlier, look-ahead, fixed-length
// look-behind, atomic groups, conditionals on groups closed earlier and
// (?i:...) groups. Every generated case must give the same match and the
// same span for every group.

#include <gtest/gtest.h>

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <cstdio>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "corvak/regex.h"
#include "regex_test_support.h"

namespace {

using corvak::RegexFlags;
using corvak::test::Spans;
using corvak::test::SpansOf;
using corvak::test::Widen;

// One generated pattern piece in both syntaxes.
struct Piece {
  std::string ours;
  std::string pcre;
  bool nullable = false;  // may match the empty string
};

struct Context {
  bool ignore_case = false;
  bool in_lookbehind = false;  // fixed length only, no references
  int depth = 0;
};

class PatternGenerator {
 public:
  PatternGenerator(uint32_t seed, bool wide) : rng_(seed), wide_(wide) {}

  // Dense patterns use few characters and many quantified groups with
  // alternatives, so that backtracking into repeats is exercised hard.
  Piece Pattern(bool ignore_case, bool dense) {
    dense_ = dense;
    groups_ = 0;
    closed_.clear();
    Context ctx;
    ctx.ignore_case = ignore_case;
    return Alternation(ctx);
  }

  int groups() const { return groups_; }
  std::mt19937& rng() { return rng_; }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // A text character written as a pattern literal: {ours, pcre}.
  std::pair<std::string, std::string> LiteralChar(const Context& ctx, bool in_class) {
    static const char* const kPlain[] = {"a", "a", "b", "b", "c", "A", "B", "0", "1", "_", " "};
    int k = Pick(14);
    if (k < 11) return {kPlain[k], kPlain[k]};
    if (k == 11) return {"\\n", "\\n"};
    if (k == 12) return {in_class ? "\\-" : "-", in_class ? "\\-" : "-"};
    if (wide_ && Chance(50)) return {"\\u0141", "\\x{141}"};
    return {"\\xE9", "\\xE9"};
  }

  Piece Literal(const Context& ctx, int max_length) {
    Piece p;
    int n = 1 + Pick(max_length);
    for (int i = 0; i < n; ++i) {
      auto c = LiteralChar(ctx, false);
      p.ours += c.first;
      p.pcre += c.second;
    }
    return p;
  }

  Piece Class(const Context& ctx) {
    // Letters in a class would meet IgnoreCase differently: ours ignores it
    // in classes, PCRE2 does not. Under IgnoreCase classes hold no letters.
    Piece p;
    int kind = Pick(10);
    if (kind == 0) {
      p.ours = p.pcre = ".";
      return p;
    }
    if (kind <= 3) {
      static const char* const kShort[] = {"\\d", "\\D", "\\w", "\\W", "\\s", "\\S"};
      p.ours = p.pcre = kShort[Pick(6)];
      return p;
    }
    std::string ours = "[", pcre = "[";
    if (Chance(30)) {
      ours += "^";
      pcre += "^";
    }
    int members = 1 + Pick(3);
    for (int i = 0; i < members; ++i) {
      int m = Pick(7);
      if (m == 0 && !ctx.ignore_case) {
        ours += "a-c";
        pcre += "a-c";
      } else if (m == 1) {
        ours += "0-1";
        pcre += "0-1";
      } else if (m == 2) {
        static const char* const kShort[] = {"\\d", "\\w", "\\s", "\\D"};
        const char* s = kShort[Pick(ctx.ignore_case ? 1 : 4)];
        ours += s;
        pcre += s;
      } else if (m == 3) {
        // Unsigned 8-bit ranges: 0xE9 is inside.
        ours += "\\x20-\\xFF";
        pcre += "\\x20-\\xFF";
      } else {
        auto c = LiteralChar(ctx, true);
        if (ctx.ignore_case && (c.first == "a" || c.first == "b" || c.first == "c" ||
                                c.first == "A" || c.first == "B")) {
          c = {"0", "0"};
        }
        ours += c.first;
        pcre += c.second;
      }
    }
    p.ours = ours + "]";
    p.pcre = pcre + "]";
    return p;
  }

  Piece Anchor() {
    Piece p;
    p.nullable = true;
    switch (Pick(7)) {
      case 0: p.ours = p.pcre = "^"; break;
      case 1: p.ours = p.pcre = "$"; break;
      case 2: p.ours = p.pcre = "\\A"; break;
      case 3: p.ours = "\\Z"; p.pcre = "\\z"; break;
      case 4: p.ours = p.pcre = "\\b"; break;
      case 5: p.ours = p.pcre = "\\B"; break;
      default: p.ours = p.pcre = "\\G"; break;
    }
    return p;
  }

  Piece Wrap(const std::string& open, const Piece& body, const std::string& pcre_open) {
    Piece p;
    p.ours = open + body.ours + ")";
    p.pcre = pcre_open + body.pcre + ")";
    p.nullable = body.nullable;
    return p;
  }

  Piece Group(Context ctx, bool capturing) {
    int number = 0;
    if (capturing) number = ++groups_;
    ctx.depth++;
    Piece body = Alternation(ctx);
    if (capturing) closed_.push_back(number);
    return Wrap(capturing ? "(" : "(?:", body, capturing ? "(" : "(?:");
  }

  // A look-behind body: alternatives of fixed-length items only.
  Piece LookbehindBody(Context ctx) {
    ctx.in_lookbehind = true;
    ctx.depth++;
    Piece p;
    int alternatives = 1 + Pick(2);
    for (int a = 0; a < alternatives; ++a) {
      if (a > 0) {
        p.ours += "|";
        p.pcre += "|";
      }
      int items = 1 + Pick(3);
      for (int i = 0; i < items; ++i) {
        Piece item;
        int k = Pick(6);
        if (k <= 1) {
          item = Literal(ctx, 2);
        } else if (k <= 3) {
          item = Class(ctx);
        } else if (k == 4) {
          int number = ++groups_;
          Piece inner = Chance(50) ? Literal(ctx, 2) : Class(ctx);
          closed_.push_back(number);
          item = Wrap("(", inner, "(");
        } else {
          Piece inner = Class(ctx);
          std::string q = "{" + std::to_string(1 + Pick(2)) + "}";
          item.ours = inner.ours + q;
          item.pcre = inner.pcre + q;
        }
        p.ours += item.ours;
        p.pcre += item.pcre;
      }
    }
    return p;
  }

  Piece DenseAtom(Context ctx) {
    static const char* const kChars[] = {"a", "b", "a", "b", "c"};
    int k = Pick(ctx.depth >= 3 ? 3 : 8);
    Piece p;
    if (k <= 1) {
      p.ours = p.pcre = kChars[Pick(5)];
      return p;
    }
    if (k == 2) {
      p.ours = p.pcre = Chance(50) ? "[ab]" : "[^a]";
      return p;
    }
    if (k == 3 && !closed_.empty()) {
      int n = closed_[Pick(static_cast<int>(closed_.size()))];
      p.ours = "\\k<" + std::to_string(n) + ">";
      p.pcre = "\\g{" + std::to_string(n) + "}";
      p.nullable = true;
      return p;
    }
    return Group(ctx, Chance(50));
  }

  Piece Atom(Context ctx) {
    if (dense_ && !ctx.in_lookbehind) return DenseAtom(ctx);
    const bool deep = ctx.depth >= 3;
    const int choices = deep ? 3 : 12;
    int k = Pick(choices);
    if (ctx.in_lookbehind) k = Pick(2);
    switch (k) {
      case 0: return Literal(ctx, 3);
      case 1: return Class(ctx);
      case 2: return Anchor();
      case 3: return Group(ctx, true);
      case 4: return Group(ctx, false);
      case 5: {
        if (closed_.empty()) return Literal(ctx, 2);
        int n = closed_[Pick(static_cast<int>(closed_.size()))];
        Piece p;
        p.ours = "\\k<" + std::to_string(n) + ">";
        p.pcre = "\\g{" + std::to_string(n) + "}";
        p.nullable = true;  // the group may have captured the empty string
        return p;
      }
      case 6: {
        const bool positive = Chance(50);
        ctx.depth++;
        Piece body = Alternation(ctx);
        Piece p = Wrap(positive ? "(?=" : "(?!", body, positive ? "(?=" : "(?!");
        p.nullable = true;
        return p;
      }
      case 7: {
        const bool positive = Chance(50);
        Piece body = LookbehindBody(ctx);
        Piece p = Wrap(positive ? "(?<=" : "(?<!", body, positive ? "(?<=" : "(?<!");
        p.nullable = true;
        return p;
      }
      case 8: {
        ctx.depth++;
        Piece body = Alternation(ctx);
        return Wrap("(?>", body, "(?>");
      }
      case 9: {
        if (closed_.empty()) return Class(ctx);
        int n = closed_[Pick(static_cast<int>(closed_.size()))];
        ctx.depth++;
        Piece yes = Sequence(ctx);
        Piece p;
        std::string head = "(?(" + std::to_string(n) + ")";
        p.ours = head + yes.ours;
        p.pcre = head + yes.pcre;
        if (Chance(60)) {
          Piece no = Sequence(ctx);
          p.ours += "|" + no.ours;
          p.pcre += "|" + no.pcre;
          p.nullable = yes.nullable || no.nullable;
        } else {
          p.nullable = true;
        }
        p.ours += ")";
        p.pcre += ")";
        return p;
      }
      case 10: {
        Context inner = ctx;
        inner.ignore_case = true;
        inner.depth++;
        Piece body = Alternation(inner);
        return Wrap("(?i:", body, "(?i:");
      }
      default:
        return Literal(ctx, 1);
    }
  }

  // An atom, perhaps quantified. Only atoms that cannot match the empty
  // string are repeated: iterations that match nothing end a repeat by
  // different rules in the two engines.
  Piece Quantified(const Context& ctx) {
    Piece atom = Atom(ctx);
    if (ctx.in_lookbehind || atom.nullable || !Chance(dense_ ? 60 : 40)) return atom;
    // A quantifier after a literal run applies to its last character only.
    std::string q;
    bool may_be_empty = false;
    switch (Pick(6)) {
      case 0: q = "*"; may_be_empty = true; break;
      case 1: q = "+"; break;
      case 2: q = "?"; may_be_empty = true; break;
      case 3: q = "{" + std::to_string(1 + Pick(3)) + "}"; break;
      case 4: {
        int lo = Pick(3);
        q = "{" + std::to_string(lo) + "," + std::to_string(lo + 1 + Pick(3)) + "}";
        may_be_empty = lo == 0;
        break;
      }
      default: {
        int lo = Pick(3);
        q = "{" + std::to_string(lo) + ",}";
        may_be_empty = lo == 0;
        break;
      }
    }
    if (q[0] != '{' || q.find(',') != std::string::npos) {
      int mode = Pick(3);
      if (mode == 1) q += "?";
      if (mode == 2) q += "+";
    }
    Piece p;
    p.ours = atom.ours + q;
    p.pcre = atom.pcre + q;
    p.nullable = may_be_empty;
    return p;
  }

  Piece Sequence(const Context& ctx) {
    Piece p;
    p.nullable = true;
    int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) {
      Piece a = Quantified(ctx);
      p.ours += a.ours;
      p.pcre += a.pcre;
      p.nullable = p.nullable && a.nullable;
    }
    return p;
  }

  Piece Alternation(const Context& ctx) {
    Piece p = Sequence(ctx);
    int extra = Chance(dense_ ? 60 : 35) ? 1 + Pick(2) : 0;
    for (int i = 0; i < extra; ++i) {
      Piece s = Sequence(ctx);
      p.ours += "|" + s.ours;
      p.pcre += "|" + s.pcre;
      p.nullable = p.nullable || s.nullable;
    }
    return p;
  }

  std::mt19937 rng_;
  bool wide_;
  bool dense_ = false;
  int groups_ = 0;
  std::vector<int> closed_;
};

std::u16string TextOf(std::mt19937& rng, bool wide, bool dense) {
  if (dense) {
    std::u16string text;
    int length = std::uniform_int_distribution<int>(0, 10)(rng);
    for (int i = 0; i < length; ++i) {
      text.push_back(u"aabbc"[std::uniform_int_distribution<int>(0, 4)(rng)]);
    }
    return text;
  }
  static const char16_t kNarrow[] = u"aaabbbcAB01 _-\n\u00E9";
  static const char16_t kWide[] = u"aaabbbcAB01 _-\n\u00E9\u0141";
  const char16_t* alphabet = wide ? kWide : kNarrow;
  const int size = wide ? 17 : 16;
  std::u16string text;
  int length = std::uniform_int_distribution<int>(0, 12)(rng);
  for (int i = 0; i < length; ++i) {
    text.push_back(alphabet[std::uniform_int_distribution<int>(0, size - 1)(rng)]);
  }
  return text;
}

std::string Narrow(const std::u16string& s) {
  std::string n;
  for (char16_t c : s) n.push_back(static_cast<char>(c));
  return n;
}

std::string Show(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}


struct Tally {
  int compared = 0;
  int matched = 0;
  int skipped = 0;
};

// DOLLAR_ENDONLY and ALT_CIRCUMFLEX give PCRE2 our "$" and "^". Its
// auto-possessification is switched off: in 10.42 it wrongly makes b?
// possessive in (b?(a)?+)b, which then fails on "b".
uint32_t PcreOptions(uint32_t flags) {
  uint32_t options = PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX | PCRE2_NO_AUTO_POSSESS;
  if (flags & RegexFlags::MultiLine) options |= PCRE2_MULTILINE;
  if (flags & RegexFlags::SingleLine) options |= PCRE2_DOTALL;
  if (flags & RegexFlags::IgnoreCase) options |= PCRE2_CASELESS;
  return options;
}

// PCRE2's 8-bit and 16-bit libraries under one set of names, so one body
// drives either form.
template <typename CharT>
struct Pcre2;

template <>
struct Pcre2<char> {
  using Code = pcre2_code_8;
  using CompileContext = pcre2_compile_context_8;
  using MatchData = pcre2_match_data_8;
  using Sptr = PCRE2_SPTR8;
  static constexpr const char* kName = "8-bit";
  static constexpr auto compile = &pcre2_compile_8;
  static constexpr auto code_free = &pcre2_code_free_8;
  static constexpr auto compile_context_create = &pcre2_compile_context_create_8;
  static constexpr auto compile_context_free = &pcre2_compile_context_free_8;
  static constexpr auto set_newline = &pcre2_set_newline_8;
  static constexpr auto match_data_create_from_pattern = &pcre2_match_data_create_from_pattern_8;
  static constexpr auto match_data_free = &pcre2_match_data_free_8;
  static constexpr auto match = &pcre2_match_8;
  static constexpr auto pattern_info = &pcre2_pattern_info_8;
  static constexpr auto get_ovector_pointer = &pcre2_get_ovector_pointer_8;
};

template <>
struct Pcre2<char16_t> {
  using Code = pcre2_code_16;
  using CompileContext = pcre2_compile_context_16;
  using MatchData = pcre2_match_data_16;
  using Sptr = PCRE2_SPTR16;
  static constexpr const char* kName = "16-bit";
  static constexpr auto compile = &pcre2_compile_16;
  static constexpr auto code_free = &pcre2_code_free_16;
  static constexpr auto compile_context_create = &pcre2_compile_context_create_16;
  static constexpr auto compile_context_free = &pcre2_compile_context_free_16;
  static constexpr auto set_newline = &pcre2_set_newline_16;
  static constexpr auto match_data_create_from_pattern = &pcre2_match_data_create_from_pattern_16;
  static constexpr auto match_data_free = &pcre2_match_data_free_16;
  static constexpr auto match = &pcre2_match_16;
  static constexpr auto pattern_info = &pcre2_pattern_info_16;
  static constexpr auto get_ovector_pointer = &pcre2_get_ovector_pointer_16;
};

// PCRE2's spans for one search; false when PCRE2 gave up (match limit).
template <typename CharT>
bool PcreSpans(typename Pcre2<CharT>::Code* code, const std::basic_string<CharT>& text, int start,
               Spans* spans) {
  using Pcre = Pcre2<CharT>;
  typename Pcre::MatchData* md = Pcre::match_data_create_from_pattern(code, nullptr);
  int rc = Pcre::match(code, reinterpret_cast<typename Pcre::Sptr>(text.data()), text.size(), start,
                       0, md, nullptr);
  bool ok = true;
  spans->clear();
  if (rc > 0) {
    uint32_t count = 0;
    Pcre::pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
    PCRE2_SIZE* ov = Pcre::get_ovector_pointer(md);
    for (uint32_t g = 0; g <= count; ++g) {
      bool set = static_cast<int>(g) < rc && ov[2 * g] != PCRE2_UNSET;
      // Our texts are short: every offset fits the engine's 32-bit spans.
      spans->push_back(set ? static_cast<int32_t>(ov[2 * g]) : -1);
      spans->push_back(set ? static_cast<int32_t>(ov[2 * g + 1]) : -1);
    }
  } else if (rc != PCRE2_ERROR_NOMATCH) {
    ok = false;
  }
  Pcre::match_data_free(md);
  return ok;
}

// The generator's narrow patterns and wide texts in the form `CharT`, and
// back to wide for messages.
template <typename CharT>
std::basic_string<CharT> FromNarrow(const std::string& s) {
  if constexpr (std::is_same_v<CharT, char>) {
    return s;
  } else {
    return Widen(s);
  }
}

template <typename CharT>
std::basic_string<CharT> FromWide(const std::u16string& s) {
  if constexpr (std::is_same_v<CharT, char>) {
    return Narrow(s);
  } else {
    return s;
  }
}

template <typename CharT>
std::u16string AsWide(const std::basic_string<CharT>& s) {
  if constexpr (std::is_same_v<CharT, char>) {
    return Widen(s);
  } else {
    return s;
  }
}

constexpr int kPatternsPerForm = 3000;
constexpr int kTextsPerPattern = 4;

uint32_t RandomFlags(std::mt19937& rng) {
  uint32_t flags = RegexFlags::Global;  // \G is the start offset, as in PCRE2
  int r = std::uniform_int_distribution<int>(0, 7)(rng);
  if (r & 1) flags |= RegexFlags::MultiLine;
  if (r & 2) flags |= RegexFlags::SingleLine;
  if (r & 4 && std::uniform_int_distribution<int>(0, 2)(rng) == 0) flags |= RegexFlags::IgnoreCase;
  return flags;
}

// Generated patterns, each on a few generated texts, through both engines
// in the form `CharT`: every case must give the same spans.
template <typename CharT>
void ExpectAgreementWithPcre2(uint32_t seed) {
  using Pcre = Pcre2<CharT>;
  PatternGenerator gen(seed, sizeof(CharT) == 2);
  typename Pcre::CompileContext* cc = Pcre::compile_context_create(nullptr);
  Pcre::set_newline(cc, PCRE2_NEWLINE_LF);
  Tally tally;
  corvak::BasicMatchState<CharT> state;
  for (int i = 0; i < kPatternsPerForm; ++i) {
    const uint32_t flags = RandomFlags(gen.rng());
    const bool dense = i % 2 == 1;
    Piece p = gen.Pattern((flags & RegexFlags::IgnoreCase) != 0, dense);
    const std::basic_string<CharT> pcre_pattern = FromNarrow<CharT>(p.pcre);
    int error = 0;
    PCRE2_SIZE offset = 0;
    typename Pcre::Code* code =
        Pcre::compile(reinterpret_cast<typename Pcre::Sptr>(pcre_pattern.data()),
                      pcre_pattern.size(), PcreOptions(flags), &error, &offset, cc);
    if (code == nullptr) {
      ++tally.skipped;
      continue;
    }
    corvak::BasicRegex<CharT> ours(FromNarrow<CharT>(p.ours), flags);
    for (int t = 0; t < kTextsPerPattern; ++t) {
      const std::basic_string<CharT> text =
          FromWide<CharT>(TextOf(gen.rng(), sizeof(CharT) == 2, dense));
      const int start =
          std::uniform_int_distribution<int>(0, 3)(gen.rng()) == 0
              ? std::uniform_int_distribution<int>(0, static_cast<int>(text.size()))(gen.rng())
              : 0;
      Spans expected;
      if (!PcreSpans<CharT>(code, text, start, &expected)) {
        ++tally.skipped;
        continue;
      }
      Spans got = SpansOf(ours.Search(text, start, &state));
      ++tally.compared;
      if (!expected.empty()) ++tally.matched;
      ASSERT_EQ(got, expected) << "ours " << p.ours << "  pcre " << p.pcre << "  flags " << flags
                               << "  text \"" << Show(AsWide(text)) << "\" from " << start;
    }
    Pcre::code_free(code);
  }
  Pcre::compile_context_free(cc);
  std::printf("%s: %d cases compared, %d matched, %d skipped\n", Pcre::kName, tally.compared,
              tally.matched, tally.skipped);
  EXPECT_GE(tally.compared, kPatternsPerForm * kTextsPerPattern * 9 / 10);
  EXPECT_GE(tally.matched, tally.compared / 5);
}

TEST(RegexPcreDiff, NarrowFormAgreesWithPcre2) { ExpectAgreementWithPcre2<char>(20261221); }

TEST(RegexPcreDiff, WideFormAgreesWithPcre2) { ExpectAgreementWithPcre2<char16_t>(77031); }

// Right to left: a RightToLeft search of a pattern is a forward search of
// the mirrored pattern (sequences reversed, ^ and $, \A and \z swapped) on
// the reversed text, so PCRE2 checks that mode too. Mirrored patterns keep
// to literals, classes, anchors, non-capturing, atomic and (?i:...) groups,
// alternation and quantifiers, and only the whole match is compared.
class MirrorGenerator {
 public:
  explicit MirrorGenerator(uint32_t seed) : rng_(seed) {}

  struct Pair {
    std::string ours;  // for our engine with RightToLeft
    std::string pcre;  // mirrored, for PCRE2 on the reversed text
    bool nullable = false;
    bool run = false;  // a literal run of more than one character
  };

  Pair Pattern(bool ignore_case) { return Alternation(ignore_case, 0); }
  std::mt19937& rng() { return rng_; }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  Pair Atom(bool ignore_case, int depth) {
    Pair p;
    int k = Pick(depth >= 3 ? 4 : 8);
    switch (k) {
      case 0:
      case 1: {
        // A literal run reads backwards: its mirror is the reversed run.
        static const char* const kChars[] = {"a", "b", "a", "b", "c", "A", "0", " ", "\\n"};
        int n = 1 + Pick(3);
        std::vector<std::string> run;
        for (int i = 0; i < n; ++i) run.push_back(kChars[Pick(9)]);
        for (int i = 0; i < n; ++i) p.ours += run[i];
        for (int i = n - 1; i >= 0; --i) p.pcre += run[i];
        p.run = n > 1;
        return p;
      }
      case 2: {
        static const char* const kClasses[] = {".", "\\d", "\\w", "\\W", "\\s", "\\S",
                                               "[ab]", "[^a]", "[0-9 ]", "[\\x20-\\xFF]"};
        p.ours = p.pcre = kClasses[Pick(ignore_case ? 6 : 10)];
        return p;
      }
      case 3: {
        static const char* const kOurs[] = {"^", "$", "\\A", "\\Z", "\\b", "\\B", "\\G"};
        static const char* const kPcre[] = {"$", "^", "\\z", "\\A", "\\b", "\\B", "\\G"};
        int a = Pick(7);
        p.ours = kOurs[a];
        p.pcre = kPcre[a];
        p.nullable = true;
        return p;
      }
      case 4:
      case 5: {
        Pair body = Alternation(ignore_case, depth + 1);
        p.ours = "(?:" + body.ours + ")";
        p.pcre = "(?:" + body.pcre + ")";
        p.nullable = body.nullable;
        return p;
      }
      case 6: {
        Pair body = Alternation(ignore_case, depth + 1);
        p.ours = "(?>" + body.ours + ")";
        p.pcre = "(?>" + body.pcre + ")";
        p.nullable = body.nullable;
        return p;
      }
      default: {
        Pair body = Alternation(true, depth + 1);
        p.ours = "(?i:" + body.ours + ")";
        p.pcre = "(?i:" + body.pcre + ")";
        p.nullable = body.nullable;
        return p;
      }
    }
  }

  Pair Quantified(bool ignore_case, int depth) {
    Pair atom = Atom(ignore_case, depth);
    // A quantifier after a run applies to its last character, which is
    // the first one of the mirrored run: only single characters here.
    if (atom.nullable || atom.run || !Chance(45)) return atom;
    static const char* const kQuantifiers[] = {"*", "+", "?", "{2}", "{1,3}", "{0,2}", "{2,}"};
    std::string q = kQuantifiers[Pick(7)];
    if (q != "{2}") {
      int mode = Pick(3);
      if (mode == 1) q += "?";
      if (mode == 2) q += "+";
    }
    Pair p;
    p.ours = atom.ours + q;
    p.pcre = atom.pcre + q;
    p.nullable = q[0] == '*' || q[0] == '?' || q.rfind("{0", 0) == 0;
    return p;
  }

  Pair Sequence(bool ignore_case, int depth) {
    Pair p;
    p.nullable = true;
    int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) {
      Pair a = Quantified(ignore_case, depth);
      p.ours += a.ours;
      p.pcre = a.pcre + p.pcre;  // the mirror runs the other way
      p.nullable = p.nullable && a.nullable;
    }
    return p;
  }

  Pair Alternation(bool ignore_case, int depth) {
    Pair p = Sequence(ignore_case, depth);
    int extra = Chance(40) ? 1 + Pick(2) : 0;
    for (int i = 0; i < extra; ++i) {
      Pair s = Sequence(ignore_case, depth);
      p.ours += "|" + s.ours;
      p.pcre += "|" + s.pcre;
      p.nullable = p.nullable || s.nullable;
    }
    return p;
  }

  std::mt19937 rng_;
};

TEST(RegexPcreDiff, RightToLeftAgreesWithMirroredPcre2) {
  MirrorGenerator gen(4711);
  pcre2_compile_context_8* cc = pcre2_compile_context_create_8(nullptr);
  pcre2_set_newline_8(cc, PCRE2_NEWLINE_LF);
  Tally tally;
  corvak::MatchState state;
  for (int i = 0; i < kPatternsPerForm; ++i) {
    const uint32_t flags = RandomFlags(gen.rng());
    MirrorGenerator::Pair p = gen.Pattern((flags & RegexFlags::IgnoreCase) != 0);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code_8* code = pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(p.pcre.data()),
                                         p.pcre.size(), PcreOptions(flags), &error, &offset, cc);
    if (code == nullptr) {
      ++tally.skipped;
      continue;
    }
    corvak::Regex ours(p.ours, flags | RegexFlags::RightToLeft);
    for (int t = 0; t < kTextsPerPattern; ++t) {
      const std::string text = Narrow(TextOf(gen.rng(), false, i % 2 == 1));
      const std::string reversed(text.rbegin(), text.rend());
      const int length = static_cast<int>(text.size());
      const int start = std::uniform_int_distribution<int>(0, 3)(gen.rng()) == 0
                            ? std::uniform_int_distribution<int>(0, length)(gen.rng())
                            : length;
      Spans mirrored;
      if (!PcreSpans<char>(code, reversed, length - start, &mirrored)) {
        ++tally.skipped;
        continue;
      }
      Spans expected;
      if (!mirrored.empty()) expected = {length - mirrored[1], length - mirrored[0]};
      Spans got = SpansOf(ours.Search(text, start, &state));
      ++tally.compared;
      if (!expected.empty()) ++tally.matched;
      ASSERT_EQ(got, expected) << "ours " << p.ours << "  mirrored pcre " << p.pcre << "  flags "
                               << flags << "  text \"" << Show(Widen(text)) << "\" from " << start;
    }
    pcre2_code_free_8(code);
  }
  pcre2_compile_context_free_8(cc);
  std::printf("right to left: %d cases compared, %d matched, %d skipped\n", tally.compared,
              tally.matched, tally.skipped);
  EXPECT_GE(tally.compared, kPatternsPerForm * kTextsPerPattern * 9 / 10);
  EXPECT_GE(tally.matched, tally.compared / 5);
}

}  // namespace
