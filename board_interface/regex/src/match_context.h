// The working state of one search: what the elements of a compiled pattern
// push, pop and move while they match and backtrack.
//
// Elements keep no per-search data of their own; counters and saved
// positions go on the backtrack stack, captures on the capture stack, so one
// element object serves every repetition and every level of recursion.

#ifndef CORVAK_REGEX_MATCH_CONTEXT_H_
#define CORVAK_REGEX_MATCH_CONTEXT_H_

#include <cstdint>
#include <vector>

namespace corvak::regex_internal {

// Native calls of compound elements that one search may nest. Pattern
// nesting alone needs at most a few per group level; the rest is left for
// recursion ((?R), (?1)), which fails the search when it goes deeper rather
// than run the thread out of stack.
constexpr int32_t kMaxMatchDepth = 3000;

// One capture: where the group's opening marker matched, where its closing
// marker matched (-1 while the group is open), and a nesting count that goes
// negative while an open group has been entered again through recursion.
struct CaptureRecord {
  int32_t group;
  int32_t start;
  int32_t end;
  int32_t nesting;
};

template <typename CharT>
struct MatchContext {
  MatchContext() {
    stack.reserve(8);
    captures.reserve(8);
    slots.reserve(8);
  }

  std::vector<int32_t> stack;            // backtrack data
  std::vector<CaptureRecord> captures;   // capture records, oldest first
  std::vector<int32_t> slots;            // per group: latest record or -1
  int32_t position = 0;
  int32_t search_start = 0;
  const CharT* text = nullptr;
  int32_t length = 0;

  // Guards against runaway searches (see kMaxMatchDepth, SetStepLimit).
  int32_t depth = 0;
  uint64_t steps = 0;
  uint64_t step_limit = 0;
  bool aborted = false;

  void Push(int32_t v) { stack.push_back(v); }
  // An empty stack pops 0, so an element that is rolled back after a search
  // was abandoned cannot read past the stack.
  int32_t Pop() {
    if (stack.empty()) return 0;
    int32_t v = stack.back();
    stack.pop_back();
    return v;
  }

  int32_t CaptureCount() const { return static_cast<int32_t>(captures.size()); }

  bool ValidRecord(int32_t index) const {
    return index >= 0 && index < CaptureCount();
  }

  // The record the group's slot points at, or null.
  CaptureRecord* GroupRecord(int32_t group) {
    if (group < 0 || group >= static_cast<int32_t>(slots.size())) return nullptr;
    int32_t index = slots[group];
    return ValidRecord(index) ? &captures[index] : nullptr;
  }

  void EnsureSlot(int32_t group) {
    if (group >= static_cast<int32_t>(slots.size())) slots.resize(group + 1, -1);
  }

  // The latest record of `group` below `limit`, or -1.
  int32_t LatestRecordBelow(int32_t group, int32_t limit) const {
    for (int32_t i = limit - 1; i >= 0; --i) {
      if (captures[i].group == group) return i;
    }
    return -1;
  }

  // Cuts the capture stack back to `count` records. Any group whose slot
  // pointed into the removed part is pointed at its latest remaining record
  // (or none), so no slot ever refers to a capture that was undone.
  void CutCaptures(int32_t count) {
    if (count < 0) count = 0;
    int32_t size = CaptureCount();
    if (count >= size) return;
    for (int32_t i = size - 1; i >= count; --i) {
      int32_t group = captures[i].group;
      if (group >= 0 && group < static_cast<int32_t>(slots.size()) &&
          slots[group] >= count) {
        slots[group] = LatestRecordBelow(group, count);
      }
    }
    captures.resize(count);
  }

  // Called on entry to every compound element. False abandons the search.
  bool Enter() {
    ++depth;
    if (aborted) return false;
    if (depth > kMaxMatchDepth || (step_limit != 0 && ++steps > step_limit)) {
      aborted = true;
      return false;
    }
    return true;
  }
  void Leave() { --depth; }

  // Counts one step of a repetition loop. False abandons the search.
  bool Tick() {
    if (aborted) return false;
    if (step_limit != 0 && ++steps > step_limit) {
      aborted = true;
      return false;
    }
    return true;
  }
};

// Enter/Leave around the body of a compound element's Match or Rollback.
template <typename CharT>
class DepthGuard {
 public:
  explicit DepthGuard(MatchContext<CharT>& c) : c_(c), ok_(c.Enter()) {}
  ~DepthGuard() { c_.Leave(); }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  MatchContext<CharT>& c_;
  bool ok_;
};

}  // namespace corvak::regex_internal

#endif  // CORVAK_REGEX_MATCH_CONTEXT_H_
