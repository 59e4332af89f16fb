// Bank fields are read as the record store reads them, so a dotted recorder
// address as the tag (client mode) does not shift them.
#include "bank_fields.h"

#include <cmath>
#include <cstdio>

#include "record_name.h"

namespace lumora {
namespace {

// Matches record file names against the bank panel's filters and turns the same name fields into
// text drawn over the picture. Text fields go through the wildcard matcher, while the amount field
// is turned into a cents pattern for dvr::MatchAmount, and a name has to pass all the filters
// given. For the picture, OverlayLines computes text and positions without a device context, and
// DrawOverlay only paints the result. This table is indexed by field number, so slot 0 is a
// filler.
constexpr const char* kOverlayPrefixes[kBankFields + 1] = {
    "", "帐号(借方)：", "帐号(贷方)：", "金额：", "经办柜员：", "交易码：", "终端号：",
};
// Counts characters, not bytes, and covers prefix and value together.
constexpr size_t kOverlayMaxChars = 33;

// The first `count` UTF-8 characters of a text.
std::string FirstChars(const std::string& text, size_t count) {
  // Steps over one lead byte and then its continuation bytes (10xxxxxx), so the cut cannot split a
  // character: the first character of "金额：" ends at byte 3.
  size_t i = 0, chars = 0;
  while (i < text.size() && chars < count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return text.substr(0, i);
}

}  // namespace

// Works literal by literal, with cursor just past the last match. For field "AB123" and pattern
// "?B*3", the "?" sets skip to 1, "B" is found at 1 as required, and after the "*" the "3" may
// match at 4. An empty pattern matches any field.
bool MatchWildcard(std::string_view field, std::string_view pattern) {
  size_t cursor = 0, skip = 0;
  bool star = false;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] == '*') {
      star = true;
      ++i;
      continue;
    }
    if (pattern[i] == '?') {
      // After a '*' the next literal may stand anywhere; a '?' adds nothing.
      if (!star) ++skip;
      ++i;
      continue;
    }
    size_t run_end = pattern.find_first_of("*?", i);
    if (run_end == std::string_view::npos) run_end = pattern.size();
    const std::string_view literal = pattern.substr(i, run_end - i);
    const size_t pos = field.find(literal, cursor);
    if (pos == std::string_view::npos || (!star && pos != cursor + skip)) return false;
    cursor = pos + literal.size();
    // The wildcards seen so far apply only to the gap before this literal.
    star = false;
    skip = 0;
    i = run_end;
  }
  return true;
}

std::string_view BankField(std::string_view name, int field) { return dvr::NameFieldText(name, field); }

bool MatchBankField(std::string_view name, const BankFilter& filter) {
  // Names too short to carry fields match no checked filter, not even an
  // empty one.
  if (name.size() < dvr::kNameMinFieldsLen) return false;
  std::string_view text = BankField(name, filter.field);
  if (filter.field != kBankAmountField) return MatchWildcard(text, filter.pattern);
  // Money in whole cents: 12.5 is 1250, never 1249 through a rounding error.
  if (!std::isfinite(filter.amount) || std::fabs(filter.amount) > 9e15) return false;
  // The limit above keeps the product within 9e17, which fits a long long.
  const long long cents = std::llround(filter.amount * 100.0);
  // The comparator travels as one digit after the cents: 12.5 with kAmountEqual gives "12501".
  std::string pattern = std::to_string(cents) + char('0' + filter.comparator);
  return dvr::MatchAmount(text, pattern);
}

// An empty list lets any name through.
bool MatchBankFilters(std::string_view name, const std::vector<BankFilter>& filters) {
  for (const BankFilter& f : filters)
    if (!MatchBankField(name, f)) return false;
  return true;
}

std::string BankFieldFromPath(std::string_view path, int field) {
  size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(BankField(name, field));
}

std::string AmountText(int64_t hundredths) {
  const bool negative = hundredths < 0;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose positive value does
  // not fit the signed type.
  const uint64_t v = negative ? 0 - uint64_t(hundredths) : uint64_t(hundredths);
  char buf[40];
  const unsigned cents = unsigned(v % 100);
  // Trailing zeros are dropped but a leading zero in the cents is kept: -1250 gives "-12.5" and 5
  // gives "0.05".
  if (cents == 0) std::snprintf(buf, sizeof(buf), "%s%llu", negative ? "-" : "", (unsigned long long)(v / 100));
  else if (cents % 10 == 0)
    std::snprintf(buf, sizeof(buf), "%s%llu.%u", negative ? "-" : "", (unsigned long long)(v / 100), cents / 10);
  else std::snprintf(buf, sizeof(buf), "%s%llu.%02u", negative ? "-" : "", (unsigned long long)(v / 100), cents);
  return buf;
}

std::vector<OverlayLine> OverlayLines(std::string_view path, const bool (&flags)[7], int panel_width,
                                      int panel_height) {
  std::vector<OverlayLine> lines;
  for (int n = 1; n <= kBankFields; ++n) {
    if (!flags[n]) continue;
    std::string field = BankFieldFromPath(path, n);
    if (field.empty()) continue;
    if (n == kBankAmountField) {
      int64_t hundredths = 0;
      // An amount that does not parse gets no line, rather than a wrong figure.
      if (!dvr::record_name_detail::ParseSigned64(field, &hundredths)) continue;
      field = AmountText(hundredths);
    }
    // The height depends on the field number, not on the lines so far, so a skipped field leaves a
    // gap. Field 3 on a 500 by 400 panel lands at x = 15, y = 77 * 400 / 100 = 308.
    lines.push_back({FirstChars(kOverlayPrefixes[n] + field, kOverlayMaxChars), panel_width * 3 / 100,
                     (5 * n + 62) * panel_height / 100});
  }
  return lines;
}

void DrawOverlay(HDC dc, const std::vector<OverlayLine>& lines, int panel_height) {
  if (lines.empty()) return;
  HFONT font = CreateFont(panel_height * 5 / 100, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Microsoft Sans Serif");
  HGDIOBJ old_font = font ? SelectObject(dc, font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 0, 0));
  for (const OverlayLine& line : lines) TextOut(dc, line.x, line.y, line.text.c_str(), int(line.text.size()));
  // GDI must not delete a font that is still selected, so the old one goes back first.
  if (old_font) SelectObject(dc, old_font);
  if (font) DeleteObject(font);
}

}  // namespace lumora
