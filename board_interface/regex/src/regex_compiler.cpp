// The pattern compiler: parser, group numbering and name resolution.

#include "regex_compiler.h"

#include <algorithm>
#include <climits>
#include <string>

#include "char_tables.h"
#include "corvak/regex.h"
#include "pattern_scanner.h"

namespace corvak::regex_internal {

// Compiles a pattern by recursive descent into linked elements, then ties group references to
// their groups. Control runs from CompilePattern through Run to ParseAlternation, ParseSequence
// and ParseAtom, and the group parsers call back into ParseAlternation for their bodies. Flags
// travel as arguments: by value where a scope begins, by reference where an inline option must
// reach the rest of its level. Named groups, recursions and named references are only noted while
// parsing. Finish must come last, because the number of a named group depends on how many unnamed
// ones the whole pattern holds.
template <typename CharT>
bool SameGroupName(const std::basic_string<CharT>& a, const std::basic_string<CharT>& b) {
  // The loop below indexes b by the length of a, so unequal lengths have to leave first.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToUpperCode(CodeOf(a[i])) != ToUpperCode(CodeOf(b[i]))) return false;
  }
  return true;
}

namespace {

// Stands for an open upper bound. ApplyQuantifier passes on the difference to the minimum, so
// elements see INT32_MAX for "*" but INT32_MAX - 1 for "+".
constexpr int32_t kUnbounded = INT32_MAX;
// Kind 0 is the empty element, 1 to 8 are the forward classes and 9 to 16 the same classes right
// to left.
constexpr int kPredefinedKinds = 17;

// The POSIX class names, compared over the given number of characters after
// the opening ":" (and a "^"), in this order.
struct PosixName {
  const char* name;
  // The count includes the closing ":", so "alphabet:" does not pass for "alpha:". It has to equal
  // the length of the name.
  size_t compared;
  uint16_t class_bit;
};
constexpr PosixName kPosixNames[] = {
    {"alnum:", 6, kAlnum}, {"alpha:", 6, kAlpha}, {"ascii:", 6, kAscii},
    {"cntrl:", 6, kCntrl}, {"digit:", 6, kDigit}, {"graph:", 6, kGraph},
    {"lower:", 6, kLower}, {"print:", 6, kPrint}, {"punct:", 6, kPunct},
    {"space:", 6, kSpace}, {"upper:", 6, kUpper}, {"xdigit:", 7, kXdigit},
    {"blank:", 6, kBlank},
};

// Predefined class kinds of ".", \w \W \s \S \d \D; right-to-left adds 8.
int ClassKind(uint32_t letter, uint32_t flags) {
  // For example, \d is 7 forwards and 15 right to left. "." depends on SingleLine: 1 takes any
  // character, 2 leaves out the newline.
  int kind = 0;
  switch (letter) {
    case '.': kind = (flags & RegexFlags::SingleLine) ? 1 : 2; break;
    case 'w': kind = 3; break;
    case 'W': kind = 4; break;
    case 's': kind = 5; break;
    case 'S': kind = 6; break;
    case 'd': kind = 7; break;
    case 'D': kind = 8; break;
    // Returns at once instead of breaking: adding 8 to 0 would turn "not a class" into kind 8,
    // which is \D.
    default: return 0;
  }
  return (flags & RegexFlags::RightToLeft) ? kind + 8 : kind;
}

template <typename CharT>
class Compiler {
 public:
  using Element = RegexElement<CharT>;
  using String = std::basic_string<CharT>;

  // Extended is handed to the token window once, here, so it holds for the whole pattern;
  // ParseOptionGroup has no letter for it. `pattern` and `out` are kept as pointers and must
  // outlive the compiler.
  Compiler(const CharT* pattern, int32_t length, uint32_t flags, CompiledPattern<CharT>* out)
      : pattern_(pattern),
        length_(length),
        out_(out),
        tokens_(pattern, length, (flags & RegexFlags::Extended) != 0) {
    out_->flags = flags;
  }

  bool Run() {
    // A ")" with no open group ends the top level; the rest is not compiled.
    ElementPtr<CharT> root = ParseAlternation(out_->flags);
    // Checked before Finish, so an abandoned parse is never numbered or linked.
    if (too_deep_) return false;
    Finish(root);
    return true;
  }

 private:
  // Digits a quantifier bound or a group number may have.
  static constexpr int kMaxDigits = sizeof(CharT) == 1 ? 3 : 6;

