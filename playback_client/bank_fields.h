// Bank-transaction fields of event recordings: the search filters of the
// bank panel and the text drawn over the picture of a local file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"

namespace lumora {

inline constexpr int kBankFields = 6;
inline constexpr int kBankAmountField = 3;

// Comparators of the amount box, in its item order.
enum AmountComparator { kAmountLess = 0, kAmountEqual = 1, kAmountGreater = 2 };

// One checked filter of the bank panel.
struct BankFilter {
  int field = 0;           // 1 to 6
  std::string pattern;     // wildcard text (fields other than 3)
  double amount = 0;       // field 3: money, compared in whole cents
  int comparator = kAmountEqual;
};

// The filter's wildcards: "*" lets the next literal stand anywhere further
// on, each "?" before a literal (with no "*" since the last) skips exactly
// one character; text after the last literal is allowed.
bool MatchWildcard(std::string_view field, std::string_view pattern);

// Field `field` of a record file name, after the '_' that ends its tag.
std::string_view BankField(std::string_view name, int field);
bool MatchBankField(std::string_view name, const BankFilter& filter);
bool MatchBankFilters(std::string_view name, const std::vector<BankFilter>& filters);

// Field `field` of the file a full path names (the folders are not read).
std::string BankFieldFromPath(std::string_view path, int field);

// Hundredths as the amount is shown: 1250 -> "12.5", 1200 -> "12".
std::string AmountText(int64_t hundredths);

struct OverlayLine {
  std::string text;
  int x = 0, y = 0;
};
// The lines drawn over a panel of the given size for the checked fields
// (flags[1] to flags[6]).
std::vector<OverlayLine> OverlayLines(std::string_view path, const bool (&flags)[7], int panel_width,
                                      int panel_height);
// Red, transparent, in the default GUI face at 5 % of the panel height.
void DrawOverlay(HDC dc, const std::vector<OverlayLine>& lines, int panel_height);

}  // namespace lumora
