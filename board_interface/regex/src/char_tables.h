// Fixed ASCII character tables for the regular-expression engine.
//
// The engine never asks the C library's classification functions: a host
// (a Qt program, for one) may have set a process locale, and the 8-bit form
// would otherwise index those tables with negative char values. Codes are
// always unsigned; everything at 0x80 and above is in no class and has no
// other case.

#ifndef CORVAK_REGEX_CHAR_TABLES_H_
#define CORVAK_REGEX_CHAR_TABLES_H_

#include <cstdint>
#include <type_traits>

namespace corvak::regex_internal {

// The character as an unsigned code: 0..255 for char, 0..65535 for char16_t.
template <typename CharT>
inline uint32_t CodeOf(CharT c) {
  return static_cast<std::make_unsigned_t<CharT>>(c);
}

enum CharClassBit : uint16_t {
  kAlnum = 1 << 0,
  kAlpha = 1 << 1,
  kCntrl = 1 << 2,
  kDigit = 1 << 3,
  kGraph = 1 << 4,
  kLower = 1 << 5,
  kPrint = 1 << 6,
  kPunct = 1 << 7,
  kSpace = 1 << 8,
  kUpper = 1 << 9,
  kXdigit = 1 << 10,
  kBlank = 1 << 11,
  kWord = 1 << 12,
  kAscii = 1 << 13,
};

// Membership bits of the 128 ASCII codes, as the "C" locale defines them.
struct AsciiTable {
  uint16_t bits[128];
};

constexpr AsciiTable BuildAsciiTable() {
  AsciiTable t{};
  for (int c = 0; c < 128; ++c) {
    uint16_t b = kAscii;
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    bool space = c == ' ' || (c >= 0x09 && c <= 0x0D);
    bool print = c >= 0x20 && c < 0x7F;
    if (upper) b |= kUpper | kAlpha | kAlnum | kWord;
    if (lower) b |= kLower | kAlpha | kAlnum | kWord;
    if (digit) b |= kDigit | kAlnum | kWord | kXdigit;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) b |= kXdigit;
    if (c == '_') b |= kWord;
    if (space) b |= kSpace;
    if (c == ' ' || c == '\t') b |= kBlank;
    if (!print) b |= kCntrl;
    if (print) b |= kPrint;
    if (print && c != ' ') b |= kGraph;
    if (print && c != ' ' && !upper && !lower && !digit) b |= kPunct;
    t.bits[c] = b;
  }
  return t;
}

inline constexpr AsciiTable kAsciiTable = BuildAsciiTable();

inline bool HasClass(uint32_t code, uint16_t bit) {
  return code < 128 && (kAsciiTable.bits[code] & bit) != 0;
}

// A-Z, a-z, 0-9 and "_": the word characters of \b and \B.
inline bool IsWordCode(uint32_t code) { return HasClass(code, kWord); }
inline bool IsDigitCode(uint32_t code) { return code >= '0' && code <= '9'; }
inline bool IsSpaceCode(uint32_t code) { return HasClass(code, kSpace); }
inline bool IsHexCode(uint32_t code) { return HasClass(code, kXdigit); }

inline uint32_t HexValue(uint32_t code) {
  if (code <= '9') return code - '0';
  if (code <= 'F') return code - 'A' + 10;
  return code - 'a' + 10;
}

inline uint32_t ToUpperCode(uint32_t code) {
  return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
}
inline uint32_t ToLowerCode(uint32_t code) {
  return (code >= 'A' && code <= 'Z') ? code - 'A' + 'a' : code;
}

// Equal, or equal once A-Z and a-z are folded.
inline bool EqualIgnoringCase(uint32_t a, uint32_t b) {
  return a == b || ToUpperCode(a) == ToUpperCode(b);
}

}  // namespace corvak::regex_internal

#endif  // CORVAK_REGEX_CHAR_TABLES_H_
