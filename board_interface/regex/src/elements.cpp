// Matching and backtracking of every element kind.

#include "elements.h"

#include "char_tables.h"

namespace corvak::regex_internal {

namespace {

template <typename CharT>
bool HasChar(const MatchContext<CharT>& c, int32_t index) {
  return index >= 0 && index < c.length;
}

// Where a run of `len` characters read from the position starts (it ends
// there when reading right to left); false when the text has no room for it.
template <typename CharT>
bool RunStart(const MatchContext<CharT>& c, int32_t len, bool right_to_left, int32_t* from) {
  if (c.position < 0 || c.position > c.length) return false;
  if (right_to_left) {
    if (c.position < len) return false;
    *from = c.position - len;
  } else {
    if (len > c.length - c.position) return false;
    *from = c.position;
  }
  return true;
}

// Whether `len` characters of the text equal the wanted ones.
template <typename CharT>
bool SameRun(const CharT* text, const CharT* wanted, int32_t len, bool ignore_case) {
  for (int32_t i = 0; i < len; ++i) {
    uint32_t t = CodeOf(text[i]);
    uint32_t w = CodeOf(wanted[i]);
    if (t != w && !(ignore_case && EqualIgnoringCase(t, w))) return false;
  }
  return true;
}

// Backs into the latest of `*done` iterations of `atom`. On success `*done`
// counts the iterations still standing, the one that changed included.
template <typename CharT>
bool BackIntoIterations(ElementPtr<CharT> atom, MatchContext<CharT>& c, int32_t* done) {
  while (*done > 0) {
    if (atom->Rollback(c)) return true;
    --*done;
  }
  return false;
}

// Iterations `done`+1 to `count`, backtracking between them exactly as a
// sequence of `count` copies of the atom would.
template <typename CharT>
bool RunIterations(ElementPtr<CharT> atom, MatchContext<CharT>& c, int32_t done, int32_t count) {
  while (done < count) {
    if (!c.Tick()) return false;
    if (atom->Match(c)) {
      ++done;
      continue;
    }
    if (!BackIntoIterations(atom, c, &done)) return false;
  }
  return true;
}

// Runs `attempt` as one indivisible step (possessive repeats, atomic
// groups): once it has matched, the stack it left is dropped so nothing
// backs into it, and only what UndoOnce needs to take it back is kept.
template <typename CharT, typename Attempt>
bool MatchOnce(MatchContext<CharT>& c, Attempt attempt) {
  const size_t height = c.stack.size();
  const int32_t position = c.position;
  const int32_t captures = c.CaptureCount();
  if (!attempt()) return false;
  c.stack.resize(height);  // no way back into what matched
  c.Push(position);
  c.Push(captures);
  return true;
}

// Takes back a step MatchOnce kept; it has no other way to match.
template <typename CharT>
bool UndoOnce(MatchContext<CharT>& c) {
  const int32_t captures = c.Pop();
  const int32_t position = c.Pop();
  c.CutCaptures(captures);
  c.position = position;
  return false;
}

// Whether `element` matches here, leaving the stack and the position as
// they were (look-arounds, conditions); what it captured is left for the
// caller to keep or cut.
template <typename CharT>
bool Probe(MatchContext<CharT>& c, ElementPtr<CharT> element) {
  const size_t height = c.stack.size();
  const int32_t position = c.position;
  const bool matched = element->Match(c);
  if (c.stack.size() > height) c.stack.resize(height);
  c.position = position;
  return matched;
}

}  // namespace

// ---- Leaves ---------------------------------------------------------------

template <typename CharT>
bool LiteralElement<CharT>::Match(MatchContext<CharT>& c) const {
  const int32_t len = static_cast<int32_t>(text_.size());
  int32_t from;
  if (!RunStart(c, len, right_to_left_, &from)) return false;
  if (!SameRun(c.text + from, text_.data(), len, ignore_case_)) return false;
  c.position = right_to_left_ ? from : from + len;
  return true;
}

template <typename CharT>
bool LiteralElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  const int32_t len = static_cast<int32_t>(text_.size());
  c.position += right_to_left_ ? len : -len;
  return false;
}

template <typename CharT>
bool ClassElement<CharT>::IsMember(MatchContext<CharT>& c, uint32_t code) const {
  for (const auto& r : ranges_) {
    if (r.first <= code && code <= r.second) return true;
  }
  for (uint32_t s : singles_) {
    if (s == code) return true;
  }
  for (ElementPtr<CharT> n : nested_) {
    int32_t saved = c.position;
    if (n->Match(c)) {
      c.position = saved;
      return true;
    }
  }
  return false;
}

