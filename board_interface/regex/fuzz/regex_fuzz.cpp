// libFuzzer target: compile any pattern with any flags and search any text,
// in both forms, and check that the result is well formed.
//
// Input: flags byte, start byte, pattern length byte, then the pattern and
// the text. Searches carry a step limit so that patterns with exponential
// backtracking do not stall the fuzzer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvak/regex.h"

namespace {

constexpr uint64_t kStepLimit = 200000;

template <typename CharT>
void CheckResult(const corvak::RegexMatch& m, const corvak::BasicRegex<CharT>& re, size_t length) {
  if (!m.Matched()) {
    if (m.Size() != 0) std::abort();
    return;
  }
  const int32_t n = m.GroupCount();
  if (n != re.GroupCount() || m.Size() != 2 * static_cast<size_t>(n) + 4) std::abort();
  for (int32_t g = 0; g <= n; ++g) {
    const int32_t s = m.Start(g);
    const int32_t e = m.End(g);
    if (s == -1 && e == -1) continue;
    if (s < 0 || e < s || static_cast<size_t>(e) > length) std::abort();
  }
  if (m.Start(0) < 0) std::abort();
}

template <typename CharT>
void Exercise(std::basic_string_view<CharT> pattern, std::basic_string_view<CharT> text,
              uint32_t flags, int32_t start) {
  corvak::BasicRegex<CharT> re(pattern, flags);
  corvak::BasicMatchState<CharT> state;
  state.SetStepLimit(kStepLimit);
  corvak::RegexMatch m = re.Search(text, start, &state);
  CheckResult(m, re, text.size());
  // Continue from the end of the match, as board enumeration does.
  if (m.Matched() && m.End(0) < static_cast<int32_t>(text.size())) {
    CheckResult(re.Search(text, m.End(0), &state), re, text.size());
  }
  CheckResult(re.MatchAt(text, start, &state), re, text.size());
  const std::basic_string<CharT> name(pattern.substr(0, pattern.size() < 3 ? pattern.size() : 3));
  const int32_t number = re.GroupNumber(name);
  if (number < -1 || number > re.GroupCount()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t flags = data[0] & 0x3F;
  const int32_t start = static_cast<int32_t>(data[1]) - 16;  // negative: the default
  size_t pattern_length = data[2];
  data += 3;
  size -= 3;
  if (pattern_length > size) pattern_length = size;
  const std::string pattern(reinterpret_cast<const char*>(data), pattern_length);
  const std::string text(reinterpret_cast<const char*>(data + pattern_length), size - pattern_length);
  Exercise<char>(pattern, text, flags, start);

  // The 16-bit form sees the same bytes, the top eight of them turned into
  // codes above 0xFF.
  auto widen = [](const std::string& s) {
    std::u16string w;
    for (unsigned char c : s) {
      w.push_back(c >= 0xF8 ? static_cast<char16_t>(0x0100 + (c - 0xF8) * 0x2000) : c);
    }
    return w;
  };
  Exercise<char16_t>(widen(pattern), widen(text), flags, start);
  return 0;
}