  const PatternToken& Cur() const { return tokens_.current(); }
  const PatternToken& Next() const { return tokens_.next(); }
  const PatternToken& AfterNext() const { return tokens_.after_next(); }
  void Advance() { tokens_.Advance(); }
  // Does nothing when the ")" is missing, which is how an unclosed group ends quietly at the end
  // of the pattern.
  void ConsumeClose() {
    if (Cur().IsMeta(')')) Advance();
  }
  bool AtSequenceEnd() const {
    return Cur().IsEnd() || Cur().IsMeta('|') || Cur().IsMeta(')');
  }
  static bool IsWhitespaceToken(const PatternToken& t) {
    return t.IsLiteral() && IsSpaceCode(t.ch);
  }
  void SkipWhitespaceTokens() {
    while (IsWhitespaceToken(Cur())) Advance();
  }

  template <typename T, typename... Args>
  T* New(Args&&... args) {
    // The element lives on the heap, so the returned pointer stays valid while the `owned` vector
    // grows and moves its unique_ptrs. An element that ends up outside the tree is still owned and
    // goes away with the pattern.
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = owned.get();
    out_->owned.push_back(std::move(owned));
    return raw;
  }

  ElementPtr<CharT> PredefinedClass(int kind);
  ElementPtr<CharT> Empty() { return PredefinedClass(0); }

  ElementPtr<CharT> ParseAlternation(uint32_t flags);
  ElementPtr<CharT> ParseSequence(uint32_t& flags);
  ElementPtr<CharT> ParseAtom(uint32_t& flags);
  ElementPtr<CharT> ParseLiteralRun(uint32_t flags);
  ElementPtr<CharT> ApplyQuantifier(ElementPtr<CharT> atom);
  ElementPtr<CharT> ParseClass(uint32_t flags);
  ElementPtr<CharT> ParsePosixClass(uint32_t flags);
  ElementPtr<CharT> ParseBracketClass(uint32_t flags);
  ElementPtr<CharT> ParseAnchor(uint32_t flags);
  ElementPtr<CharT> ParseBackReference(uint32_t flags);
  ElementPtr<CharT> ParseGroup(uint32_t& flags);
  ElementPtr<CharT> ParseSpecialGroup(uint32_t& flags);
  ElementPtr<CharT> ParseCapturingGroup(uint32_t flags, bool named, const String& name);
  ElementPtr<CharT> ParseConditional(uint32_t flags);
  ElementPtr<CharT> ParseRecursion(bool after_r);
  ElementPtr<CharT> ParseOptionGroup(uint32_t& flags);
  void Finish(ElementPtr<CharT> root);

  // Token characters up to (not including) a token whose character is
  // `close`, which is consumed, or to the end of the pattern.
  String CollectUntil(uint32_t close) {
    String text;
    // Compares the character alone, meta or not, so a ")" inside a quoted name is part of the
    // name. Without a closing character the text takes the rest of the pattern.
    while (!Cur().IsEnd() && Cur().ch != close) {
      text.push_back(static_cast<CharT>(Cur().ch));
      Advance();
    }
    if (!Cur().IsEnd()) Advance();
    return text;
  }
  // At "<" or "'": the name up to the closing ">" or "'", which is
  // consumed. False, consuming nothing, where no quoted name starts.
  bool CollectQuotedName(String* name) {
    if (Cur().IsEnd() || (Cur().ch != '<' && Cur().ch != '\'')) return false;
    const uint32_t close = Cur().ch == '<' ? '>' : '\'';
    Advance();
    *name = CollectUntil(close);
    return true;
  }
  // Token characters up to a meta ")" (not consumed) or the end.
  String CollectUntilClose() {
    String text;
    while (!Cur().IsEnd() && !Cur().IsMeta(')')) {
      text.push_back(static_cast<CharT>(Cur().ch));
      Advance();
    }
    return text;
  }

  // A decimal number of up to kMaxDigits digits with whitespace around it,
  // and nothing else.
  static bool WholeNumber(const String& text, int32_t* number);
  // Up to kMaxDigits digits after optional whitespace; 0 when there are none.
  static int32_t LeadingNumber(const String& text);
  int32_t FindNamedGroup(const String& name) const;

  // What Finish needs to number a named group late: both markers, which get the number, and the
  // container, which recursion can enter. The pointers do not own anything.
  struct NamedGroup {
    SequenceElement<CharT>* container;
    GroupMarkerElement<CharT>* first;
    GroupMarkerElement<CharT>* second;
    String name;
    // True when the name itself is a number, as in (?<5>a). Then `number` is set during parsing;
    // otherwise it is -1 until Finish.
    bool explicit_number;
    int32_t number;
  };

