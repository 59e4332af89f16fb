// The elements a compiled pattern is made of.
//
// Every element answers two questions. Match: try the first way of matching
// at the current position; on success move the position (leftwards for a
// right-to-left element), maybe push backtrack data, return true; on failure
// leave the state exactly as found. Rollback: called only on an element whose
// latest Match or Rollback succeeded, after everything that matched after it
// has been rolled back: pop what that success pushed and either produce the
// next way of matching (true) or undo the element completely (false).
//
// The compiler fills the public fields; matching never changes an element.

#ifndef CORVAK_REGEX_ELEMENTS_H_
#define CORVAK_REGEX_ELEMENTS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "match_context.h"

namespace corvak::regex_internal {

template <typename CharT>
class RegexElement {
 public:
  virtual ~RegexElement() = default;
  virtual bool Match(MatchContext<CharT>& c) const = 0;
  virtual bool Rollback(MatchContext<CharT>& c) const = 0;
};

template <typename CharT>
using ElementPtr = const RegexElement<CharT>*;

// Matches the empty string.
template <typename CharT>
class EmptyElement final : public RegexElement<CharT> {
 public:
  bool Match(MatchContext<CharT>&) const override { return true; }
  bool Rollback(MatchContext<CharT>&) const override { return false; }
};

template <typename CharT>
class LiteralElement final : public RegexElement<CharT> {
 public:
  LiteralElement(std::basic_string<CharT> text, bool right_to_left, bool ignore_case)
      : text_(std::move(text)), right_to_left_(right_to_left), ignore_case_(ignore_case) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

 private:
  std::basic_string<CharT> text_;
  bool right_to_left_;
  bool ignore_case_;
};

// A bracket class, or one of the predefined classes (".", \w, \d, ...).
template <typename CharT>
class ClassElement final : public RegexElement<CharT> {
 public:
  ClassElement(bool right_to_left, bool positive)
      : right_to_left_(right_to_left), positive_(positive) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

  void AddRange(uint32_t low, uint32_t high) { ranges_.emplace_back(low, high); }
  void AddChar(uint32_t code) { singles_.push_back(code); }
  void AddNested(ElementPtr<CharT> e) { nested_.push_back(e); }

 private:
  bool IsMember(MatchContext<CharT>& c, uint32_t code) const;

  std::vector<std::pair<uint32_t, uint32_t>> ranges_;  // low, high as written
  std::vector<uint32_t> singles_;
  std::vector<ElementPtr<CharT>> nested_;
  bool right_to_left_;
  bool positive_;
};

// [:name:]: one of the POSIX classes, by its membership bit (0: never matches).
template <typename CharT>
class PosixClassElement final : public RegexElement<CharT> {
 public:
  PosixClassElement(uint16_t class_bit, bool right_to_left, bool positive)
      : class_bit_(class_bit), right_to_left_(right_to_left), positive_(positive) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

 private:
  uint16_t class_bit_;
  bool right_to_left_;
  bool positive_;
};

enum class AnchorKind { kTextStart, kTextEnd, kLineStart, kLineEnd, kWordBoundary };

template <typename CharT>
class AnchorElement final : public RegexElement<CharT> {
 public:
  AnchorElement(AnchorKind kind, bool positive) : kind_(kind), positive_(positive) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>&) const override { return false; }

 private:
  AnchorKind kind_;
  bool positive_;
};

// \G under Global: the position where the search started.
template <typename CharT>
class SearchStartElement final : public RegexElement<CharT> {
 public:
  bool Match(MatchContext<CharT>& c) const override { return c.position == c.search_start; }
  bool Rollback(MatchContext<CharT>&) const override { return false; }
};

// Children in pattern order; a right-to-left sequence visits them backwards.
template <typename CharT>
class SequenceElement final : public RegexElement<CharT> {
 public:
  explicit SequenceElement(bool right_to_left) : right_to_left_(right_to_left) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

  std::vector<ElementPtr<CharT>> children;

 private:
  ElementPtr<CharT> Child(size_t visit_index) const {
    return right_to_left_ ? children[children.size() - 1 - visit_index] : children[visit_index];
  }
  bool Forward(MatchContext<CharT>& c, size_t from) const;
  bool BackFrom(MatchContext<CharT>& c, size_t below, size_t* resume) const;

  bool right_to_left_;
};

template <typename CharT>
class AlternationElement final : public RegexElement<CharT> {
 public:
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

  std::vector<ElementPtr<CharT>> alternatives;

 private:
  bool MatchFrom(MatchContext<CharT>& c, size_t first) const;
};

