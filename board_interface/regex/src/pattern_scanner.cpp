// Pattern scanning: which characters are meta, what each escape stands for.

#include "pattern_scanner.h"

#include "char_tables.h"

namespace corvak::regex_internal {

// Cuts the pattern into tokens on demand. Next() calls ScanOne until it yields a token; ScanOne
// hands over to ScanQuoted while quoting is on and to ScanEscape at a backslash. A true result
// leaves position_ at the token's first character and Next() steps over it by the token's length;
// a false result means the text was skipped and position_ has already moved, without which the
// loop in Next() would not end. The bracket depth, quoting state and last two tokens carry over
// between calls, because they decide what later characters mean.
template <typename CharT>
uint32_t PatternScanner<CharT>::KeepBits(uint32_t code) {
  // Codes too wide for CharT lose their high bits: 0x20AC becomes 0xAC for char, and 0x1F600
  // becomes 0xF600 for char16_t.
  return sizeof(CharT) == 1 ? (code & 0xFFu) : (code & 0xFFFFu);
}

template <typename CharT>
uint32_t PatternScanner<CharT>::At(int32_t i) const {
  // Lookahead needs no bounds check of its own, but a NUL in the pattern also reads as 0, so code
  // that must tell the two apart compares with length_.
  return (i >= 0 && i < length_) ? CodeOf(pattern_[i]) : 0;
}

template <typename CharT>
PatternToken PatternScanner<CharT>::Make(uint32_t ch, bool meta, int32_t length) const {
  return PatternToken{ch, meta, position_, length};
}

template <typename CharT>
PatternToken PatternScanner<CharT>::Next() {
  PatternToken token;
  while (position_ < length_) {
    const int32_t start = position_;
    if (ScanOne(&token)) {
      token.start = start;
      position_ = start + token.length;
      // Skipped text never enters this history, so in "[\E^a]" the "^" still counts as directly
      // after the "[".
      before_last_ = last_;
      last_ = token;
      return token;
    }
  }
  return PatternToken{0, true, position_, 0};
}

template <typename CharT>
bool PatternScanner<CharT>::ScanQuoted(PatternToken* token) {
  uint32_t c = At(position_);
  // Inside quoting only \E is special. Other backslashes and brackets are literals, so a quoted
  // "[" does not change bracket_depth_.
  if (c == '\\' && position_ + 1 < length_ && At(position_ + 1) == 'E') {
    quoting_ = false;
    mapping_ = CaseMapping::kNone;
    position_ += 2;
    return false;
  }
  if (mapping_ == CaseMapping::kLower) c = ToLowerCode(c);
  if (mapping_ == CaseMapping::kUpper) c = ToUpperCode(c);
  *token = Make(c, false, 1);
  return true;
}

template <typename CharT>
bool PatternScanner<CharT>::ScanOne(PatternToken* token) {
  if (quoting_) return ScanQuoted(token);
  const uint32_t c = At(position_);
  const bool in_class = bracket_depth_ > 0;
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
      // in_class is not consulted, so whitespace in a bracket class is dropped too; a space meant
      // literally must be escaped or quoted.
      if (extended_) {
        ++position_;
        return false;
      }
      break;
    case '#':
      // The line break itself stays unread; the whitespace case skips it on the next round.
      if (extended_) {
        while (position_ < length_ && At(position_) != '\n' && At(position_) != '\r') ++position_;
        return false;
      }
      break;
    case '$': case ')': case '*': case '+': case '.': case '?': case '{': case '}': case '|':
      *token = Make(c, !in_class, 1);
      return true;
    case '(':
      if (At(position_ + 1) == '?' && At(position_ + 2) == '#' && position_ + 2 < length_) {
        // A comment runs up to and including the next ")", or to the end.
        position_ += 3;
        while (position_ < length_ && At(position_) != ')') ++position_;
        if (position_ < length_) ++position_;
        return false;
      }
      *token = Make(c, !in_class, 1);
      return true;
    case '-':
      *token = Make(c, in_class, 1);
      return true;
    // Meta only right after an opening "[". In "[[:alpha:]]" the first ":" is meta and the second,
    // which follows a letter, is a literal.
    case ':':
      *token = Make(c, last_.IsMeta('['), 1);
      return true;
    case '[':
      // Counts inside an open class too, so "[[:alpha:]]" goes to depth 2 and needs both "]" to
      // return to 0.
      ++bracket_depth_;
      *token = Make(c, true, 1);
      return true;
    case ']':
      // A "]" with no class open is a literal, which also keeps the depth from going negative.
      if (in_class) {
        --bracket_depth_;
        *token = Make(c, true, 1);
      } else {
        *token = Make(c, false, 1);
      }
      return true;
    case '^': {
      // Inside a class "^" is meta only at the very start, after "[" or "[:"; in "[a^]" it is a
      // literal.
      bool meta = !in_class || last_.IsMeta('[') ||
                  (before_last_.IsMeta('[') && last_.IsMeta(':'));
      *token = Make(c, meta, 1);
      return true;
    }
    case '\\':
      return ScanEscape(token);
    default:
      break;
  }
  *token = Make(c, false, 1);
  return true;
}