  const CharT* pattern_;
  int32_t length_;
  CompiledPattern<CharT>* out_;
  TokenWindow<CharT> tokens_;
  // Counts the unnamed groups while parsing; Finish continues the same counter for the named ones.
  int32_t highest_group_ = 0;
  // Groups open at this moment. Only ParseGroup changes it, and it bounds how deep the parser
  // calls itself through nested groups.
  int nesting_ = 0;
  bool too_deep_ = false;
  // Elements that a recursion can enter, by group number. Slot 0 is kept for the root, so group 0
  // means the whole pattern.
  std::vector<ElementPtr<CharT>> group_table_ = std::vector<ElementPtr<CharT>>(1, nullptr);
  std::vector<NamedGroup> named_groups_;
  std::vector<RecursionElement<CharT>*> recursions_;
  std::vector<BackReferenceElement<CharT>*> named_references_;
  std::vector<ConditionalElement<CharT>*> named_conditionals_;
  // Elements without state of their own position, made on first use and then shared by every place
  // in the pattern that asks for the same kind.
  ElementPtr<CharT> predefined_[kPredefinedKinds] = {};
};

template <typename CharT>
bool Compiler<CharT>::WholeNumber(const String& text, int32_t* number) {
  size_t i = 0;
  while (i < text.size() && IsSpaceCode(CodeOf(text[i]))) ++i;
  int32_t value = 0;
  int digits = 0;
  while (i < text.size() && IsDigitCode(CodeOf(text[i]))) {
    // The digit limit keeps the value at 999 or 999999, far from overflow. A longer number is no
    // number here: in the 8-bit form \k<1234> becomes a reference to a group named "1234".
    if (++digits > kMaxDigits) return false;
    value = value * 10 + static_cast<int32_t>(CodeOf(text[i]) - '0');
    ++i;
  }
  if (digits == 0) return false;
  while (i < text.size() && IsSpaceCode(CodeOf(text[i]))) ++i;
  if (i != text.size()) return false;
  *number = value;
  return true;
}

template <typename CharT>
int32_t Compiler<CharT>::LeadingNumber(const String& text) {
  size_t i = 0;
  while (i < text.size() && IsSpaceCode(CodeOf(text[i]))) ++i;
  int32_t value = 0;
  // Unlike WholeNumber this stops at the limit and ignores what follows, so the 8-bit form reads
  // "1234" as 123.
  for (int digits = 0; digits < kMaxDigits && i < text.size() && IsDigitCode(CodeOf(text[i]));
       ++digits, ++i) {
    value = value * 10 + static_cast<int32_t>(CodeOf(text[i]) - '0');
  }
  return value;
}

template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::PredefinedClass(int kind) {
  if (kind < 0 || kind >= kPredefinedKinds) kind = 0;
  // The same element can hang in several places of the tree, so a cached one must not be changed
  // after it is built.
  if (predefined_[kind] != nullptr) return predefined_[kind];
  ElementPtr<CharT> made;
  if (kind == 0) {
    made = New<EmptyElement<CharT>>();
  } else {
    // Kind 11, for example, becomes base 3, a positive \w that runs right to left.
    const bool right_to_left = kind > 8;
    const int base = right_to_left ? kind - 8 : kind;
    // Odd kinds above 2 are the positive classes; 1 and 2 are negated.
    const bool positive = base >= 3 && (base % 2) == 1;
    auto* cls = New<ClassElement<CharT>>(right_to_left, positive);
    switch (base) {
      case 1:
        break;  // a negated class with no members: any character
      case 2:
        // Only the newline is excluded; a carriage return still matches ".".
        cls->AddChar('\n');
        break;
      case 3:
      case 4:
        cls->AddRange('A', 'Z');
        cls->AddRange('a', 'z');
        cls->AddRange('0', '9');
        cls->AddChar('_');
        break;
      case 5:
      case 6:
        cls->AddChar(' ');
        cls->AddChar('\t');
        cls->AddChar('\r');
        cls->AddChar('\n');
        if (right_to_left) {
          cls->AddChar('\f');
          cls->AddChar('\v');
        }
        break;
      case 7:
      case 8:
        cls->AddRange('0', '9');
        break;
    }
    made = cls;
  }
  predefined_[kind] = made;
  return made;
}

// The whole pattern and the bodies of groups. `flags` is one variable for
// the whole level: (?i) in one alternative stays in force for the later ones.
template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseAlternation(uint32_t flags) {
  if (Cur().IsEnd()) return Empty();
  ElementPtr<CharT> first = ParseSequence(flags);
  // A level without "|" returns its sequence bare, with no alternation around it.
  if (!Cur().IsMeta('|')) return first;
  auto* alternation = New<AlternationElement<CharT>>();
  alternation->alternatives.push_back(first);
  while (Cur().IsMeta('|')) {
    Advance();
    // An alternative may be empty: in "a|" the sequence starts at the end of the pattern and comes
    // back as the empty element, so the group can match nothing.
    alternation->alternatives.push_back(ParseSequence(flags));
  }
  return alternation;
}

template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseSequence(uint32_t& flags) {
  if (AtSequenceEnd()) return Empty();
  ElementPtr<CharT> atom = ParseAtom(flags);
  if (AtSequenceEnd()) return atom;
  // Reading the direction after the first atom is fine, because ParseOptionGroup has no letter
  // that changes RightToLeft and the bit is constant within a level.
  auto* sequence = New<SequenceElement<CharT>>((flags & RegexFlags::RightToLeft) != 0);
  sequence->children.push_back(atom);
  while (!AtSequenceEnd()) sequence->children.push_back(ParseAtom(flags));
  return sequence;
}

template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseAtom(uint32_t& flags) {
  ElementPtr<CharT> atom = nullptr;
  const PatternToken& t = Cur();
  // A meta token carries the letter of its escape, so 'A' here is \A, while a plain "A" is a
  // literal token and goes to the literal run.
  if (t.meta && !t.IsEnd()) {
    switch (t.ch) {
      case '$': case '^': case 'A': case 'B': case 'G': case 'Z': case 'b':
        atom = ParseAnchor(flags);
        break;
      case '(':
        atom = ParseGroup(flags);
        break;
      case '.': case '[': case 'd': case 'D': case 's': case 'S': case 'w': case 'W':
        atom = ParseClass(flags);
        break;
      case '\\': case 'g': case 'k':
        atom = ParseBackReference(flags);
        break;
      default:
        break;  // * + ? { } ] - : without a job here are literal characters
    }
  }
  if (atom == nullptr) atom = ParseLiteralRun(flags);
  // One quantifier is applied per atom. A further one starts the next atom and, having nothing to
  // repeat, is read as a literal character.
  return ApplyQuantifier(atom);
}

template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseLiteralRun(uint32_t flags) {
  String run;
  while (!Cur().IsEnd()) {
    const PatternToken& t = Cur();
    if (t.meta) {
      // A meta character is taken only as the first of a run, which is how a stray "*" becomes
      // literal. In "**" the first star is the run and the second then repeats it.
      if (!run.empty() || t.ch == '|' || t.ch == ')') break;
      run.push_back(static_cast<CharT>(t.ch));
      Advance();
      continue;
    }
    const PatternToken& n = Next();
    const bool quantified =
        n.IsMeta('{') || n.IsMeta('?') || n.IsMeta('*') || n.IsMeta('+');
    // In "abc*" the run stops after "ab", because the token after "c" is a quantifier. The next
    // call finds an empty run, takes "c" alone, and ApplyQuantifier repeats just that.
    if (quantified) {
      // The quantifier applies to this character alone.
      if (run.empty()) {
        run.push_back(static_cast<CharT>(t.ch));
        Advance();
      }
      break;
    }
    run.push_back(static_cast<CharT>(t.ch));
    Advance();
  }
  if (run.empty()) return Empty();
  return New<LiteralElement<CharT>>(std::move(run), (flags & RegexFlags::RightToLeft) != 0,
                                    (flags & RegexFlags::IgnoreCase) != 0);
}

template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ApplyQuantifier(ElementPtr<CharT> atom) {
  const PatternToken& t = Cur();
  if (!(t.IsMeta('*') || t.IsMeta('+') || t.IsMeta('?') || t.IsMeta('{'))) return atom;
  // Copied before Advance, since `t` refers to the current token of the window.
  const uint32_t q = t.ch;
  Advance();
  int32_t minimum = 0;
  int32_t maximum = kUnbounded;
  if (q == '+') {
    minimum = 1;
  } else if (q == '?') {
    maximum = 1;
  } else if (q == '{') {
    String text;
    while (!Cur().IsEnd() && !Cur().IsMeta('}')) {
      text.push_back(static_cast<CharT>(Cur().ch));
      Advance();
    }
    if (Cur().IsMeta('}')) Advance();
    // Bound text: [ws] min [ws] [, [ws] [max]]; anything else means {0}.
    size_t i = 0;
    // Gives 0 past the end, so the checks below can look at any position without reading outside
    // the text.
    auto code = [&](size_t k) { return k < text.size() ? CodeOf(text[k]) : 0u; };
    auto skip_space = [&] {
      while (i < text.size() && IsSpaceCode(code(i))) ++i;
    };
    auto read_number = [&] {
      int32_t value = 0;
      for (int d = 0; d < kMaxDigits && i < text.size() && IsDigitCode(code(i)); ++d, ++i) {
        value = value * 10 + static_cast<int32_t>(code(i) - '0');
      }
      return value;
    };
    skip_space();
    // Covers "{}" and "{,5}": both bounds become 0 and the atom is replaced by the empty element
    // further down.
    if (!IsDigitCode(code(i)) || i >= text.size()) {
      minimum = maximum = 0;
    } else {
      minimum = read_number();
      skip_space();
      if (i < text.size() && code(i) == ',') {
        ++i;
        skip_space();
        maximum = (i < text.size() && IsDigitCode(code(i))) ? read_number() : kUnbounded;
      } else {
        // Whatever follows the minimum, other than a comma, is ignored: "{2x}" repeats exactly
        // twice.
        maximum = minimum;
      }
      // A reversed pair such as "{5,2}" becomes exactly five, which also keeps `extra` below from
      // going negative.
      if (maximum < minimum) maximum = minimum;
    }
  }
  // The atom leaves the tree, but a capture group in it keeps its number and its slot in the group
  // table, so in "(a){0}(?1)" the recursion still finds group 1.
  if (maximum == 0) return Empty();
  if (minimum == maximum) {
    // With a fixed count there is nothing to be lazy or possessive about, but the mark must be
    // consumed or the next atom would read it as a literal.
    if (Cur().IsMeta('?') || Cur().IsMeta('+')) Advance();
    return New<ExactRepeatElement<CharT>>(atom, minimum);
  }
  // The repeat elements take the required count and the optional count separately: "{2,5}" gives 2
  // and 3, "?" gives 0 and 1.
  const int32_t extra = maximum - minimum;
  if (Cur().IsMeta('?')) {
    Advance();
    return New<LazyRepeatElement<CharT>>(atom, minimum, extra);
  }
  if (Cur().IsMeta('+')) {
    Advance();
    return New<PossessiveRepeatElement<CharT>>(atom, minimum, extra);
  }
  return New<GreedyRepeatElement<CharT>>(atom, minimum, extra);
}

template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseClass(uint32_t flags) {
  if (Cur().IsMeta('[')) {
    // This test comes first, so [:digit:] works as a class by itself as well as inside brackets.
    if (Next().IsMeta(':')) return ParsePosixClass(flags);
    return ParseBracketClass(flags);
  }
  const int kind = ClassKind(Cur().ch, flags);
  Advance();
  return PredefinedClass(kind);
}

// At "[" followed by ":": [:name:], [:^name:].
template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParsePosixClass(uint32_t flags) {
  Advance();  // "["
  std::string name;
  bool collecting = true;
  while (!Cur().IsEnd() && !Cur().IsMeta(']')) {
    // The name is compared as 8-bit text; a wider code ends it.
    if (Cur().ch > 0xFF) collecting = false;
    if (collecting) name.push_back(static_cast<char>(Cur().ch));
    Advance();
  }
  if (Cur().IsMeta(']')) Advance();
  // The caller saw a meta ":" after the "[", so name[0] is that colon.
  size_t i = 1;  // after the first ":"
  bool positive = true;
  if (i < name.size() && name[i] == '^') {
    positive = false;
    ++i;
  }
  const std::string rest = i < name.size() ? name.substr(i) : std::string();
  uint16_t class_bit = 0;
  for (const PosixName& p : kPosixNames) {
    // Only the start is compared, so text between the name's closing ":" and the "]" has no
    // effect. An unknown name is no error: the element is built with a class bit of 0.
    if (rest.size() >= p.compared && rest.compare(0, p.compared, p.name) == 0) {
      class_bit = p.class_bit;
      break;
    }
  }
  return New<PosixClassElement<CharT>>(class_bit, (flags & RegexFlags::RightToLeft) != 0,
                                       positive);
}

template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseBracketClass(uint32_t flags) {
  const bool right_to_left = (flags & RegexFlags::RightToLeft) != 0;
  Advance();  // "["
  bool positive = true;
  if (Cur().IsMeta('^')) {
    positive = false;
    Advance();
  }
  auto* cls = New<ClassElement<CharT>>(right_to_left, positive);
  while (!Cur().IsEnd() && !Cur().IsMeta(']')) {
    const PatternToken& t = Cur();
    if (t.IsMeta('[') && Next().IsMeta(':')) {
      cls->AddNested(ParsePosixClass(flags));
      continue;
    }
    if (t.meta) {
      const int kind = ClassKind(t.ch, flags);
      // "." has a kind of its own, but between brackets it is an ordinary character and must reach
      // AddChar.
      if (kind != 0 && t.ch != '.') {
        cls->AddNested(PredefinedClass(kind));
        Advance();
        continue;
      }
    }
    const uint32_t low = t.ch;
    // A range needs a literal upper end. In "[a-\d]" the "a", the "-" and the digits are added one
    // after another, and in "[a-]" the "-" is a member.
    if (Next().IsMeta('-') && !AfterNext().meta) {
      const uint32_t high = AfterNext().ch;
      cls->AddRange(low, high);  // as written, even when low is above high
      // Steps over the low end, the "-" and the high end. Both ends were copied first, because
      // advancing moves the window.
      Advance();
      Advance();
      Advance();
      continue;
    }
    cls->AddChar(low);
    Advance();
  }
  // Without a "]" the class has taken everything up to the end of the pattern.
  if (Cur().IsMeta(']')) Advance();
  return cls;
}

template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseAnchor(uint32_t flags) {
  const uint32_t a = Cur().ch;
  Advance();
  const bool multi_line = (flags & RegexFlags::MultiLine) != 0;
  switch (a) {
    case '^':
      return New<AnchorElement<CharT>>(multi_line ? AnchorKind::kLineStart : AnchorKind::kTextStart, true);
    case '$':
      return New<AnchorElement<CharT>>(multi_line ? AnchorKind::kLineEnd : AnchorKind::kTextEnd, true);
    case 'A':
      return New<AnchorElement<CharT>>(AnchorKind::kTextStart, true);
    case 'Z':
      return New<AnchorElement<CharT>>(AnchorKind::kTextEnd, true);
    case 'b':
      return New<AnchorElement<CharT>>(AnchorKind::kWordBoundary, true);
    case 'B':
      // \B is the same anchor as \b with the opposite sense.
      return New<AnchorElement<CharT>>(AnchorKind::kWordBoundary, false);
    case 'G':
      // Without Global \G compiles to the empty element and holds at every position.
      if (flags & RegexFlags::Global) return New<SearchStartElement<CharT>>();
      return Empty();
  }
  return Empty();
}

// After "\" (before digits), \g or \k.
template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseBackReference(uint32_t flags) {
  Advance();
  auto* ref = New<BackReferenceElement<CharT>>((flags & RegexFlags::RightToLeft) != 0,
                                               (flags & RegexFlags::IgnoreCase) != 0);
  String name;
  if (CollectQuotedName(&name)) {
    int32_t number;
    if (WholeNumber(name, &number)) {
      ref->group = number;
    } else {
      ref->name = std::move(name);
      // The group may stand later in the pattern, so the name is looked up in Finish. A numeric
      // reference is stored as it is, without a check that the group exists.
      named_references_.push_back(ref);
    }
    return ref;
  }
  // Up to three digits in both forms: \1234 is group 123 and a "4".
  int32_t number = 0;
  // With no digit at all the loop ends at once and the reference keeps group 0.
  for (int digits = 0; digits < 3 && Cur().IsLiteral() && IsDigitCode(Cur().ch); ++digits) {
    number = number * 10 + static_cast<int32_t>(Cur().ch - '0');
    Advance();
  }
  ref->group = number;
  return ref;
}

template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseGroup(uint32_t& flags) {
  if (nesting_ >= kMaxPatternNesting) {
    // Deeper than the limit: the whole pattern compiles to nothing.
    too_deep_ = true;
    tokens_.Stop();
    return Empty();
  }
  // Raised only after the limit check, so the early return above leaves the count balanced.
  ++nesting_;
  Advance();  // "("
  ElementPtr<CharT> result;
  if (!Cur().IsMeta('?')) {
    result = ParseCapturingGroup(flags, false, String());
  } else {
    Advance();
    result = ParseSpecialGroup(flags);
  }
  --nesting_;
  return result;
}

// The container of a capture group: opening marker, body, closing marker.
// A right-to-left container visits its children backwards, so there the
// marker at the "(" is the one that closes the capture.
template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseCapturingGroup(uint32_t flags, bool named,
                                                       const String& name) {
  const bool right_to_left = (flags & RegexFlags::RightToLeft) != 0;
  auto* container = New<SequenceElement<CharT>>(right_to_left);
  auto* first = New<GroupMarkerElement<CharT>>(right_to_left);
  auto* second = New<GroupMarkerElement<CharT>>(!right_to_left);
  if (!named) {
    // The number is taken before the body is parsed, so groups count by their opening parenthesis:
    // in "((a)b)" the outer group is 1 and the inner one 2.
    const int32_t number = ++highest_group_;
    first->group = second->group = number;
    if (group_table_.size() <= static_cast<size_t>(number)) group_table_.resize(number + 1, nullptr);
    group_table_[number] = container;
  } else {
    int32_t number = -1;
    const bool explicit_number = WholeNumber(name, &number);
    if (explicit_number) first->group = second->group = number;
    // Recorded before the body for the same reason: an outer named group has to come ahead of the
    // ones inside it.
    named_groups_.push_back(NamedGroup{container, first, second, name, explicit_number, number});
  }
  ElementPtr<CharT> body = ParseAlternation(flags);
  container->children = {first, body, second};
  ConsumeClose();
  return container;
}

// After "(?".
template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseSpecialGroup(uint32_t& flags) {
  // A copy, not a reference, because it is still tested after the window has moved.
  const PatternToken t = Cur();
  const uint32_t c = t.IsEnd() ? 0 : t.ch;
  if (c == '=' || c == '!') {
    Advance();
    // A look-ahead reads forwards even inside a look-behind, so the direction is cleared for its
    // body.
    ElementPtr<CharT> body = ParseAlternation(flags & ~RegexFlags::RightToLeft);
    ConsumeClose();
    return New<LookaroundElement<CharT>>(body, c == '=');
  }
  // Must be tested before the named groups, which also start with "<": (?<=a) is a look-behind,
  // (?<n>a) a group called "n".
  if (c == '<' && !Next().IsEnd() && (Next().ch == '=' || Next().ch == '!')) {
    const bool positive = Next().ch == '=';
    Advance();
    Advance();
    // Matched leftwards from the current position, so of any length.
    ElementPtr<CharT> body = ParseAlternation(flags | RegexFlags::RightToLeft);
    ConsumeClose();
    return New<LookaroundElement<CharT>>(body, positive);
  }
  if (c == '>') {
    Advance();
    ElementPtr<CharT> body = ParseAlternation(flags);
    ConsumeClose();
    return New<AtomicGroupElement<CharT>>(body);
  }
  if (c == '<' || c == '\'' ||
      (c == 'P' && !Next().IsEnd() && (Next().ch == '<' || Next().ch == '\''))) {
    if (c == 'P') Advance();
    String name;
    CollectQuotedName(&name);
    return ParseCapturingGroup(flags, true, name);
  }
  if (t.IsMeta('(')) return ParseConditional(flags);
  if (c == 'R') {
    Advance();
    return ParseRecursion(true);
  }
  // Whitespace is skipped before deciding, so "(? 2)" is still a recursion into group 2.
  SkipWhitespaceTokens();
  if (Cur().IsLiteral() && IsDigitCode(Cur().ch)) return ParseRecursion(false);
  return ParseOptionGroup(flags);
}

// At the inner "(" of "(?(".
template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseConditional(uint32_t flags) {
  auto* conditional = New<ConditionalElement<CharT>>();
  if (Next().IsMeta('?')) {
    // A copy, so that options set inside the condition do not reach the branches.
    uint32_t condition_flags = flags;
    conditional->condition = ParseGroup(condition_flags);
  } else {
    Advance();  // inner "("
    // What stands in the parentheses may be a group number, a group name or a pattern, and a name
    // cannot be told from a pattern until all groups are known. So it is parsed as a pattern and
    // its source text is kept as well.
    const int32_t text_start = Cur().start;
    ElementPtr<CharT> test = ParseAlternation(flags & ~RegexFlags::RightToLeft);
    const int32_t text_end = std::min(Cur().start, length_);
    String text;
    if (text_end > text_start) text.assign(pattern_ + text_start, pattern_ + text_end);
    int32_t number;
    if (WholeNumber(text, &number)) {
      conditional->group = number;
    } else {
      // Used unless Finish finds a group of that name. For a number, as in (?(1)a|b), the parsed
      // test is simply left out of the tree.
      conditional->condition = New<LookaroundElement<CharT>>(test, true);
      conditional->name = std::move(text);
      named_conditionals_.push_back(conditional);
    }
    ConsumeClose();
  }
  uint32_t branch_flags = flags;
  // A sequence and not an alternation, because the first "|" separates the branches. In
  // (?(1)a|b|c) the yes branch is "a" and the no branch is "b|c".
  conditional->yes = ParseSequence(branch_flags);
  if (Cur().IsMeta('|')) {
    Advance();
    conditional->no = ParseAlternation(branch_flags);
  }
  ConsumeClose();
  return conditional;
}

// (?R), (?R 2), (?R<name>), (?R'name'), (?2).
template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseRecursion(bool after_r) {
  auto* recursion = New<RecursionElement<CharT>>();
  // Noted for Finish, since (?2) may stand before group 2 has been opened.
  recursions_.push_back(recursion);
  if (after_r) SkipWhitespaceTokens();
  String name;
  if (after_r && CollectQuotedName(&name)) {
    int32_t number;
    if (WholeNumber(name, &number)) {
      recursion->group = number;
    } else {
      // The value FindNamedGroup returns for an unknown name; Finish overwrites it with the result
      // of the lookup.
      recursion->group = -3;
      recursion->named = true;
      recursion->name = std::move(name);
    }
    CollectUntilClose();
  } else {
    // (?R) leaves no text here, which reads as 0 and so means the whole pattern.
    recursion->group = LeadingNumber(CollectUntilClose());
  }
  ConsumeClose();
  return recursion;
}

// (?imsg-imsg), (?i:...), (?i(...)...).
template <typename CharT>
ElementPtr<CharT> Compiler<CharT>::ParseOptionGroup(uint32_t& flags) {
  SkipWhitespaceTokens();
  // Changes are gathered in a copy, so that (?i:...) can give them to its body alone.
  uint32_t changed = flags;
  bool clearing = false;
  while (!Cur().IsEnd() && Cur().ch != ':' && !Cur().IsMeta(')') && !Cur().IsMeta('(')) {
    uint32_t bit = 0;
    switch (Cur().ch) {
      case 'i': case 'I': bit = RegexFlags::IgnoreCase; break;
      case 'm': case 'M': bit = RegexFlags::MultiLine; break;
      case 's': case 'S': bit = RegexFlags::SingleLine; break;
      case 'g': case 'G': bit = RegexFlags::Global; break;
      // Stays on for the remaining letters: (?i-ms) sets IgnoreCase and clears both MultiLine and
      // SingleLine.
      case '-': clearing = true; break;
      default: break;  // other letters are ignored
    }
    if (bit != 0) changed = clearing ? (changed & ~bit) : (changed | bit);
    Advance();
  }
  if (!Cur().IsEnd() && Cur().ch == ':') {
    Advance();
    ElementPtr<CharT> body = ParseAlternation(changed);
    ConsumeClose();
    return body;
  }
  // The "(" is not consumed, because it opens the first group of the body: (?i(a)b) has the body
  // "(a)b".
  if (Cur().IsMeta('(')) {
    ElementPtr<CharT> body = ParseAlternation(changed);
    ConsumeClose();
    return body;
  }
  // (?i) alone: the rest of the enclosing level runs under the new flags.
  flags = changed;
  ConsumeClose();
  return Empty();
}

template <typename CharT>
int32_t Compiler<CharT>::FindNamedGroup(const String& name) const {
  for (const NamedGroup& g : named_groups_) {
    // The first group with the name wins. Finish may call this only once all numbers are assigned;
    // before that a group can still hold -1.
    if (SameGroupName(g.name, name)) return g.number;
  }
  return -3;
}

template <typename CharT>
void Compiler<CharT>::Finish(ElementPtr<CharT> root) {
  out_->root = root;
  group_table_[0] = root;
  // Named groups are numbered after every unnamed one, in order of
  // appearance; a name seen before (regardless of case) reuses its number.
  size_t fill = group_table_.size();
  group_table_.resize(std::max(group_table_.size(),
                               static_cast<size_t>(highest_group_) + named_groups_.size() + 1),
                      nullptr);
  for (size_t i = 0; i < named_groups_.size(); ++i) {
    NamedGroup& g = named_groups_[i];
    if (!g.explicit_number) {
      g.number = -1;
      // Only earlier entries are searched, and those already have their numbers. In
      // "(?<x>a)(b)(?<X>c)(?<y>d)" the unnamed group is 1, x becomes 2, X reuses 2 and y becomes
      // 3.
      for (size_t j = 0; j < i; ++j) {
        if (SameGroupName(named_groups_[j].name, g.name)) {
          g.number = named_groups_[j].number;
          break;
        }
      }
      if (g.number < 0) g.number = ++highest_group_;
      g.first->group = g.second->group = g.number;
    }
    if (fill < group_table_.size()) group_table_[fill] = g.container;
    ++fill;
  }
  int32_t highest = highest_group_;
  // Explicit numbers never moved the counter, so they are taken in here: a pattern with only
  // (?<9>a) reports 9.
  for (const NamedGroup& g : named_groups_) highest = std::max(highest, g.number);
  out_->highest_group = highest;
  for (const NamedGroup& g : named_groups_) out_->named_groups.push_back({g.name, g.number});

  for (RecursionElement<CharT>* r : recursions_) {
    if (r->named) r->group = FindNamedGroup(r->name);
    // Filters out the -3 of an unknown name and numbers beyond the table; such a recursion is left
    // without a target.
    if (r->group >= 0 && static_cast<size_t>(r->group) < group_table_.size()) {
      r->target = group_table_[r->group];
    } else {
      r->target = nullptr;
    }
  }
  for (BackReferenceElement<CharT>* ref : named_references_) ref->group = FindNamedGroup(ref->name);
  for (ConditionalElement<CharT>* cond : named_conditionals_) {
    const int32_t number = FindNamedGroup(cond->name);
    // The text was a group name after all, so the conditional tests that group and drops the
    // look-ahead built from the same text.
    if (number >= 0) {
      cond->group = number;
      cond->condition = nullptr;
    }
    // Otherwise the name stays a look-ahead pattern tested at the position.
  }
}

}  // namespace

template <typename CharT>
bool CompilePattern(const CharT* pattern, int32_t length, uint32_t flags,
                    CompiledPattern<CharT>* out) {
  Compiler<CharT> compiler(pattern, length, flags, out);
  if (compiler.Run()) return true;
  // Nothing may point into the tree once `owned` is cleared. The flags stay as the constructor set
  // them.
  out->root = nullptr;
  out->owned.clear();
  out->named_groups.clear();
  out->highest_group = 0;
  return false;
}

// The template bodies live in this source file, so other files can link only against the character
// types instantiated here.
template bool SameGroupName(const std::string&, const std::string&);
template bool SameGroupName(const std::u16string&, const std::u16string&);
template bool CompilePattern(const char*, int32_t, uint32_t, CompiledPattern<char>*);
template bool CompilePattern(const char16_t*, int32_t, uint32_t, CompiledPattern<char16_t>*);

}  // namespace corvak::regex_internal
