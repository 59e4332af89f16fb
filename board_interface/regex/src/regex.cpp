// BasicRegex: compiling, the search loop and building the result.

#include "corvak/regex.h"

#include <algorithm>
#include <climits>

#include "elements.h"
#include "match_context.h"
#include "regex_compiler.h"

namespace corvak {

using regex_internal::CaptureRecord;
using regex_internal::CompiledPattern;
using regex_internal::MatchContext;

// Compiles patterns, runs searches and packs the captures into a result. Compile builds a
// CompiledPattern and installs it; Search and MatchAt both go through Run, which tries the root
// element at one start position after another. The working data lives in the BasicMatchState's
// context, which a caller may pass in again to keep its buffers and step limit. Run overwrites
// that context, so one state can serve only one search at a time.
template <typename CharT>
BasicMatchState<CharT>::BasicMatchState() : context_(std::make_unique<MatchContext<CharT>>()) {}

template <typename CharT>
BasicMatchState<CharT>::~BasicMatchState() = default;

template <typename CharT>
void BasicMatchState<CharT>::SetStepLimit(uint64_t steps) {
  // 0 means no limit. Run resets the step count but not this limit, so it holds for later searches
  // with the same state.
  context_->step_limit = steps;
}

template <typename CharT>
bool BasicMatchState<CharT>::LimitReached() const {
  // Also true when the search nested deeper than kMaxMatchDepth. The next Run clears it, so read
  // it before reusing the state.
  return context_->aborted;
}

template <typename CharT>
BasicRegex<CharT>::BasicRegex() = default;

template <typename CharT>
BasicRegex<CharT>::BasicRegex(StringView pattern, uint32_t flags) {
  Compile(pattern, flags);
}

template <typename CharT>
BasicRegex<CharT>::~BasicRegex() = default;

template <typename CharT>
BasicRegex<CharT>::BasicRegex(BasicRegex&&) noexcept = default;

template <typename CharT>
BasicRegex<CharT>& BasicRegex<CharT>::operator=(BasicRegex&&) noexcept = default;

template <typename CharT>
void BasicRegex<CharT>::Compile(const CharT* pattern, size_t length, uint32_t flags) {
  // Dropping the old pattern first means a null pattern leaves the object uncompiled rather than
  // still holding the previous one.
  Clear();
  if (pattern == nullptr) return;
  auto compiled = std::make_unique<CompiledPattern<CharT>>();
  // Positions are int32_t throughout, so longer patterns are cut at INT32_MAX characters.
  const int32_t count = static_cast<int32_t>(std::min<size_t>(length, INT32_MAX));
  regex_internal::CompilePattern(pattern, count, flags, compiled.get());
  pattern_ = std::move(compiled);
}

template <typename CharT>
void BasicRegex<CharT>::Compile(StringView pattern, uint32_t flags) {
  static const CharT kEmpty[1] = {};
  // The pointer overload takes null as "no pattern", so a view without data is given a real
  // address and compiles as the empty pattern.
  Compile(pattern.data() != nullptr ? pattern.data() : kEmpty, pattern.size(), flags);
}

template <typename CharT>
void BasicRegex<CharT>::Clear() {
  pattern_.reset();
}

template <typename CharT>
bool BasicRegex<CharT>::IsCompiled() const {
  // Compile installs the pattern object whether or not it got a root, so the root has to be
  // checked as well.
  return pattern_ != nullptr && pattern_->root != nullptr;
}

template <typename CharT>
uint32_t BasicRegex<CharT>::Flags() const {
  return pattern_ != nullptr ? pattern_->flags : 0;
}

template <typename CharT>
int32_t BasicRegex<CharT>::GroupCount() const {
  return IsCompiled() ? pattern_->highest_group : 0;
}

template <typename CharT>
int32_t BasicRegex<CharT>::GroupNumber(StringView name) const {
  if (!IsCompiled()) return -1;
  const std::basic_string<CharT> wanted(name);
  for (const auto& g : pattern_->named_groups) {
    if (regex_internal::SameGroupName(g.name, wanted)) return g.number;
  }
  return -1;
}

template <typename CharT>
RegexMatch BasicRegex<CharT>::Search(StringView text, int32_t start,
                                     BasicMatchState<CharT>* state) const {
  return Run(text, start, false, state);
}

template <typename CharT>
RegexMatch BasicRegex<CharT>::MatchAt(StringView text, int32_t start,
                                      BasicMatchState<CharT>* state) const {
  return Run(text, start, true, state);
}

template <typename CharT>
RegexMatch BasicRegex<CharT>::Run(StringView text, int32_t start, bool only_at_start,
                                  BasicMatchState<CharT>* state) const {
  RegexMatch result;
  std::unique_ptr<BasicMatchState<CharT>> local;
  if (state == nullptr) {
    local = std::make_unique<BasicMatchState<CharT>>();
    state = local.get();
  }
  MatchContext<CharT>& c = *state->context_;
  // Reset before the early return below, so an abandoned earlier search does not show through
  // LimitReached().
  c.aborted = false;
  c.steps = 0;
  c.depth = 0;
  if (!IsCompiled()) return result;

  const bool right_to_left = (pattern_->flags & RegexFlags::RightToLeft) != 0;
  const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  // A negative start selects the edge the search begins from: the end of the text for right to
  // left, otherwise 0.
  if (start < 0) start = right_to_left ? length : 0;
  if (start > length) start = length;  // a start outside the text is clamped
  c.text = text.data();
  c.length = length;
  c.search_start = start;

  const int32_t highest = pattern_->highest_group;
  c.captures.clear();
  c.slots.assign(static_cast<size_t>(highest) + 1, -1);
  const int32_t step = right_to_left ? -1 : 1;
  // The end position is tried too, so an empty match can succeed there: "ab" from 0 gives starts
  // 0, 1 and 2. The step count is not reset between starts, so the limit covers the whole search.
  for (int32_t at = start; right_to_left ? at >= 0 : at <= length; at += step) {
    // Every slot that is set points at a live record, so clearing the
    // slots of the records there resets them all.
    for (const CaptureRecord& r : c.captures) {
      if (r.group >= 0 && static_cast<size_t>(r.group) < c.slots.size()) c.slots[r.group] = -1;
    }
    if (c.slots.size() < static_cast<size_t>(highest) + 1) c.slots.resize(highest + 1, -1);
    c.stack.clear();
    c.captures.clear();
    // Record 0 is the whole match, held as group 0. It stays open until the root has matched.
    c.captures.push_back(CaptureRecord{0, at, -1, -1});
    c.slots[0] = 0;
    c.position = at;
    c.depth = 0;
    // Once a search is abandoned the elements unwind without restoring
    // the state, so whatever the root reports then is no match.
    const bool matched = pattern_->root->Match(c) && !c.aborted;
    if (matched) {
      if (!c.captures.empty()) c.captures[0].end = c.position;
      // Layout: a 1, the highest group number, then a start and end pair per group, with -1 for no
      // capture. With highest 2 that is 8 values, group 2 being at indexes 6 and 7.
      std::vector<int32_t> values(2 * static_cast<size_t>(highest) + 4, -1);
      values[0] = 1;
      values[1] = highest;
      for (int32_t g = 0; g <= highest; ++g) {
        const CaptureRecord* rec = c.GroupRecord(g);
        // Groups that never matched or are still open keep their -1 pair.
        if (rec == nullptr || rec->end < 0) continue;
        // Right to left, the closing position lies before the opening one; a capture opened at 5
        // and closed at 2 is reported as 2, 5.
        values[2 + 2 * g] = std::min(rec->start, rec->end);
        values[3 + 2 * g] = std::max(rec->start, rec->end);
      }
      result.Append(values.data(), values.size());
      return result;
    }
    // After an abort each further Enter() would fail at once, so trying other starts is pointless.
    if (c.aborted || only_at_start) break;
  }
  return result;
}

template class BasicMatchState<char>;
template class BasicMatchState<char16_t>;
template class BasicRegex<char>;
template class BasicRegex<char16_t>;

}  // namespace corvak