template <typename CharT>
bool ClassElement<CharT>::Match(MatchContext<CharT>& c) const {
  int32_t index = right_to_left_ ? c.position - 1 : c.position;
  if (!HasChar(c, index)) return false;
  if (IsMember(c, CodeOf(c.text[index])) != positive_) return false;
  c.position += right_to_left_ ? -1 : 1;
  return true;
}

template <typename CharT>
bool ClassElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  c.position += right_to_left_ ? 1 : -1;
  return false;
}

template <typename CharT>
bool PosixClassElement<CharT>::Match(MatchContext<CharT>& c) const {
  if (class_bit_ == 0) return false;
  int32_t index = right_to_left_ ? c.position - 1 : c.position;
  if (!HasChar(c, index)) return false;
  if (HasClass(CodeOf(c.text[index]), class_bit_) != positive_) return false;
  c.position += right_to_left_ ? -1 : 1;
  return true;
}

template <typename CharT>
bool PosixClassElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  c.position += right_to_left_ ? 1 : -1;
  return false;
}

template <typename CharT>
bool AnchorElement<CharT>::Match(MatchContext<CharT>& c) const {
  const int32_t pos = c.position;
  const bool has_before = HasChar(c, pos - 1);
  const bool has_at = HasChar(c, pos);
  const uint32_t before = has_before ? CodeOf(c.text[pos - 1]) : 0;
  const uint32_t at = has_at ? CodeOf(c.text[pos]) : 0;
  bool holds = false;
  switch (kind_) {
    case AnchorKind::kTextStart:
      holds = pos == 0;
      break;
    case AnchorKind::kTextEnd:
      holds = pos == c.length;
      break;
    case AnchorKind::kLineStart:
      // After CR LF the line starts after the LF only.
      holds = pos == 0 || (has_before && before == '\n') ||
              (has_before && before == '\r' && !(has_at && at == '\n'));
      break;
    case AnchorKind::kLineEnd:
      holds = pos == c.length || (has_at && at == '\r') ||
              (has_at && at == '\n' && !(has_before && before == '\r'));
      break;
    case AnchorKind::kWordBoundary:
      holds = (has_before && IsWordCode(before)) != (has_at && IsWordCode(at));
      break;
  }
  return holds == positive_;
}

template <typename CharT>
bool BackReferenceElement<CharT>::Match(MatchContext<CharT>& c) const {
  const CaptureRecord* rec = c.GroupRecord(group);
  if (rec == nullptr) return false;  // a group that never captured fails
  int32_t start = rec->start;
  int32_t end = rec->end == -1 ? c.position : rec->end;
  if (start > end) std::swap(start, end);
  if (start < 0 || end > c.length) return false;
  const int32_t len = end - start;
  int32_t from;
  if (!RunStart(c, len, right_to_left_, &from)) return false;
  if (!SameRun(c.text + from, c.text + start, len, ignore_case_)) return false;
  c.Push(c.position);
  c.position = right_to_left_ ? from : from + len;
  return true;
}

template <typename CharT>
bool BackReferenceElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  c.position = c.Pop();
  return false;
}

// ---- Group markers ----------------------------------------------------------

template <typename CharT>
bool GroupMarkerElement<CharT>::Match(MatchContext<CharT>& c) const {
  if (group < 0) return true;
  if (!closing_) {
    c.EnsureSlot(group);
    int32_t index = c.slots[group];
    if (index > 0 && index < c.CaptureCount() && c.captures[index].end == -1) {
      // Entered again through recursion while open: the outer capture stands.
      --c.captures[index].nesting;
      return true;
    }
    c.captures.push_back(CaptureRecord{group, c.position, -1, 0});
    c.slots[group] = c.CaptureCount() - 1;
    return true;
  }
  if (CaptureRecord* rec = c.GroupRecord(group)) {
    if (rec->nesting < 0) {
      ++rec->nesting;
    } else {
      rec->end = c.position;
    }
  }
  return true;
}

template <typename CharT>
bool GroupMarkerElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  if (group < 0) return false;
  CaptureRecord* rec = c.GroupRecord(group);
  if (!closing_) {
    if (rec != nullptr && rec->nesting < 0) {
      ++rec->nesting;
      return false;
    }
    if (!c.captures.empty() && c.captures.back().group == group) c.captures.pop_back();
    if (group < static_cast<int32_t>(c.slots.size())) {
      c.slots[group] = c.LatestRecordBelow(group, c.CaptureCount());
    }
    return false;
  }
  if (rec != nullptr) {
    // A record still open was only counted back up by the Match being undone
    // (an inner recursion level closing); otherwise the Match set its end.
    if (rec->end == -1) {
      --rec->nesting;
    } else {
      rec->end = -1;
      rec->nesting = 0;
    }
  }
  return false;
}

