// The board interface's own regular-expression engine.
//
// Board enumeration reads the vendor and device numbers of a hardware id and
// the bus, device and function numbers of a location text with a few small
// patterns. The engine is a general backtracking matcher in two forms of one
// design: Regex works on 8-bit text (char), WideRegex on 16-bit text
// (char16_t). Lengths and positions always count characters, never bytes.
//
// Typical use:
//
//   corvak::Regex number("\\b\\d+");
//   corvak::RegexMatch m = number.Search("PCI bus 3, device 4, function 0");
//   if (m.Matched()) { int begin = m.Start(0), end = m.End(0); ... }
//   m = number.Search(text, m.End(0));   // the next number
//
// Syntax, in brief:
//   literals and escapes   a \. \\ \t \n \r \f \v \a \e \xHH \uHHHH \x{H..}
//                          \Q...\E quotes, \L...\E and \U...\E quote in lower or
//                          upper case; any other escaped character is itself
//                          (so \V is V and \z is z)
//   classes                . [abc] [^a-z] [[:alpha:]] [:digit:] \d \D \w \W \s \S
//   anchors                ^ $ (line start and end under MultiLine; CR, LF
//                          and CR LF end lines) \A \Z (text start and end)
//                          \b \B \G
//   quantifiers            * + ? {n} {n,} {n,m}, lazy with ?, possessive
//                          with +; bounds have up to 3 digits in the 8-bit
//                          form and 6 in the 16-bit form
//   groups                 (...) (?:...) (?<name>...) (?'name'...)
//                          (?P<name>...) (?<5>...) (?>...) (?#comment)
//   options                (?imsg-imsg) (?i:...)
//   look-around            (?=...) (?!...) (?<=...) (?<!...) (look-behind of
//                          any length)
//   back-references        \1 \k<name> \k'name' \g<2>
//   conditionals           (?(1)yes|no) (?(name)yes|no) (?(?=...)yes|no)
//   recursion              (?R) (?1) (?R<name>)
// Named groups are numbered after all unnamed ones, in order of appearance;
// names that differ only in the case of A-Z share one number.
//
// Compiling never fails: every pattern, however malformed, yields something
// that can be searched (an unclosed group runs to the end of the pattern, an
// escape without a meaning of its own is its letter, and so on). Only a
// pattern nested deeper than kMaxPatternNesting groups compiles to nothing;
// IsCompiled() then reports false and every search reports no match.
//
// Searching needs no native stack in proportion to the text: backtracking
// data lives in the match state. Only pattern nesting and recursion ((?R),
// (?1)) nest native calls; recursion deeper than a fixed limit fails the
// search (no match, BasicMatchState::LimitReached()) instead of running the
// thread out of stack. The deepest search stays within 2 MiB of stack even
// in a sanitizer build.
//
// Character classes, word characters and case folding use fixed ASCII
// tables, whatever locale the host process has set: only A-Z and a-z fold,
// and codes 0x80 and above belong to no class except a negated one. The 8-bit
// form treats its characters as unsigned codes 0 to 255.
//
// Thread safety: a compiled BasicRegex is never changed by a search, so any
// number of threads may search it at once, each with its own match state (or
// none). Compile, Clear and destruction must not overlap a search.

#ifndef CORVAK_REGEX_H_
#define CORVAK_REGEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace corvak {

namespace regex_internal {
template <typename CharT> struct CompiledPattern;
template <typename CharT> struct MatchContext;
}  // namespace regex_internal

// Compile flags. Four of them can also be switched inside a pattern with the
// option letters (?i) (?m) (?s) (?g) and cleared with (?-i) and so on.
struct RegexFlags {
  // "." also matches LF. Inline letter s.
  static constexpr uint32_t SingleLine = 0x01;
  // "^" and "$" also match at line starts and line ends. Inline letter m.
  static constexpr uint32_t MultiLine = 0x02;
  // "\G" is tied to the search start; without it "\G" matches anywhere.
  // Inline letter g.
  static constexpr uint32_t Global = 0x04;
  // Literal text and back-references compare A-Z and a-z without regard to
  // case. Character classes are not affected. Inline letter i.
  static constexpr uint32_t IgnoreCase = 0x08;
  // The search starts at the end of the text and moves leftwards; every
  // element matches leftwards from the current position.
  static constexpr uint32_t RightToLeft = 0x10;
  // Whitespace and "#" comments outside quoting are skipped in the pattern.
  static constexpr uint32_t Extended = 0x20;
};

// Patterns nested deeper than this many groups, look-arounds and
// conditionals compile to nothing (IsCompiled() is false).
constexpr int kMaxPatternNesting = 200;

// The result of a search: a flat array of 32-bit integers.
//
// After a successful search it holds 2N + 4 integers, N being the highest
// group number of the pattern: [0] is 1, [1] is N, then the start and end of
// group g at [2 + 2g] and [3 + 2g] (start <= end), or -1 and -1 when group g
// took part in no capture. Group 0 is the whole match. After a search that
// found nothing the array is empty. Named groups are read by their number
// (BasicRegex::GroupNumber).
class RegexMatch {
 public:
  RegexMatch() = default;

