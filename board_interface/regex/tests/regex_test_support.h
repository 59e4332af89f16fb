// What the regex tests share: a match as the list of spans they compare,
// and narrow test text in the wide form.
#ifndef CORVAK_REGEX_TESTS_REGEX_TEST_SUPPORT_H_
#define CORVAK_REGEX_TESTS_REGEX_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvak/regex.h"

namespace corvak::test {

// Start and end of every group from 0, -1 -1 for an unset group; empty for
// no match.
using Spans = std::vector<int32_t>;

inline Spans SpansOf(const RegexMatch& m) {
  Spans s;
  if (!m.Matched()) return s;
  for (int32_t g = 0; g <= m.GroupCount(); ++g) {
    s.push_back(m.Start(g));
    s.push_back(m.End(g));
  }
  return s;
}

// Each byte as the code unit of the same value (Latin-1).
inline std::u16string Widen(std::string_view s) {
  std::u16string w;
  for (char c : s) w.push_back(static_cast<unsigned char>(c));
  return w;
}

}  // namespace corvak::test

#endif  // CORVAK_REGEX_TESTS_REGEX_TEST_SUPPORT_H_