// ---- Sequence and alternation ---------------------------------------------

template <typename CharT>
bool SequenceElement<CharT>::Forward(MatchContext<CharT>& c, size_t from) const {
  size_t i = from;
  const size_t n = children.size();
  while (i < n) {
    if (Child(i)->Match(c)) {
      ++i;
      continue;
    }
    if (!BackFrom(c, i, &i)) return false;
  }
  return true;
}

template <typename CharT>
bool SequenceElement<CharT>::BackFrom(MatchContext<CharT>& c, size_t below, size_t* resume) const {
  size_t j = below;
  while (j > 0) {
    --j;
    if (Child(j)->Rollback(c)) {
      *resume = j + 1;
      return true;
    }
  }
  return false;
}

template <typename CharT>
bool SequenceElement<CharT>::Match(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return Forward(c, 0);
}

template <typename CharT>
bool SequenceElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  size_t resume = 0;
  if (!BackFrom(c, children.size(), &resume)) return false;
  return Forward(c, resume);
}

template <typename CharT>
bool AlternationElement<CharT>::MatchFrom(MatchContext<CharT>& c, size_t first) const {
  for (size_t i = first; i < alternatives.size(); ++i) {
    if (alternatives[i]->Match(c)) {
      c.Push(static_cast<int32_t>(i));
      return true;
    }
  }
  return false;
}

template <typename CharT>
bool AlternationElement<CharT>::Match(MatchContext<CharT>& c) const {
  if (alternatives.empty()) return true;
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return MatchFrom(c, 0);
}

template <typename CharT>
bool AlternationElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  if (alternatives.empty()) return false;
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  int32_t i = c.Pop();
  if (i < 0 || static_cast<size_t>(i) >= alternatives.size()) return false;
  if (alternatives[i]->Rollback(c)) {
    c.Push(i);
    return true;
  }
  return MatchFrom(c, static_cast<size_t>(i) + 1);
}

// ---- Repeats ----------------------------------------------------------------

template <typename CharT>
bool ExactRepeatElement<CharT>::Match(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return RunIterations(atom_, c, 0, count_);
}

template <typename CharT>
bool ExactRepeatElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  int32_t done = count_;
  if (!BackIntoIterations(atom_, c, &done)) return false;
  return RunIterations(atom_, c, done, count_);
}

// Adds iterations beyond `done` while they match, up to the maximum. An
// iteration that does not move the position is rolled back until it does;
// if it never does, it is dropped and the loop ends, so (a*)* terminates.
// Each kept iteration leaves its start position above its own data.
template <typename CharT>
int32_t RangeRepeat<CharT>::Extend(MatchContext<CharT>& c, int32_t done) const {
  while (done < extra_) {
    if (!c.Tick()) break;
    const int32_t before = c.position;
    if (!atom_->Match(c)) break;
    if (c.position == before) {
      bool moved = false;
      while (atom_->Rollback(c)) {
        if (c.position != before) {
          moved = true;
          break;
        }
      }
      if (!moved) break;
    }
    c.Push(before);
    ++done;
  }
  return done;
}

// Backs into the minimum iterations and matches them forward again.
template <typename CharT>
bool RangeRepeat<CharT>::BackIntoMinimum(MatchContext<CharT>& c) const {
  if (minimum_ == 0) return false;
  int32_t done = minimum_;
  if (!BackIntoIterations(atom_, c, &done)) return false;
  return RunIterations(atom_, c, done, minimum_);
}

template <typename CharT>
bool RangeRepeat<CharT>::GreedyMatch(MatchContext<CharT>& c) const {
  if (!RunIterations(atom_, c, 0, minimum_)) return false;
  c.Push(Extend(c, 0));
  return true;
}

template <typename CharT>
bool RangeRepeat<CharT>::GreedyRollback(MatchContext<CharT>& c) const {
  int32_t k = c.Pop();
  if (k > 0) {
    const int32_t before = c.Pop();
    if (atom_->Rollback(c)) {
      // The last iteration took its next way; a greedy repeat then tries
      // to add iterations after it again before anything else, as every
      // backtracking engine does ((a|ab)*c must find "ababc").
      c.Push(before);
      if (c.position != before) k = Extend(c, k);
    } else {
      --k;
    }
    c.Push(k);
    return true;
  }
  if (!BackIntoMinimum(c)) return false;
  c.Push(Extend(c, 0));
  return true;
}

template <typename CharT>
bool GreedyRepeatElement<CharT>::Match(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return this->GreedyMatch(c);
}

