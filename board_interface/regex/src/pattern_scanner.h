// Cuts a pattern into tokens for the compiler.
//
// A token is one pattern character, or an escape, either "meta" (it has a
// meaning in the pattern language) or literal (it stands for a character
// code). Which characters are meta depends on whether a bracket class is
// open and, for ":" and "^", on the tokens just before. Quoting (\Q \L \U
// up to \E), comments ((?# ...), and "#" lines under Extended) and skipped
// whitespace yield no token.

#ifndef CORVAK_REGEX_PATTERN_SCANNER_H_
#define CORVAK_REGEX_PATTERN_SCANNER_H_

#include <cstdint>

namespace corvak::regex_internal {

struct PatternToken {
  uint32_t ch = 0;      // a meta character, an escape letter, or a literal code
  bool meta = true;
  int32_t start = 0;    // index in the pattern
  int32_t length = 0;   // in pattern characters; 0 only for the end token

  bool IsEnd() const { return meta && length == 0 && ch == 0; }
  bool IsMeta(uint32_t c) const { return meta && length > 0 && ch == c; }
  bool IsLiteral() const { return !meta; }
};

template <typename CharT>
class PatternScanner {
 public:
  PatternScanner(const CharT* pattern, int32_t length, bool extended)
      : pattern_(pattern), length_(length), extended_(extended) {}

  // The next token; at or past the end of the pattern always the end token.
  PatternToken Next();
  // Makes every later Next() return the end token.
  void Stop() { position_ = length_; quoting_ = false; }

 private:
  enum class CaseMapping { kNone, kLower, kUpper };

  bool ScanOne(PatternToken* token);  // false: text skipped, no token
  bool ScanEscape(PatternToken* token);
  bool ScanQuoted(PatternToken* token);
  uint32_t At(int32_t i) const;       // code at i, 0 past the end
  PatternToken Make(uint32_t ch, bool meta, int32_t length) const;
  static uint32_t KeepBits(uint32_t code);

  const CharT* pattern_;
  int32_t length_;
  bool extended_;
  int32_t position_ = 0;
  int32_t bracket_depth_ = 0;
  bool quoting_ = false;
  CaseMapping mapping_ = CaseMapping::kNone;
  PatternToken last_{0, false, 0, 0};         // the token scanned last
  PatternToken before_last_{0, false, 0, 0};  // and the one before it
};

// The compiler's view of the token sequence: the previous, current, next and
// after-next token.
template <typename CharT>
class TokenWindow {
 public:
  TokenWindow(const CharT* pattern, int32_t length, bool extended)
      : scanner_(pattern, length, extended) {
    current_ = scanner_.Next();
    next_ = scanner_.Next();
    after_next_ = scanner_.Next();
  }

  const PatternToken& current() const { return current_; }
  const PatternToken& next() const { return next_; }
  const PatternToken& after_next() const { return after_next_; }

  void Advance() {
    previous_ = current_;
    current_ = next_;
    next_ = after_next_;
    after_next_ = scanner_.Next();
  }

  // Ends the pattern here: every token from now on is the end token.
  void Stop() {
    scanner_.Stop();
    current_ = next_ = after_next_ = scanner_.Next();
  }

 private:
  PatternScanner<CharT> scanner_;
  PatternToken previous_;
  PatternToken current_;
  PatternToken next_;
  PatternToken after_next_;
};

}  // namespace corvak::regex_internal

#endif  // CORVAK_REGEX_PATTERN_SCANNER_H_
