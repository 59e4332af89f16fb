// Turns a pattern into a tree of elements.
//
// A single left-to-right pass over the tokens with three tokens of
// lookahead; group names are resolved once at the end. There are no compile
// errors: malformed constructs degrade in fixed ways (see the public header).

#ifndef CORVAK_REGEX_REGEX_COMPILER_H_
#define CORVAK_REGEX_REGEX_COMPILER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "elements.h"

namespace corvak::regex_internal {

template <typename CharT>
struct NamedGroupInfo {
  std::basic_string<CharT> name;
  int32_t number;
};

// A compiled pattern: owns every element of the tree.
template <typename CharT>
struct CompiledPattern {
  std::vector<std::unique_ptr<RegexElement<CharT>>> owned;
  ElementPtr<CharT> root = nullptr;
  uint32_t flags = 0;
  int32_t highest_group = 0;
  std::vector<NamedGroupInfo<CharT>> named_groups;  // in order of appearance
};

// Names compare equal when they have the same length and agree once A-Z and
// a-z are folded.
template <typename CharT>
bool SameGroupName(const std::basic_string<CharT>& a, const std::basic_string<CharT>& b);

// Compiles `pattern` into `out`, which must be empty. False when the pattern
// nests deeper than kMaxPatternNesting; `out` is then left without a root.
template <typename CharT>
bool CompilePattern(const CharT* pattern, int32_t length, uint32_t flags,
                    CompiledPattern<CharT>* out);

}  // namespace corvak::regex_internal

#endif  // CORVAK_REGEX_REGEX_COMPILER_H_