template <typename CharT>
bool GreedyRepeatElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return this->GreedyRollback(c);
}

template <typename CharT>
bool LazyRepeatElement<CharT>::Match(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  if (!RunIterations(this->atom_, c, 0, this->minimum_)) return false;
  c.Push(0);
  return true;
}

template <typename CharT>
bool LazyRepeatElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  ElementPtr<CharT> atom = this->atom_;
  int32_t k = c.Pop();
  const int32_t p = c.position;
  // First one more iteration, if it moves the position.
  if (k < this->extra_ && c.Tick() && atom->Match(c)) {
    if (c.position != p) {
      c.Push(p);
      c.Push(k + 1);
      return true;
    }
    while (atom->Rollback(c)) {
      if (c.position != p) {
        c.Push(p);
        c.Push(k + 1);
        return true;
      }
    }
  }
  // Then the next way of the latest iteration, and of the ones before it.
  while (k > 0) {
    const int32_t pk = c.Pop();
    while (atom->Rollback(c)) {
      if (c.position != pk) {
        c.Push(pk);
        c.Push(k);
        return true;
      }
    }
    --k;
  }
  if (!this->BackIntoMinimum(c)) return false;
  c.Push(0);
  return true;
}

template <typename CharT>
bool PossessiveRepeatElement<CharT>::Match(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return MatchOnce(c, [this, &c] { return this->GreedyMatch(c); });
}

template <typename CharT>
bool PossessiveRepeatElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return UndoOnce(c);
}

// ---- Atomic groups, look-arounds, conditionals, recursion -----------------

template <typename CharT>
bool AtomicGroupElement<CharT>::Match(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return MatchOnce(c, [this, &c] { return body_->Match(c); });
}

template <typename CharT>
bool AtomicGroupElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return UndoOnce(c);
}

template <typename CharT>
bool LookaroundElement<CharT>::Match(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  const int32_t captures = c.CaptureCount();
  bool holds = Probe(c, body_);
  if (!positive_) holds = !holds;
  if (!holds) {
    // A negative look-around whose body matched leaves no capture behind.
    c.CutCaptures(captures);
    return false;
  }
  c.Push(captures);
  return true;
}

template <typename CharT>
bool LookaroundElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  c.CutCaptures(c.Pop());
  return false;
}

template <typename CharT>
bool ConditionalElement<CharT>::Match(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  const int32_t captures = c.CaptureCount();
  bool take_yes;
  if (group == -1) {
    take_yes = condition == nullptr || Probe(c, condition);
  } else {
    take_yes = c.GroupRecord(group) != nullptr;  // an open group counts
  }
  ElementPtr<CharT> branch = take_yes ? yes : no;
  if (branch != nullptr && !branch->Match(c)) {
    c.CutCaptures(captures);
    return false;
  }
  c.Push(captures);
  c.Push(take_yes ? 1 : 0);
  return true;
}

template <typename CharT>
bool ConditionalElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  const int32_t took_yes = c.Pop();
  const int32_t captures = c.Pop();
  ElementPtr<CharT> branch = took_yes ? yes : no;
  if (branch == nullptr || !branch->Rollback(c)) {
    c.CutCaptures(captures);
    return false;
  }
  c.Push(captures);
  c.Push(took_yes);
  return true;
}

template <typename CharT>
bool RecursionElement<CharT>::Match(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return target == nullptr || target->Match(c);
}

template <typename CharT>
bool RecursionElement<CharT>::Rollback(MatchContext<CharT>& c) const {
  DepthGuard<CharT> guard(c);
  if (!guard.ok()) return false;
  return target != nullptr && target->Rollback(c);
}

#define CORVAK_REGEX_INSTANTIATE(T)          \
  template class LiteralElement<T>;          \
  template class ClassElement<T>;            \
  template class PosixClassElement<T>;       \
  template class AnchorElement<T>;           \
  template class SequenceElement<T>;         \
  template class AlternationElement<T>;      \
  template class GroupMarkerElement<T>;      \
  template class BackReferenceElement<T>;    \
  template class ExactRepeatElement<T>;      \
  template class RangeRepeat<T>;             \
  template class GreedyRepeatElement<T>;     \
  template class LazyRepeatElement<T>;       \
  template class PossessiveRepeatElement<T>; \
  template class AtomicGroupElement<T>;      \
  template class LookaroundElement<T>;       \
  template class ConditionalElement<T>;      \
  template class RecursionElement<T>;

CORVAK_REGEX_INSTANTIATE(char)
CORVAK_REGEX_INSTANTIATE(char16_t)

#undef CORVAK_REGEX_INSTANTIATE

}  // namespace corvak::regex_internal