template <typename CharT>
bool PatternScanner<CharT>::ScanEscape(PatternToken* token) {
  const bool in_class = bracket_depth_ > 0;
  // A backslash that ends the pattern stands for itself.
  if (position_ + 1 >= length_) {
    *token = Make('\\', false, 1);
    return true;
  }
  const uint32_t e = At(position_ + 1);
  // Only the backslash is consumed: \12 gives a meta backslash, then the literals 1 and 2.
  if (IsDigitCode(e)) {
    // Back-reference syntax: the digits follow as literal tokens.
    *token = Make('\\', true, 1);
    return true;
  }
  switch (e) {
    case 'A': case 'B': case 'D': case 'S': case 'W': case 'Z':
    case 'd': case 'g': case 'k': case 's': case 'w':
      *token = Make(e, true, 2);
      return true;
    case 'G':
      if (in_class) {
        position_ += 2;
        return false;
      }
      *token = Make(e, true, 2);
      return true;
    case 'b':
      *token = in_class ? Make(0x08, false, 2) : Make('b', true, 2);
      return true;
    case 'a': *token = Make(0x07, false, 2); return true;
    case 'e': *token = Make(0x1B, false, 2); return true;
    case 'f': *token = Make(0x0C, false, 2); return true;
    case 'n': *token = Make(0x0A, false, 2); return true;
    case 'r': *token = Make(0x0D, false, 2); return true;
    case 't': *token = Make(0x09, false, 2); return true;
    case 'v': *token = Make(0x0B, false, 2); return true;
    case 'x':
    case 'u': {
      int32_t i = position_ + 2;
      if (i < length_ && At(i) == '{') {
        ++i;
        uint32_t code = 0;
        // Eight digits of four bits just fill the 32-bit code. Further characters up to the "}"
        // are skipped, and without a "}" the escape runs to the end of the pattern.
        for (int digits = 0; digits < 8 && i < length_ && IsHexCode(At(i)); ++digits, ++i) {
          code = (code << 4) | HexValue(At(i));
        }
        while (i < length_ && At(i) != '}') ++i;
        if (i < length_) ++i;
        *token = Make(KeepBits(code), false, i - position_);
        return true;
      }
      const int max_digits = e == 'x' ? 2 : 4;
      uint32_t code = 0;
      int digits = 0;
      // Stops early at a non-hex character: \x4g gives code 4 with length 3, and "g" is scanned
      // next.
      while (digits < max_digits && i < length_ && IsHexCode(At(i))) {
        code = (code << 4) | HexValue(At(i));
        ++digits;
        ++i;
      }
      // With no hex digit the letter stands for itself, so \xz gives "x" and then "z".
      if (digits == 0) {
        *token = Make(e, false, 2);
      } else {
        *token = Make(KeepBits(code), false, 2 + digits);
      }
      return true;
    }
    case 'Q':
      quoting_ = true;
      mapping_ = CaseMapping::kNone;
      position_ += 2;
      return false;
    case 'L':
      quoting_ = true;
      mapping_ = CaseMapping::kLower;
      position_ += 2;
      return false;
    case 'U':
      quoting_ = true;
      mapping_ = CaseMapping::kUpper;
      position_ += 2;
      return false;
    // An \E with no quoting open is dropped without a token.
    case 'E':
      quoting_ = false;
      mapping_ = CaseMapping::kNone;
      position_ += 2;
      return false;
    default:
      // \. \\ \V \z and every other character, NUL included: itself.
      *token = Make(e, false, 2);
      return true;
  }
}

// The member templates are defined in this source file, so a character type not instantiated here
// would fail to link.
template class PatternScanner<char>;
template class PatternScanner<char16_t>;

}  // namespace corvak::regex_internal