  // The integer at `index`, or `default_value` when index is past the end.
  int32_t Get(size_t index, int32_t default_value) const {
    return index < values_.size() ? values_[index] : default_value;
  }
  // Appends `count` integers; copying a result into another is Clear() then
  // Append() of the other's Data().
  void Append(const int32_t* values, size_t count) {
    values_.insert(values_.end(), values, values + count);
  }
  void Clear() { values_.clear(); }
  size_t Size() const { return values_.size(); }
  const int32_t* Data() const { return values_.data(); }

  bool Matched() const { return Get(0, 0) != 0; }
  // N, the highest group number (groups 0 to N); 0 when nothing matched.
  int32_t GroupCount() const { return Matched() ? Get(1, 0) : 0; }
  // Start and end of a group, -1 when it is unset or out of range.
  int32_t Start(int32_t group = 0) const { return Span(group, 0); }
  int32_t End(int32_t group = 0) const { return Span(group, 1); }
  bool HasGroup(int32_t group) const { return Start(group) >= 0; }

 private:
  int32_t Span(int32_t group, int which) const {
    if (group < 0 || !Matched()) return -1;
    return Get(2 + 2 * static_cast<size_t>(group) + which, -1);
  }

  std::vector<int32_t> values_;
};

// Per-search working storage: the backtrack stack, the capture records and
// the group slots. A search without a state uses a local one; a caller that
// searches often can keep one and pass it in, so its storage is reused.
template <typename CharT>
class BasicMatchState {
 public:
  BasicMatchState();
  ~BasicMatchState();
  BasicMatchState(const BasicMatchState&) = delete;
  BasicMatchState& operator=(const BasicMatchState&) = delete;

  // Bounds the work of each search made with this state to about `steps`
  // element calls; a search that would need more reports no match. 0 (the
  // default) means no bound. Useful for patterns from untrusted sources,
  // whose backtracking can take exponential time.
  void SetStepLimit(uint64_t steps);

  // True when the latest search with this state was abandoned because it
  // reached the step limit or the nesting limit of recursion (it then
  // reported no match).
  bool LimitReached() const;

 private:
  template <typename> friend class BasicRegex;
  std::unique_ptr<regex_internal::MatchContext<CharT>> context_;
};

template <typename CharT>
class BasicRegex {
 public:
  using StringView = std::basic_string_view<CharT>;

  // An empty object: every search reports no match until Compile.
  BasicRegex();
  // Compiles `pattern` with `flags` (RegexFlags bits).
  explicit BasicRegex(StringView pattern, uint32_t flags = 0);
  ~BasicRegex();
  BasicRegex(BasicRegex&&) noexcept;
  BasicRegex& operator=(BasicRegex&&) noexcept;
  BasicRegex(const BasicRegex&) = delete;
  BasicRegex& operator=(const BasicRegex&) = delete;

  // Replaces any earlier compilation. `length` counts characters; nothing
  // at or past it is read, and the pattern need not end in a NUL. A null
  // pattern only clears, so that every later search reports no match.
  void Compile(const CharT* pattern, size_t length, uint32_t flags);
  void Compile(StringView pattern, uint32_t flags = 0);

  // Drops the compiled pattern; searches then report no match.
  void Clear();

  bool IsCompiled() const;
  uint32_t Flags() const;
  // The highest capture group number of the pattern (0 when it has none).
  int32_t GroupCount() const;
  // The number compilation gave to the first group named `name` (compared
  // without regard to the case of A-Z), or -1 when no group bears it.
  int32_t GroupNumber(StringView name) const;

  // Finds the first position, in search order, at which the pattern
  // matches, and the first match there in the pattern's priority order.
  // Positions run from `start` up to the text length, or, for a RightToLeft
  // pattern, from `start` down to 0. A negative start means the default: 0,
  // or the text length for a RightToLeft pattern. A start past the end of
  // the text is taken as the end. A `const CharT*` text converts to the
  // view up to its NUL.
  RegexMatch Search(StringView text, int32_t start = -1,
                    BasicMatchState<CharT>* state = nullptr) const;

  // Like Search, but tries the start position only.
  RegexMatch MatchAt(StringView text, int32_t start = -1,
                     BasicMatchState<CharT>* state = nullptr) const;

 private:
  RegexMatch Run(StringView text, int32_t start, bool only_at_start,
                 BasicMatchState<CharT>* state) const;

  std::unique_ptr<regex_internal::CompiledPattern<CharT>> pattern_;
};

using Regex = BasicRegex<char>;
using WideRegex = BasicRegex<char16_t>;
using MatchState = BasicMatchState<char>;
using WideMatchState = BasicMatchState<char16_t>;

extern template class BasicMatchState<char>;
extern template class BasicMatchState<char16_t>;
extern template class BasicRegex<char>;
extern template class BasicRegex<char16_t>;

}  // namespace corvak

#endif  // CORVAK_REGEX_H_