// Opens or closes the capture of a group. "Closing" is in matching order:
// in a right-to-left container the marker at the ")" opens.
template <typename CharT>
class GroupMarkerElement final : public RegexElement<CharT> {
 public:
  explicit GroupMarkerElement(bool closing) : closing_(closing) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

  int32_t group = -1;  // named groups get theirs when compilation finishes

 private:
  bool closing_;
};

template <typename CharT>
class BackReferenceElement final : public RegexElement<CharT> {
 public:
  BackReferenceElement(bool right_to_left, bool ignore_case)
      : right_to_left_(right_to_left), ignore_case_(ignore_case) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

  int32_t group = -1;  // -3: a name that no group bears (never matches)
  std::basic_string<CharT> name;

 private:
  bool right_to_left_;
  bool ignore_case_;
};

// {n}: like a sequence of n copies of the atom.
template <typename CharT>
class ExactRepeatElement final : public RegexElement<CharT> {
 public:
  ExactRepeatElement(ElementPtr<CharT> atom, int32_t count) : atom_(atom), count_(count) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

 private:
  ElementPtr<CharT> atom_;
  int32_t count_;
};

// The shared part of the {min,max} repeats: atom, minimum and extra
// (maximum minus minimum), and the greedy way of matching, which the
// possessive repeat also uses before it cuts the way back.
template <typename CharT>
class RangeRepeat : public RegexElement<CharT> {
 protected:
  RangeRepeat(ElementPtr<CharT> atom, int32_t minimum, int32_t extra)
      : atom_(atom), minimum_(minimum), extra_(extra) {}
  bool GreedyMatch(MatchContext<CharT>& c) const;
  bool GreedyRollback(MatchContext<CharT>& c) const;
  int32_t Extend(MatchContext<CharT>& c, int32_t done) const;
  bool BackIntoMinimum(MatchContext<CharT>& c) const;

  ElementPtr<CharT> atom_;
  int32_t minimum_;
  int32_t extra_;
};

// {min,max}, *, +, ?: as many iterations as possible first.
template <typename CharT>
class GreedyRepeatElement final : public RangeRepeat<CharT> {
 public:
  GreedyRepeatElement(ElementPtr<CharT> atom, int32_t minimum, int32_t extra)
      : RangeRepeat<CharT>(atom, minimum, extra) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;
};

// {min,max}?, *?, +?, ??: as few iterations as possible first.
template <typename CharT>
class LazyRepeatElement final : public RangeRepeat<CharT> {
 public:
  LazyRepeatElement(ElementPtr<CharT> atom, int32_t minimum, int32_t extra)
      : RangeRepeat<CharT>(atom, minimum, extra) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;
};

// {min,max}+, *+, ++, ?+: greedy, and never gives back what it matched.
template <typename CharT>
class PossessiveRepeatElement final : public RangeRepeat<CharT> {
 public:
  PossessiveRepeatElement(ElementPtr<CharT> atom, int32_t minimum, int32_t extra)
      : RangeRepeat<CharT>(atom, minimum, extra) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;
};

// (?>...): matches its body once and never gives any of it back.
template <typename CharT>
class AtomicGroupElement final : public RegexElement<CharT> {
 public:
  explicit AtomicGroupElement(ElementPtr<CharT> body) : body_(body) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

 private:
  ElementPtr<CharT> body_;
};

// (?=...) (?!...) (?<=...) (?<!...): the direction lives in the body.
template <typename CharT>
class LookaroundElement final : public RegexElement<CharT> {
 public:
  LookaroundElement(ElementPtr<CharT> body, bool positive) : body_(body), positive_(positive) {}
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

 private:
  ElementPtr<CharT> body_;
  bool positive_;
};

template <typename CharT>
class ConditionalElement final : public RegexElement<CharT> {
 public:
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

  int32_t group = -1;                    // -1: the condition is an element
  ElementPtr<CharT> condition = nullptr;  // none: always true
  ElementPtr<CharT> yes = nullptr;        // none: matches the empty string
  ElementPtr<CharT> no = nullptr;
  std::basic_string<CharT> name;
};

// (?R), (?1), (?R<name>): matches the target group's container again.
template <typename CharT>
class RecursionElement final : public RegexElement<CharT> {
 public:
  bool Match(MatchContext<CharT>& c) const override;
  bool Rollback(MatchContext<CharT>& c) const override;

  ElementPtr<CharT> target = nullptr;  // none: matches the empty string
  int32_t group = 0;                    // -3: a name that no group bears
  std::basic_string<CharT> name;
  bool named = false;
};

}  // namespace corvak::regex_internal

#endif  // CORVAK_REGEX_ELEMENTS_H_
