#include "latex/latex_entry.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "base/months.h"
#include "base/text_search.h"
#include "input/charset.h"
#include "latex/latex_links.h"
#include "latex/latex_math.h"
#include "latex/latex_meanings.h"
#include "latex/latex_scanner.h"

namespace quillmark::latex {

namespace {

using model::Ev;

constexpr std::size_t npos = std::string_view::npos;

// An accent's braced argument is looked at only this far.
constexpr std::size_t kAccentLimit = 32;

// The first 32 characters of TeX's text fonts (OT1), which \char reaches
// by number: Greek capitals, ligatures, accents, foreign letters.
constexpr std::string_view kTextFontLow[32] = {
    "\u0393", "\u0394", "\u0398", "\u039B", "\u039E", "\u03A0", "\u03A3", "\u03A5",
    "\u03A6", "\u03A8", "\u03A9", "ff",     "fi",     "fl",     "ffi",    "ffl",
    "\u0131", "\u0237", "`",      "\u00B4", "\u02C7", "\u02D8", "\u00AF", "\u02DA",
    "\u00B8", "\u00DF", "\u00E6", "\u0153", "\u00F8", "\u00C6", "\u0152", "\u00D8"};

std::string_view StripBackslash(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t' || name.front() == '\n'))
    name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n'))
    name.remove_suffix(1);
  if (!name.empty() && name.front() == '\\') name.remove_prefix(1);
  return name;
}

// The one composed character for base followed by the combining mark, or
// the two when Unicode has no composition.
std::string Compose(char32_t base, char32_t mark) {
  std::string pair;
  charset::AppendUtf8(pair, base);
  charset::AppendUtf8(pair, mark);
  utf8proc_uint8_t* composed = nullptr;
  const utf8proc_ssize_t length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(pair.data()), static_cast<utf8proc_ssize_t>(pair.size()),
      &composed, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
  if (length < 0) return pair;
  std::string result(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(length));
  std::free(composed);
  return result;
}

// A definition read from the text after its defining command, in the form
// that command's row names.
bool ReadDefinition(Input& in, int form, std::string& name, Definition& definition) {
  std::string argument;
  definition = Definition();
  switch (form) {
    case 0: {  // \def\name#1#2{body}
      if (!in.ReadArgument(argument) || argument.empty() || argument[0] != '\\') return false;
      name = StripBackslash(argument);
      const std::string_view rest = in.Rest();
      const std::size_t open = rest.find('{');
      if (open == npos) return false;
      std::string* text = &definition.prefix;  // the parameter text being read
      for (std::size_t i = 0; i < open; ++i) {
        if (rest[i] == '#' && i + 1 < open && rest[i + 1] >= '1' && rest[i + 1] <= '9') {
          definition.params = rest[i + 1] - '0';
          text = &definition.delimiters[static_cast<std::size_t>(definition.params - 1)];
          ++i;
        } else {
          text->push_back(rest[i]);
        }
      }
      in.Skip(open);
      return in.ReadArgument(definition.body);
    }
    case 2: {  // \let\name=\other
      if (!in.ReadArgument(argument)) return false;
      name = StripBackslash(argument);
      in.SkipBlanks();
      if (in.Peek() == '=') in.Skip(1);
      return in.ReadArgument(definition.body);
    }
    case 5: {  // \urldef\name\url{address}: the name stands for the command and its address
      std::string command;
      std::string address;
      if (!in.ReadArgument(argument) || !in.ReadArgument(command) || !in.ReadDelimited(address)) return false;
      name = StripBackslash(argument);
      definition.body = command + "{" + address + "}";
      return true;
    }
    default: {  // \newcommand*{\name}[2][default]{body}, \ProvideTextCommandDefault{\name}{body}
      in.ReadStar();
      if (!in.ReadArgument(argument)) return false;
      name = StripBackslash(argument);
      if (form != 3 && in.ReadOptional(argument)) {
        definition.params = std::clamp(std::atoi(argument.c_str()), 0, 9);
        if (definition.params > 0 && in.ReadOptional(definition.default_argument))
          definition.has_default = true;
      }
      return in.ReadArgument(definition.body);
    }
  }
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@'; }

std::size_t ReadGroup(std::string_view text, std::size_t at, std::string& out);

// A delimited argument as TeX takes it: one group that is the whole of it
// loses its braces.
void TakeDelimited(std::string_view argument, std::string& out) {
  std::string group;
  if (argument.size() >= 2 && argument.back() == '}' && ReadGroup(argument, 0, group) == argument.size()) {
    out = std::move(group);
  } else {
    out.assign(argument);
  }
}

// Whether text ends in a command whose name is letters (\relax).
bool EndsInControlWord(std::string_view text) {
  std::size_t i = text.size();
  while (i > 0 && IsAsciiLetter(text[i - 1])) --i;
  return i < text.size() && i > 0 && text[i - 1] == '\\';
}

// The body with #1 ... #9 replaced by the arguments and ## by #, into out;
// without arguments, the definition's lengths are counted instead. A body
// that uses one argument thousands of times makes a text thousands of times
// the input: its length is known, and weighed against the allowance, before
// a byte of it is made.
void Substitute(std::string_view body, const std::vector<std::string>* arguments, std::string* out,
                Definition* counted) {
  std::size_t copied = 0;  // body[0, copied) is dealt with
  const auto put = [&](std::string_view piece) {
    if (out != nullptr) out->append(piece);
    if (counted != nullptr) counted->fixed_length += piece.size();
  };
  for (std::size_t i = body.find('#'); i != npos && i + 1 < body.size(); i = body.find('#', i)) {
    const char next = body[i + 1];
    const bool argument = next >= '1' && next <= '9';
    if (!argument && next != '#') {
      ++i;
      continue;
    }
    put(body.substr(copied, i + (next == '#' ? 1 : 0) - copied));
    if (argument) {
      const auto k = static_cast<std::size_t>(next - '1');
      if (out != nullptr && arguments != nullptr && k < arguments->size()) {
        // TeX reads the body before it takes the arguments in: a command
        // name and a letter beside it stay apart, as a space keeps them.
        const std::string& value = (*arguments)[k];
        if (!value.empty() && IsAsciiLetter(value.front()) && EndsInControlWord(*out)) out->push_back(' ');
        out->append(value);
        if (i + 2 < body.size() && IsAsciiLetter(body[i + 2]) && EndsInControlWord(value)) out->push_back(' ');
      }
      if (counted != nullptr) {
        ++counted->uses[k];
        counted->fixed_length += 2;  // the spaces that may keep the argument apart
      }
    }
    i += 2;
    copied = i;
  }
  put(body.substr(copied));
}

enum class Role : std::uint8_t { None, Author, Title, Link, Annotation, Hidden, Comment, Math, Fraction };

// What math needs to know where a group opens, and gets back where it
// closes: whether it is math, and in a script; the alphabet; the class of
// the last atom of the list, which spaces the next.
struct MathState {
  bool math = false;
  bool script = false;
  Alphabet alphabet = Alphabet::Italic;
  MathClass last = MathClass::Glue;
  bool operator==(const MathState&) const = default;
};

// An open group. Text of a million open braces holds a million of them, so
// plain groups inside one another that differ in nothing share one frame
// that counts them.
struct Frame {
  std::size_t switches_at = 0;  // the switches that belong to this frame start here
  std::string_view close;        // text written when the frame closes
  Style style = Style::None;     // the style the frame's argument is in
  Role role = Role::None;
  bool brace = true;              // closed by "}"; otherwise by the math shift
  std::uint8_t style_before = 0;  // the font style in force where the frame opened
  std::uint32_t count = 1;        // groups this frame stands for
  MathState math_before;          // what the frame gives back when it closes
};

// Bits of the font style in force.
constexpr std::uint8_t kInItalic = 1;
constexpr std::uint8_t kInBold = 2;

// The style a font row turns on where the font style in is force, and the
// font style inside it: a style only where it changes something.
struct Styled {
  Style style;
  std::uint8_t inside;
};
Styled StyleFor(const Meaning& m, std::uint8_t in_force) {
  Styled styled{m.style, in_force};
  if ((m.flags & kItalic) != 0) {
    if ((in_force & kInItalic) == 0) {
      styled.inside = static_cast<std::uint8_t>(in_force | kInItalic);
    } else if ((m.flags & kEmphasis) != 0) {
      styled = {Style::Upright, static_cast<std::uint8_t>(in_force & ~kInItalic)};
    } else {
      styled.style = Style::None;
    }
  }
  if ((m.flags & kBold) != 0) {
    if ((in_force & kInBold) != 0) styled.style = Style::None;
    styled.inside = static_cast<std::uint8_t>(styled.inside | kInBold);
  }
  return styled;
}

struct Switch {
  Style style;
  std::uint8_t style_before;
  Alphabet alphabet_before;
};

// How a group stands in math: as an atom of a class (a braced group is
// ordinary), as a script of the atom before it, or in text.
enum class InMath : std::uint8_t { Atom, Script, Text };

// What a frame opens with, besides its role.
struct Opening {
  Style style = Style::None;
  std::string_view text;          // after the style opens
  std::string_view close;         // before the style closes
  std::string_view target;        // Link
  InMath in_math = InMath::Atom;
  MathClass atom = MathClass::Ord;    // Atom
  Alphabet alphabet = Alphabet::Keep;
};
Opening InStyle(Style style, std::string_view text = {}, std::string_view close = {}) {
  return {style, text, close, {}};
}
Opening Between(std::string_view text, std::string_view close) { return {Style::None, text, close, {}}; }
Opening ToLink(std::string_view target) { return {Style::None, {}, {}, target}; }
// A script: a superscript or subscript, or a part of a fraction.
Opening Script(Style style) {
  Opening opening = InStyle(style);
  opening.in_math = InMath::Script;
  return opening;
}

bool ShowsSomething(const model::Event& event) {
  switch (event.kind) {
    case Ev::MathOpen:
    case Ev::MathClose: return false;
    case Ev::PartOpen:
    case Ev::PartClose: {
      const auto part = static_cast<model::Part>(event.value);
      return part == model::Part::Annotation || part == model::Part::HiddenAnnotation;
    }
    case Ev::Text:
    case Ev::Address: return event.size > 0;
    default: return true;
  }
}

// The body of a row of kind Macro, read as a definition once.
const Definition& RowBody(const Meaning& row) {
  static const std::unordered_map<const Meaning*, Definition> bodies = [] {
    std::unordered_map<const Meaning*, Definition> made;
    for (std::size_t i = 0; i < MeaningCount(); ++i) {
      const Meaning& m = MeaningAt(i);
      if (m.act != Act::Macro) continue;
      Definition definition;
      definition.params = m.skip;
      definition.body = m.text;
      definition.at_letter = true;  // the table's bodies may name natbib's inner commands
      Substitute(definition.body, nullptr, nullptr, &definition);
      made.emplace(&m, std::move(definition));
    }
    return made;
  }();
  return bodies.at(&row);
}

// The name of a switch's test (\if@foo: "@foo") or of its setter (\@footrue,
// \@foofalse), with the value the setter gives.
struct SwitchName {
  std::string_view stem;
  bool test = false;
  bool value = false;
};
SwitchName SplitSwitch(std::string_view name) {
  if (name.size() > 2 && name.substr(0, 2) == "if") return {name.substr(2), true, false};
  if (name.size() > 4 && name.substr(name.size() - 4) == "true") return {name.substr(0, name.size() - 4), false, true};
  if (name.size() > 5 && name.substr(name.size() - 5) == "false") return {name.substr(0, name.size() - 5), false, false};
  return {};
}

// The TeX means that preamble definitions use: conditionals, \csname,
// \expandafter, \makeatletter and \newif switches, over one input. A
// conditional is an open count and a skip to its \else or \fi, never a
// nesting of calls; every token is read once.
class TexMeans {
 public:
  TexMeans(Input& in, const Definitions& definitions, const Definitions* local = nullptr)
      : in_(in), definitions_(definitions), local_(local) {}

  // The definition a command expands to: its row gives way to the
  // preamble's where it yields.
  const Definition* DefinitionOf(std::string_view name, const Meaning* row) const {
    // Asked for every command: the common answer, a row that does not
    // yield, is given where it is asked.
    if (row != nullptr && (row->flags & kYields) == 0) return nullptr;
    return FindDefinition(name);
  }
  const Definition* FindDefinition(std::string_view name) const {
    if (local_ != nullptr && local_->Size() > 0) {
      if (const Definition* local = local_->Find(name)) return local;
    }
    return definitions_.Find(name);
  }

  // Whether a command has a meaning for TeX: a row, a definition or a switch.
  bool Defined(std::string_view name) const {
    const Meaning* row = FindMeaning(name);
    if (row != nullptr && (row->flags & kYields) == 0) return true;
    if (DefinitionOf(name, row) != nullptr) return true;
    const SwitchName s = SplitSwitch(name);
    return !s.stem.empty() && SwitchValue(s.stem) != nullptr;
  }

  // Acts on a command that is a row of TeX's means, or a switch's test or
  // setter; false when it is neither. expand_once expands a definition or
  // macro row in place (\expandafter); without it they are left as they are.
  bool Perform(std::string_view name, const Meaning* row, const std::function<bool(std::string_view)>& expand_once) {
    if (row == nullptr) return Switch(name);
    switch (row->act) {
      case Act::If: Begin(Test(static_cast<IfTest>(row->skip))); return true;
      case Act::Else:
        if (open_ > 0) {
          --open_;
          SkipBranch(false);
        }
        return true;
      case Act::Fi:
        if (open_ > 0) --open_;
        return true;
      case Act::NewIf: {
        const Token token = in_.Next();
        if (token.kind == Tok::Command) {
          const SwitchName s = SplitSwitch(token.text);
          if (s.test) Set(s.stem, false);
        }
        return true;
      }
      case Act::IfUndefined: {
        std::string tested;
        std::string then;
        std::string otherwise;
        in_.ReadArgument(tested);
        in_.ReadArgument(then);
        in_.ReadArgument(otherwise);
        in_.Push(Defined(tested) ? std::move(otherwise) : std::move(then));
        return true;
      }
      case Act::IfNextChar: {
        in_.SkipBlanks();
        const std::string_view rest = in_.Rest();
        std::string wanted;
        if (!rest.empty() && rest[0] != '\\' && rest[0] != '{' && rest[0] != '}') {
          wanted.assign(rest.substr(0, charset::CharacterLengthAt(rest, 0)));
          in_.Skip(wanted.size());
        } else if (!rest.empty() && rest[0] == '\\') {
          in_.Next();  // a command stands for no character that text can hold
        }
        std::string then;
        std::string otherwise;
        in_.ReadArgument(then);
        in_.ReadArgument(otherwise);
        in_.SkipBlanks();
        const std::string_view next = in_.Rest();
        const bool match = !wanted.empty() && next.substr(0, wanted.size()) == wanted;
        in_.Push(match ? std::move(then) : std::move(otherwise));
        return true;
      }
      case Act::Csname: PushNamed(CollectName(expand_once)); return true;
      case Act::NameUse: {
        std::string named;
        in_.ReadArgument(named);
        PushNamed(named);
        return true;
      }
      case Act::ExpandAfter: ExpandAfter(expand_once); return true;
      case Act::MakeAt: in_.SetAtLetter(row->skip == 1); return true;
      default: return false;
    }
  }

 private:
  struct Held {
    std::string text;
    bool command = false;
  };

  bool Switch(std::string_view name) {
    const SwitchName s = SplitSwitch(name);
    if (s.stem.empty()) return false;
    const bool* value = SwitchValue(s.stem);
    if (value == nullptr) return false;
    if (s.test) {
      Begin(*value);
    } else {
      Set(s.stem, s.value);
    }
    return true;
  }

  const bool* SwitchValue(std::string_view stem) const {
    if (const auto set = set_.find(stem); set != set_.end()) return &set->second;
    const auto& switches = definitions_.Switches();
    const auto found = switches.find(stem);
    return found == switches.end() ? nullptr : &found->second;
  }

 public:
  // Changes to switches, over the definitions' own: (stem, value) in order.
  void Set(std::string_view stem, bool value) { set_[std::string(stem)] = value; }
  const NameMap<bool>& Changed() const { return set_; }

 private:
  void Begin(bool value) {
    if (value || SkipBranch(true)) ++open_;
  }

  // Whether a command opens a conditional that a skipped branch must pass.
  bool OpensConditional(std::string_view name) const {
    const Meaning* row = FindMeaning(name);
    if (row != nullptr) return row->act == Act::If;
    const SwitchName s = SplitSwitch(name);
    return s.test && SwitchValue(s.stem) != nullptr;
  }

  // Skips to the \else (when to_else) or the \fi of the conditional open at
  // this level, counting the ones inside it; true when it stopped at \else.
  bool SkipBranch(bool to_else) {
    std::size_t depth = 0;
    for (Token token = in_.Next(); token.kind != Tok::End; token = in_.Next()) {
      if (token.kind != Tok::Command) continue;
      if (OpensConditional(token.text)) {
        ++depth;
        continue;
      }
      const Meaning* row = FindMeaning(token.text);
      if (row == nullptr) continue;
      if (row->act == Act::Fi) {
        if (depth == 0) return false;
        --depth;
      } else if (row->act == Act::Else && depth == 0 && to_else) {
        return true;
      }
    }
    return false;
  }

  // What \ifx compares: a command's row, definition or undefinedness, or a character.
  struct Sense {
    int kind = 0;  // 0 undefined, 1 row, 2 definition, 3 character, 4 group sign, 5 nothing
    const void* of = nullptr;
    std::string text;
    bool operator==(const Sense& other) const {
      if (kind != other.kind) return false;
      if (kind == 2) {
        const auto* a = static_cast<const Definition*>(of);
        const auto* b = static_cast<const Definition*>(other.of);
        return a == b || (a->params == b->params && a->body == b->body && a->prefix == b->prefix &&
                          a->delimiters == b->delimiters);
      }
      return of == other.of && text == other.text;
    }
  };
  Sense ReadSense() {
    const Token token = in_.Next();
    Sense sense;
    switch (token.kind) {
      case Tok::Command: {
        const Meaning* row = FindMeaning(token.text);
        if (const Definition* definition = DefinitionOf(token.text, row)) {
          sense = {2, definition, {}};
        } else if (row != nullptr && row->act == Act::Macro) {
          sense = {2, &RowBody(*row), {}};  // a macro row means what its body does
        } else if (row != nullptr && (row->flags & kYields) == 0) {
          sense = {1, row, {}};
        }
        break;
      }
      case Tok::Text: {
        const std::size_t length = std::min<std::size_t>(token.text.size(), 1);
        sense = {3, nullptr, std::string(token.text.substr(0, length))};
        if (token.text.size() > length) in_.Push(std::string(token.text.substr(length)));
        break;
      }
      case Tok::Open: sense = {4, nullptr, "{"}; break;
      case Tok::Close: sense = {4, nullptr, "}"}; break;
      case Tok::End: sense = {5, nullptr, {}}; break;
      default: sense = {3, nullptr, std::string(token.text)}; break;
    }
    return sense;
  }

  // A relation of \ifnum and \ifdim: '<', '=' or '>', or 0.
  char ReadRelation() {
    in_.SkipBlanks();
    const int c = in_.Peek();
    if (c != '<' && c != '=' && c != '>') return 0;
    in_.Skip(1);
    return static_cast<char>(c);
  }

  bool Test(IfTest test) {
    switch (test) {
      case kIfx: {
        const Sense a = ReadSense();
        const Sense b = ReadSense();
        return a == b;
      }
      case kIfDefined: {
        const Token token = in_.Next();
        return token.kind != Tok::Command || Defined(token.text);
      }
      case kIfCsname: return Defined(CollectName({}));
      case kIfFalse: return false;
      case kIfTrue: return true;
      case kIfDim:
        in_.ReadDimen();
        ReadRelation();
        in_.ReadDimen();
        return false;
      case kIfNum: {
        long a = 0;
        long b = 0;
        const bool first = in_.ReadNumber(a);
        const char relation = ReadRelation();
        const bool second = in_.ReadNumber(b);
        if (!first || !second) return false;
        return relation == '<' ? a < b : relation == '>' ? a > b : relation == '=' && a == b;
      }
    }
    return false;
  }

  // The name up to \endcsname: characters as they stand, definitions expanded.
  std::string CollectName(const std::function<bool(std::string_view)>& expand_once) {
    std::string name;
    for (Token token = in_.Next(); token.kind != Tok::End; token = in_.Next()) {
      if (token.kind == Tok::Command) {
        const Meaning* row = FindMeaning(token.text);
        if (row != nullptr && row->act == Act::Nothing && token.text == "endcsname") break;
        if (expand_once && (row == nullptr || (row->flags & kYields) != 0 || row->act == Act::Macro))
          expand_once(token.text);
      } else if (token.kind == Tok::Text || token.kind == Tok::Bytes || token.kind == Tok::Tie) {
        name.append(token.text);
      } else if (token.kind == Tok::Space) {
        name.push_back(' ');
      }
    }
    return name;
  }

  // The command a name makes; one without a meaning is \relax, as in TeX.
  void PushNamed(std::string_view name) { in_.PushCommand(Defined(name) ? name : std::string_view("relax")); }

  // \expandafter A B: B expanded once, then A in front of what it gave; a
  // chain of them holds each A in turn.
  void ExpandAfter(const std::function<bool(std::string_view)>& expand_once) {
    std::vector<Held> held;
    for (;;) {
      const Token a = in_.Next();
      if (a.kind == Tok::End) break;
      if (a.kind == Tok::Text && a.text.size() > 1) {
        held.push_back({std::string(a.text), false});  // the word's next letter expands to itself
        break;
      }
      held.push_back({TokenText(a), a.kind == Tok::Command});
      const Token b = in_.Next();
      if (b.kind == Tok::End) break;
      if (b.kind != Tok::Command) {
        held.push_back({TokenText(b), false});
        break;
      }
      const std::string name(b.text);
      const Meaning* row = FindMeaning(name);
      if (row != nullptr && row->act == Act::ExpandAfter) continue;
      if (row != nullptr && row->act == Act::Csname && DefinesNext(held.back())) {
        // \expandafter\def\csname x\endcsname: the name itself, not the \relax of an unknown one
        in_.PushCommand(CollectName(expand_once));
      } else if (row != nullptr && (row->act == Act::Csname || row->act == Act::NameUse)) {
        Perform(name, row, expand_once);
      } else if (!(expand_once && (row == nullptr || (row->flags & kYields) != 0 || row->act == Act::Macro) &&
                   expand_once(name))) {
        held.push_back({name, true});
      }
      break;
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      if (it->command) {
        in_.PushCommand(it->text);
      } else {
        in_.Push(std::move(it->text));
      }
    }
  }

  static bool DefinesNext(const Held& held) {
    if (!held.command) return false;
    const Meaning* row = FindMeaning(held.text);
    return row != nullptr && row->act == Act::Define;
  }

  static std::string TokenText(const Token& token) {
    switch (token.kind) {
      case Tok::Command: return std::string(token.text);
      case Tok::Open: return "{";
      case Tok::Close: return "}";
      case Tok::MathShift: return "$";
      case Tok::Superscript: return "^";
      case Tok::Subscript: return "_";
      case Tok::Space: return " ";
      case Tok::Paragraph: return "\n\n";
      default: return std::string(token.text);
    }
  }

  Input& in_;
  const Definitions& definitions_;
  const Definitions* local_;
  NameMap<bool> set_;
  std::size_t open_ = 0;  // conditionals whose branch is being read
};

}  // namespace

// What one reading leaves for the next: the storage of its stacks.
// A citation's note as shown: a tie is a no-break space, and braces and
// commands (\S, \ ) show nothing of themselves.
std::string NoteText(std::string_view note) {
  std::string shown;
  for (std::size_t i = 0; i < note.size(); ++i) {
    const char c = note[i];
    if (c == '~') {
      shown += "\u00A0";
    } else if (c == '\\') {
      std::size_t j = i + 1;
      while (j < note.size() && ((note[j] >= 'a' && note[j] <= 'z') || (note[j] >= 'A' && note[j] <= 'Z'))) ++j;
      if (j == i + 1 && j < note.size()) {
        if (note[j] == ' ') shown += ' ';
        ++j;
      }
      i = j - 1;
    } else if (c != '{' && c != '}' && c != '\n') {
      shown.push_back(c);
    } else if (c == '\n') {
      shown.push_back(' ');
    }
  }
  return shown;
}

namespace {

// The bytes that ordinary text shows as they are: no ligature or shorthand
// starts with them, and they are no control bytes.
constexpr std::array<bool, 256> kPlainText = [] {
  std::array<bool, 256> plain{};
  for (std::size_t c = 0x20; c < plain.size(); ++c) plain[c] = c != 0x7F;
  for (const char c : std::string_view("-`'<>, \"")) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

// Where the plain bytes of text from `from` on end.
std::size_t PlainTextEnd(std::string_view text, std::size_t from) {
  while (from < text.size() && kPlainText[static_cast<unsigned char>(text[from])]) ++from;
  return from;
}

// Whether text is plain bytes and single spaces between them: shown as it
// stands, since a space after a shown byte is kept.
bool PlainWords(std::string_view text) {
  std::size_t at = PlainTextEnd(text, 0);
  while (at != 0 && at + 1 < text.size() && text[at] == ' ' && text[at + 1] != ' ' &&
         kPlainText[static_cast<unsigned char>(text[at + 1])])
    at = PlainTextEnd(text, at + 1);
  return at == text.size();
}

// A row that only shows a plain text (\cyra): no arguments, no star, no
// effect on the spaces around it.
bool IsPlainLetter(const Meaning& m) {
  return m.act == Act::Text && m.flags == 0 && m.skip == 0 && m.optional == 0 && PlainWords(m.text);
}

}  // namespace

struct Reader::Storage {
  Input in{{}};
  std::vector<Frame> frames;
  std::vector<Switch> switches;
  std::vector<std::size_t> shown;
  model::Inline content;  // a content given back, for the next text
  std::size_t expansion_left = SIZE_MAX;  // what expansion may still add to the texts of the file
};

namespace {

class EntryReader {
 public:
  EntryReader(std::string_view text, const Definitions& definitions, const EntryOptions& options,
              Reader::Storage& storage, CommandCounts* unknown)
      : unknown_(unknown != nullptr ? *unknown : own_unknown_),
        in_(storage.in),
        definitions_(definitions),
        options_(options),
        frames_(storage.frames),
        switches_(storage.switches),
        shown_(storage.shown),
        expansion_left_(storage.expansion_left),
        budget_(std::min(text.size() + kExpansionAllowance, storage.expansion_left)),
        link_(options.inside_link ? 1 : 0) {
    in_.Reset(text);
    if (definitions.AtLetter()) in_.SetAtLetter(true);
    frames_.clear();
    switches_.clear();
    shown_.clear();
    out_ = std::move(storage.content);
    out_.Clear();
    out_.text.reserve(text.size() + text.size() / 8);
  }

  EntryResult Run() {
    for (;;) {
      // Outside math a single space between words is shown (PutSpace),
      // so the words and spaces come as one text; math drops its spaces.
      in_.JoinWords(!m_.math);
      const Token token = in_.Next();
      in_.JoinWords(false);
      if (token.kind == Tok::End) break;
      Handle(token);
    }
    while (!frames_.empty()) CloseFrame();
    CloseSwitches(0);
    Unskip();
    if (&unknown_ == &own_unknown_) result_.unknown = own_unknown_.TakeList();
    expansion_left_ -= added_;
    return std::move(result_);
  }

 private:
  void Handle(const Token& token) {
    if (token.kind != Tok::Space && token.kind != Tok::Paragraph) ignore_spaces_ = false;
    switch (token.kind) {
      case Tok::End: break;
      case Tok::Text:
        if (m_.math) {
          MathText(token.text);
        } else {
          PutText(token.text);
        }
        break;
      case Tok::Bytes: {
        std::string text;
        charset::AppendAsUtf8(text, token.text, options_.input_charset);
        if (m_.math) {
          MathText(text);
        } else {
          PutText(text);
        }
        break;
      }
      case Tok::Space:
      case Tok::Paragraph: PutSpace(); break;
      case Tok::Tie: {
        std::string ties;
        for (std::size_t k = 0; k < token.text.size(); ++k) ties += "\u00A0";
        Put(ties);
        break;
      }
      case Tok::Open: OpenFrame(true, Role::None, Opening()); break;
      case Tok::Close: CloseBraceFrame(); break;
      case Tok::MathShift:
        if (!frames_.empty() && !frames_.back().brace) {
          CloseFrame();
        } else {
          OpenFrame(false, Role::Math, Opening());
        }
        break;
      case Tok::Superscript: OpenArgument(Script(Style::Superscript), Role::None); break;
      case Tok::Subscript: OpenArgument(Script(Style::Subscript), Role::None); break;
      case Tok::Command: Command(token.text); break;
    }
  }

  // ------------------------------------------------------------- output

  // The events that show something are noted in shown_: the space rules
  // look at what was shown last, whatever unseen events came after it.
  void Emit(Ev kind, std::uint8_t value = 0, std::string_view text = {}) {
    const bool joins = out_.Add(kind, value, text);
    if (joins && !shown_.empty() && shown_.back() == out_.events.size() - 1) return;
    if (ShowsSomething(out_.events.back())) shown_.push_back(out_.events.size() - 1);
  }
  void Put(std::string_view text) {
    if (!text.empty()) Emit(Ev::Text, 0, text);
  }

  // The last text shown, if what was shown last is text.
  model::Event* LastShownText() {
    if (shown_.empty()) return nullptr;
    model::Event& event = out_.events[shown_.back()];
    return event.kind == Ev::Text ? &event : nullptr;
  }
  bool EndsInSpace() {
    const model::Event* last = LastShownText();
    return last != nullptr && out_.text[last->begin + last->size - 1] == ' ';
  }
  bool NothingShown() const { return shown_.empty(); }

  void PutSpace() {
    if (ignore_spaces_ || m_.math || NothingShown() || EndsInSpace()) return;
    Put(" ");
  }

  // Takes away the spaces shown last, through texts that hold nothing else.
  void Unskip() {
    for (model::Event* last = LastShownText(); last != nullptr; last = LastShownText()) {
      while (last->size > 0 && out_.text[last->begin + last->size - 1] == ' ') --last->size;
      if (last->begin + last->size < out_.text.size() && &out_.events.back() == last)
        out_.text.resize(last->begin + last->size);
      if (last->size > 0) return;
      shown_.pop_back();
      if (&out_.events.back() == last) out_.events.pop_back();
    }
  }

  // A sign that doubled is another one (`` '' << >> ,,): both, or one alone.
  static void Doubled(std::string& out, char c, char next, std::size_t& i, std::string_view both,
                      std::string_view one) {
    if (next == c) {
      ++i;
      out += both;
    } else {
      out += one;
    }
  }

  // The text of a letter's command (\cyra) and of the letter commands right
  // after it, shown as one text: each would be read on its own to the same
  // effect, for none takes arguments or changes what follows.
  void PutLetters(std::string_view first) {
    std::string& run = letters_;
    run.assign(first);
    for (std::size_t length = 0;;) {
      const std::string_view name = in_.PeekControlWord(length);
      if (name.empty()) break;
      const Meaning* next = FindMeaning(name);
      if (next == nullptr || !IsPlainLetter(*next)) break;
      run.append(next->text);
      in_.Skip(length);
    }
    Put(run);
  }

  // Text with TeX's ligatures (dashes, quotes, guillemets) and the
  // shorthands of Russian babel.
  void PutText(std::string_view text) {
    // A text with nothing to change (words, a letter's command) goes out as it is.
    if (PlainWords(text)) return Put(text);
    std::size_t plain = PlainTextEnd(text, 0);
    std::string& out = piece_;
    out.assign(text.data(), plain);
    // A space is dropped after a space, or where nothing is shown yet.
    bool after_space = NothingShown() || EndsInSpace();
    for (std::size_t i = plain; i < text.size(); ++i) {
      // Most of a text is letters that stand as they are: copied as one run.
      plain = PlainTextEnd(text, i);
      if (plain != i) {
        out.append(text.data() + i, plain - i);
        i = plain;
        if (i == text.size()) break;
      }
      const char c = text[i];
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      switch (c) {
        case '-': {
          std::size_t run = 1;
          while (i + run < text.size() && text[i + run] == '-') ++run;
          i += run - 1;
          for (; run >= 3; run -= 3) out += "\u2014";
          if (run == 2) out += "\u2013";
          if (run == 1) out += "-";
          break;
        }
        case '`': Doubled(out, c, next, i, "\u201C", "\u2018"); break;
        case '\'': Doubled(out, c, next, i, "\u201D", "\u2019"); break;
        case '<': Doubled(out, c, next, i, "\u00AB", "<"); break;
        case '>': Doubled(out, c, next, i, "\u00BB", ">"); break;
        case ',': Doubled(out, c, next, i, "\u201E", ","); break;
        case ' ':
          if (!(out.empty() ? after_space : out.back() == ' ')) out.push_back(' ');
          break;
        case '"':
          if (next == '-') {
            std::size_t run = 0;
            while (i + 1 + run < text.size() && text[i + 1 + run] == '-') ++run;
            out += run >= 3 ? "\u2014" : run == 2 ? "\u2013" : "";
            i += std::min<std::size_t>(run, 3);
          } else if (next == '<') {
            ++i, out += "\u00AB";
          } else if (next == '>') {
            ++i, out += "\u00BB";
          } else if (next == '=') {
            ++i, out += "-";
          } else if (next == '|' || next == '"') {
            ++i;
          } else {
            out.push_back('"');
          }
          break;
        default:
          // Control bytes never reach the page.
          if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
      }
    }
    Put(out);
  }

  // ------------------------------------------------------------- math

  // An atom of a class with its text, after the space TeX puts between it
  // and the atom before. A binary operator after nothing, an operator, a
  // relation, an opening or punctuation is ordinary (the minus of "-1");
  // one followed by a relation, a closing or the end of its list becomes
  // ordinary when that comes, losing the space written before it.
  void MathAtom(MathClass atom, std::string_view text) {
    if (atom == MathClass::Glue) {
      if (text.empty()) backed_off_ = true;  // \! and the other negative spaces
      Put(text);
      return;
    }
    ResolvePending(atom);
    if (atom == MathClass::Bin) {
      switch (m_.last) {
        case MathClass::Glue:
        case MathClass::Bin:
        case MathClass::Op:
        case MathClass::Rel:
        case MathClass::Open:
        case MathClass::Punct: atom = MathClass::Ord; break;
        default: break;
      }
    }
    const std::string_view space = backed_off_ ? std::string_view() : MathSpace(m_.last, atom, m_.script);
    backed_off_ = false;
    const std::size_t at = out_.text.size();
    Put(space);
    if (atom == MathClass::Bin && !space.empty()) pending_ = {true, out_.events.size() - 1, at, space.size(), m_.last};
    Put(text);
    m_.last = atom;
  }

  // What follows a binary operator decides it: next is the class of the
  // atom that follows, Close at the end of the list.
  void ResolvePending(MathClass next) {
    if (!pending_.active) return;
    pending_.active = false;
    if (next != MathClass::Rel && next != MathClass::Close && next != MathClass::Punct) return;
    m_.last = MathClass::Ord;
    const std::string_view with = MathSpace(pending_.before, MathClass::Ord, m_.script);
    if (pending_.event >= out_.events.size()) return;
    model::Event& holder = out_.events[pending_.event];
    const std::size_t at = pending_.at;
    const std::size_t size = pending_.size;
    if (holder.kind != Ev::Text || at < holder.begin || at + size > holder.begin + holder.size) return;
    // Only the events written since the operator move.
    out_.text.replace(at, size, with);
    holder.size = static_cast<std::uint32_t>(holder.size - size + with.size());
    for (std::size_t i = pending_.event + 1; i < out_.events.size(); ++i)
      out_.events[i].begin = static_cast<std::uint32_t>(out_.events[i].begin - size + with.size());
  }

  // Characters typed in math: each an atom, letters in the alphabet in
  // force; spaces are TeX's to make, and primes stand on what they follow.
  void MathText(std::string_view text) {
    std::string& symbol = piece_;
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] == '\'') {
        std::size_t run = 0;
        while (i < text.size() && text[i] == '\'') ++i, ++run;
        for (; run > 0; run -= std::min<std::size_t>(run, 3)) Put(Primes(std::min<std::size_t>(run, 3)));
        continue;
      }
      const charset::Utf8Step step = charset::DecodeUtf8(text.substr(i));
      i += step.length;
      const char32_t c = step.code_point;
      if (c <= 0x20 || c == 0x7F) continue;
      const MathClass atom = ClassOfChar(c);
      symbol.clear();
      AppendMathChar(symbol, c, atom == MathClass::Ord ? m_.alphabet : Alphabet::Roman);
      MathAtom(atom, symbol);
    }
  }

  // A symbol command in math: an ordinary one's letters take the alphabet
  // (\alpha is 𝛼), the others stand as they are (\log, \leq).
  void MathSymbol(const Meaning& m) {
    if (m.math != MathClass::Ord) {
      MathAtom(m.math, m.text);
      return;
    }
    std::string& symbol = piece_;
    symbol.clear();
    for (std::size_t i = 0; i < m.text.size();) {
      const charset::Utf8Step step = charset::DecodeUtf8(m.text.substr(i));
      i += step.length;
      AppendMathChar(symbol, step.code_point, m_.alphabet);
    }
    MathAtom(MathClass::Ord, symbol);
  }

  // \left and \right: the delimiter after them ("." for none). What stands
  // between them is one inner atom.
  void Delimiter(MathClass side) {
    std::string shown;
    in_.SkipBlanks();
    const Token token = in_.Next();
    std::string back;
    switch (token.kind) {
      case Tok::Text: {
        const std::size_t length = charset::DecodeUtf8(token.text).length;
        const char c = token.text[0];
        if (c == '<' || c == '>') {
          shown = c == '<' ? "\u27E8" : "\u27E9";
        } else if (c != '.') {
          shown = token.text.substr(0, length);
        }
        back = token.text.substr(length);
        break;
      }
      case Tok::Command:
        if (const Meaning* row = FindMeaning(token.text)) {
          if (row->act == Act::Text || row->act == Act::Literal) shown = row->text;
        } else {
          CountUnknown(token.text);
        }
        break;
      case Tok::Open: back = "{"; break;
      case Tok::Close: back = "}"; break;
      case Tok::MathShift: back = "$"; break;
      default: break;
    }
    if (!back.empty()) in_.Push(std::move(back));
    if (!m_.math) {
      Put(shown);
    } else if (side == MathClass::Open) {
      MathAtom(MathClass::Inner, {});
      Put(shown);
      m_.last = MathClass::Open;
    } else {
      MathAtom(MathClass::Close, shown);
      m_.last = MathClass::Inner;
    }
  }

  // Whether the next argument is one symbol, which a radical sign covers
  // without parentheses: one token, or a brace holding one character, one
  // command or only digits. Only a few bytes are looked at.
  bool OneSymbolNext() {
    in_.SkipBlanks();
    if (in_.Peek() != '{') return true;
    const std::string_view rest = in_.Rest();
    const std::size_t close = rest.substr(0, 40).find('}');
    if (rest.empty() || rest[0] != '{' || close == npos) return false;
    std::string_view inside = rest.substr(1, close - 1);
    while (!inside.empty() && inside.front() == ' ') inside.remove_prefix(1);
    while (!inside.empty() && inside.back() == ' ') inside.remove_suffix(1);
    if (inside.empty() || inside.find_first_of("{\\$^_") == npos) {
      if (charset::DecodeUtf8(inside).length == inside.size()) return true;
      return inside.find_first_not_of("0123456789") == npos;
    }
    return inside[0] == '\\' && inside.size() > 1 &&
           std::all_of(inside.begin() + 1, inside.end(), [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
  }

  void Root() {
    std::string index;
    in_.ReadOptional(index);
    const bool one = OneSymbolNext();
    // The cube and fourth roots have signs of their own; other indices are dropped.
    std::string_view sign = one ? "\u221A" : "\u221A(";
    if (index == "3") sign = one ? "\u221B" : "\u221B(";
    if (index == "4") sign = one ? "\u221C" : "\u221C(";
    Opening opening = Between(sign, one ? "" : ")");
    OpenArgument(opening, Role::None);
  }

  // ------------------------------------------------------------- frames

  void OpenFrame(bool brace, Role role, const Opening& opening, int style = -1) {
    MathState before = m_;
    if (role == Role::Math && !m_.math) {
      m_ = {true, false, Alphabet::Italic, MathClass::Glue};
    } else if (m_.math) {
      switch (opening.in_math) {
        case InMath::Atom:
          MathAtom(opening.atom, {});
          pending_.active = false;
          before.last = m_.last;
          m_.last = MathClass::Glue;
          break;
        case InMath::Script:
          pending_.active = false;
          m_.last = MathClass::Glue;
          m_.script = true;
          break;
        case InMath::Text:
          MathAtom(MathClass::Ord, {});
          before.last = m_.last;
          m_.math = false;
          break;
      }
    }
    if (opening.alphabet != Alphabet::Keep) m_.alphabet = opening.alphabet;
    switch (role) {
      case Role::Author: Emit(Ev::PartOpen, static_cast<std::uint8_t>(model::Part::Author)); break;
      case Role::Title: Emit(Ev::PartOpen, static_cast<std::uint8_t>(model::Part::Title)); break;
      case Role::Annotation: Emit(Ev::PartOpen, static_cast<std::uint8_t>(model::Part::Annotation)); break;
      case Role::Hidden: Emit(Ev::PartOpen, static_cast<std::uint8_t>(model::Part::HiddenAnnotation)); break;
      case Role::Link: Emit(Ev::LinkOpen, 0, opening.target); break;
      case Role::Math: Emit(Ev::MathOpen); break;
      default: break;
    }
    if (opening.style != Style::None) Emit(Ev::StyleOpen, static_cast<std::uint8_t>(opening.style));
    Put(opening.text);
    const Frame frame{switches_.size(), opening.close, opening.style, role, brace, style_, 1,
                      before};
    if (role == Role::None && frame.close.empty() && frame.style == Style::None &&
        (style < 0 || style == style_) && !frames_.empty()) {
      Frame& top = frames_.back();
      if (top.role == Role::None && top.close.empty() && top.style == Style::None &&
          top.brace == brace && top.switches_at == frame.switches_at && top.style_before == style_ &&
          top.math_before == before && top.count < UINT32_MAX) {
        ++top.count;
        return;
      }
    }
    frames_.push_back(frame);
    if (style >= 0) style_ = static_cast<std::uint8_t>(style);
    if (role == Role::Link) ++link_;
    if (role == Role::Hidden || role == Role::Comment) ++comment_;
  }

  void CloseSwitches(std::size_t down_to) {
    while (switches_.size() > down_to) {
      if (switches_.back().style != Style::None)
        Emit(Ev::StyleClose, static_cast<std::uint8_t>(switches_.back().style));
      style_ = switches_.back().style_before;
      m_.alphabet = switches_.back().alphabet_before;
      switches_.pop_back();
    }
  }

  void CloseFrame() {
    const Frame frame = frames_.back();
    if (frame.count > 1) {
      --frames_.back().count;
    } else {
      frames_.pop_back();
    }
    if (m_.math) ResolvePending(MathClass::Close);
    CloseSwitches(frame.switches_at);
    Put(frame.close);
    if (frame.style != Style::None) Emit(Ev::StyleClose, static_cast<std::uint8_t>(frame.style));
    style_ = frame.style_before;
    m_ = frame.math_before;
    switch (frame.role) {
      case Role::Math: Emit(Ev::MathClose); break;
      case Role::Fraction:
        Put("\u2044");
        OpenArgument(Script(Style::Subscript), Role::None);
        break;
      case Role::Link:
        --link_;
        Emit(Ev::LinkClose);
        break;
      case Role::Comment: --comment_; break;
      case Role::Hidden:
        --comment_;
        Emit(Ev::PartClose, static_cast<std::uint8_t>(model::Part::HiddenAnnotation));
        break;
      case Role::Annotation: Emit(Ev::PartClose, static_cast<std::uint8_t>(model::Part::Annotation)); break;
      case Role::Author: Emit(Ev::PartClose, static_cast<std::uint8_t>(model::Part::Author)); break;
      case Role::Title: Emit(Ev::PartClose, static_cast<std::uint8_t>(model::Part::Title)); break;
      case Role::None: break;
    }
  }

  // A "}" closes the innermost group, and any math left open inside it;
  // one that closes nothing is dropped.
  void CloseBraceFrame() {
    while (!frames_.empty() && !frames_.back().brace) CloseFrame();
    if (!frames_.empty()) CloseFrame();
  }

  // The next argument in a frame: a braced group is read as it comes, one
  // token is read as if it stood in braces.
  void OpenArgument(const Opening& opening, Role role, int style = -1) {
    in_.SkipBlanks();
    const int c = in_.Peek();
    if (c == '{') {
      in_.Skip(1);
    } else if (c == -1 || c == '}') {
      // No argument: the frame opens and closes at once.
      OpenFrame(true, role, opening, style);
      CloseFrame();
      return;
    } else {
      std::string token;
      in_.ReadArgument(token);
      token.push_back('}');
      in_.Push(std::move(token));
    }
    OpenFrame(true, role, opening, style);
  }

  // ----------------------------------------------------------- commands

  // A citation: its star, its notes ([after] alone, or [before][after]) and
  // its keys. The notes show as LaTeX prints them in a citation, without
  // the commands they may hold.
  void Cite(const Meaning& m) {
    std::uint8_t form = m.skip;
    if (in_.ReadStar()) form = static_cast<std::uint8_t>(form | model::kCiteStar);
    std::string notes[2];
    std::size_t count = 0;
    while (count < 2 && in_.ReadOptional(notes[count])) ++count;
    std::string keys;
    if (!in_.ReadArgument(keys)) return;
    std::string affixed;
    if ((m.flags & kNoteArgument) != 0) in_.ReadArgument(affixed);
    const std::string& before = count == 2 ? notes[0] : affixed;
    const std::string& after = count == 2 ? notes[1] : notes[0];
    if (!before.empty()) Emit(Ev::CiteNote, 0, NoteText(before));
    if (!after.empty()) Emit(Ev::CiteNote, 1, NoteText(after));
    Emit(Ev::Citation, form, keys);
  }

  // The name is the token's text, which lives only until the input moves.
  void Command(std::string_view name) {
    const Meaning* meaning = FindMeaning(name);
    if (const Definition* definition = means_.DefinitionOf(name, meaning)) {
      Expand(*definition);
      return;
    }
    if (meaning == nullptr) {
      if (!means_.Perform(name, nullptr, expand_once_)) CountUnknown(name);
      return;
    }
    const Meaning& m = *meaning;
    if (m.act == Act::Cite) {
      Cite(m);
      return;
    }
    if ((m.flags & kStar) != 0) in_.ReadStar();
    std::string scratch;
    for (int k = 0; k < m.optional; ++k) in_.ReadOptional(scratch);
    if ((m.flags & kUnskip) != 0) Unskip();
    switch (m.act) {
      case Act::Text:
      case Act::Literal:
        if (m.act == Act::Text) {
          for (int k = 0; k < m.skip; ++k) in_.ReadArgument(scratch);
        }
        if (m_.math) {
          MathSymbol(m);
        } else if (IsPlainLetter(m)) {
          PutLetters(m.text);
        } else if (m.act == Act::Text) {
          PutText(m.text);
        } else {
          Put(m.text);
        }
        break;
      case Act::LineBreak: Emit(Ev::LineBreak); break;
      case Act::Wrap: {
        for (int k = 0; k < m.skip; ++k) in_.ReadArgument(scratch);
        const Styled styled = StyleFor(m, style_);
        Opening opening = InStyle(styled.style, m.text, m.close);
        if ((m.flags & kTextArgument) != 0) opening.in_math = InMath::Text;
        OpenArgument(opening, Role::None, styled.inside);
        break;
      }
      case Act::Switch: {
        // In math a font switch changes the alphabet only.
        const Styled styled = m_.math ? Styled{Style::None, style_} : StyleFor(m, style_);
        if (styled.style != Style::None) Emit(Ev::StyleOpen, static_cast<std::uint8_t>(styled.style));
        switches_.push_back({styled.style, style_, m_.alphabet});
        style_ = styled.inside;
        if (m_.math && m.alphabet != Alphabet::Keep) m_.alphabet = m.alphabet;
        break;
      }
      case Act::Accent: Accent(m); break;
      case Act::Skip:
        for (int k = 0; k < m.skip; ++k) in_.ReadArgument(scratch);
        break;
      case Act::SkipWord: {
        in_.SkipBlanks();
        const std::string_view rest = in_.Rest();
        std::size_t end = 0;
        while (end < rest.size() && std::string_view(" \t\r\n\\{}%").find(rest[end]) == npos) ++end;
        in_.Skip(end);
        break;
      }
      case Act::Number: {
        long value = 0;
        in_.ReadNumber(value);
        break;
      }
      case Act::Dimen: in_.ReadDimen(); break;
      case Act::Glue: {
        bool wide = false;
        if (m.skip == 1) {  // \hspace{glue}
          if (in_.ReadArgument(scratch)) wide = Input(scratch).ReadGlue();
        } else {
          wide = in_.ReadGlue();
        }
        if (wide) PutSpace();
        break;
      }
      case Act::Box: {
        if (in_.ReadKeyword("to") || in_.ReadKeyword("spread")) in_.ReadDimen();
        Opening box;
        box.in_math = InMath::Text;
        OpenArgument(box, Role::None);
        break;
      }
      case Act::Rule: {
        // A rule as wide as a word or more (siam's repeated author) is a
        // line of em dashes, one an em; its height does not show.
        double width = 0;
        for (int k = 0; k < 3; ++k) {
          if (in_.ReadKeyword("width")) {
            in_.ReadDimen(nullptr, &width);
          } else if (!(in_.ReadKeyword("height") || in_.ReadKeyword("depth")) || !in_.ReadDimen()) {
            break;
          }
        }
        // Rounded half away from zero, as lround does, without the maths
        // library the program would load at every start for this alone.
        const double wide = std::min(width, 12.0);
        long dashes = wide > 0 ? static_cast<long>(wide) : 0;
        if (wide > 0 && wide - static_cast<double>(dashes) >= 0.5) ++dashes;
        std::string line;
        for (long k = 0; k < dashes; ++k) line += "\u2014";
        if (!line.empty()) PutText(line);
        break;
      }
      case Act::Char: {
        long value = 0;
        if (!in_.ReadNumber(value) || value < 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
          break;
        if (value < 0x20) {
          PutText(kTextFontLow[static_cast<std::size_t>(value)]);
        } else if (value == '\\') {
          PutText(FindMeaning("textbackslash")->text);
        } else {
          std::string text;
          charset::AppendUtf8(text, static_cast<char32_t>(value));
          PutText(text);
        }
        break;
      }
      case Act::Url:
      case Act::Path:
      case Act::Doi: {
        std::string address;
        if (!(m.act == Act::Path ? in_.ReadDelimited(address) : in_.ReadArgument(address))) break;
        const std::string shown = ShownAddress(address);
        if (m.act == Act::Path || link_ > 0) {
          if (!shown.empty()) Emit(Ev::Address, 0, shown);
        } else if (m.act == Act::Doi) {
          Link({shown.empty() ? std::string() : DoiTarget(address), {}}, shown);
        } else {
          Link(TargetOf(address, (m.flags & kWebAddress) != 0), shown);
        }
        break;
      }
      case Act::Href: {
        std::string address;
        if (!in_.ReadArgument(address)) break;
        const LinkTarget target = link_ > 0 ? LinkTarget() : TargetOf(address, false);
        Refuse(target.refused);
        if (target.href.empty()) {
          OpenArgument(Opening(), Role::None);
          break;
        }
        OpenArgument(ToLink(target.href), Role::Link);
        break;
      }
      case Act::Cite: break;  // read above
      case Act::Author: {
        const Styled styled = StyleFor(*FindMeaning("textit"), style_);
        OpenArgument(InStyle(styled.style), Role::Author, styled.inside);
        break;
      }
      case Act::Title: {
        const Styled styled = StyleFor(*FindMeaning("textbf"), style_);
        OpenArgument(InStyle(styled.style), Role::Title, styled.inside);
        break;
      }
      case Act::Annote:
        if (!options_.hide_annotations) {
          OpenArgument(Opening(), Role::Annotation);
        } else if (comment_ > 0) {
          OpenArgument(Opening(), Role::Comment);  // hidden parts do not nest
        } else {
          OpenArgument(Opening(), Role::Hidden);
        }
        break;
      case Act::Section: {
        SectionFound section;
        in_.ReadArgument(section.label);
        in_.ReadArgument(section.title);
        result_.sections.push_back(std::move(section));
        break;
      }
      case Act::MathOpen: OpenFrame(false, Role::Math, Opening()); break;
      case Act::MathClose:
        if (!frames_.empty() && !frames_.back().brace) CloseFrame();
        break;
      case Act::Math: OpenArgument(Opening(), Role::Math); break;
      case Act::MathFont: {
        Opening opening;
        opening.atom = m.math;
        opening.alphabet = m.alphabet;
        OpenArgument(opening, m_.math ? Role::None : Role::Math);
        break;
      }
      case Act::Delimiter: Delimiter(m.math); break;
      case Act::Fraction:
        if (m_.math) MathAtom(MathClass::Inner, {});
        OpenArgument(Script(Style::Superscript), Role::Fraction);
        break;
      case Act::Root: Root(); break;
      case Act::Define: {
        // A definition inside an entry holds for the rest of it.
        std::string defined;
        Definition definition;
        const bool at_letter = in_.AtLetter();
        if (!ReadDefinition(in_, m.skip, defined, definition) || defined.empty()) break;
        definition.at_letter = at_letter;
        local_.Add(defined, std::move(definition), m.skip == 3 || m.skip == 4);
        break;
      }
      case Act::Macro: Expand(RowBody(m)); break;
      case Act::Environment: {
        // LaTeX's \begin{name} runs \name and \end{name} runs \endname;
        // an environment the reading does not know shows its content only.
        if (!in_.ReadArgument(scratch)) break;
        if (m.skip == 1) scratch.insert(0, "end");
        const Meaning* inner = FindMeaning(scratch);
        if ((inner != nullptr && inner->act != Act::Environment) || means_.DefinitionOf(scratch, inner) != nullptr)
          Command(scratch);
        break;
      }
      case Act::Month: {
        if (!in_.ReadArgument(scratch)) break;
        const int n = std::atoi(scratch.c_str());
        if (m.skip == 1 && n >= 1 && n <= 26) {  // apacite's \BCnt: the nth letter
          PutText(std::string(1, static_cast<char>('a' + n - 1)));
        } else if (m.skip == 0 && n >= 1 && n <= 12) {
          PutText(kMonthNames[static_cast<std::size_t>(n - 1)]);
        } else {
          in_.Push(std::move(scratch));
        }
        break;
      }
      case Act::Ordinal: {
        if (!in_.ReadArgument(scratch)) break;
        const std::string_view number = TrimSpace(scratch);
        if (number.empty() || number.size() > 9 ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          in_.Push(std::move(scratch));
          break;
        }
        const int n = std::atoi(std::string(number).c_str());
        const int last = n % 10;
        const std::string_view suffix =
            n % 100 / 10 == 1 ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
        std::string text(number);
        text += m.skip == 1 ? "\\textsuperscript{" + std::string(suffix) + "}" : std::string(suffix);
        in_.Push(std::move(text));
        break;
      }
      case Act::If:
      case Act::Else:
      case Act::Fi:
      case Act::NewIf:
      case Act::IfUndefined:
      case Act::IfNextChar:
      case Act::Csname:
      case Act::NameUse:
      case Act::ExpandAfter:
      case Act::MakeAt: means_.Perform(name, &m, expand_once_); break;
      case Act::Nothing: break;
    }
    if ((m.flags & kIgnoreSpaces) != 0) ignore_spaces_ = true;
  }

  // A link whose address is shown as its text; without a target, the text only.
  void Link(const LinkTarget& target, std::string_view shown) {
    Refuse(target.refused);
    if (!target.href.empty()) Emit(Ev::LinkOpen, 0, target.href);
    if (!shown.empty()) Emit(Ev::Address, 0, shown);
    if (!target.href.empty()) Emit(Ev::LinkClose);
  }

  void Refuse(const std::string& scheme) {
    if (scheme.empty()) return;
    const auto [at, added] = refused_at_.try_emplace(scheme, result_.refused.size());
    if (added) {
      result_.refused.push_back({scheme, 1});
    } else {
      ++result_.refused[at->second].count;
    }
  }

  void Accent(const Meaning& m) {
    std::string argument;
    if (!in_.ReadShortArgument(argument, kAccentLimit)) {
      PutText(m.text);
      return;
    }
    std::string_view base = argument;
    while (!base.empty() && (base.front() == ' ' || base.front() == '{' || base.front() == '}'))
      base.remove_prefix(1);
    std::string letter;
    std::string_view rest;
    if (!base.empty() && base.front() == '\\') {
      // A letter command (\i, \o) under the accent.
      std::size_t end = 1;
      while (end < base.size() &&
             ((base[end] >= 'a' && base[end] <= 'z') || (base[end] >= 'A' && base[end] <= 'Z')))
        ++end;
      const Meaning* inner = FindMeaning(base.substr(1, end - 1));
      if (inner == nullptr || inner->act != Act::Text || end == 1) {
        // Anything else is read first and carries the mark after it.
        std::string again(argument);
        charset::AppendUtf8(again, m.mark);
        in_.Push(std::move(again));
        return;
      }
      letter = inner->text;
      rest = base.substr(end);
    } else {
      const std::size_t length = base.empty() ? 0 : charset::DecodeUtf8(base).length;
      letter = base.substr(0, length);
      rest = base.substr(length);
    }
    if (letter.empty()) {
      PutText(m.text);
      return;
    }
    const charset::Utf8Step step = charset::DecodeUtf8(letter);
    const std::size_t length = step.length;
    char32_t c = step.code_point;
    if (c == 0x131) c = 'i';  // the dotless letters take the accent in place of the dot
    if (c == 0x237) c = 'j';
    PutText(Compose(c, m.mark) + letter.substr(length));
    if (!rest.empty()) in_.Push(std::string(rest));
  }

  void Expand(const Definition& definition) {
    if (result_.expansion_stopped) return;  // past the allowance: the command stays unexpanded
    std::vector<std::string> arguments(static_cast<std::size_t>(definition.params));
    int k = 0;
    if (definition.has_default) {
      if (!in_.ReadOptional(arguments[0])) arguments[0] = definition.default_argument;
      k = 1;
    }
    if (!definition.prefix.empty() && in_.Rest().substr(0, definition.prefix.size()) == definition.prefix)
      in_.Skip(definition.prefix.size());
    for (; k < definition.params; ++k) {
      std::string& argument = arguments[static_cast<std::size_t>(k)];
      const std::string& delimiter = definition.delimiters[static_cast<std::size_t>(k)];
      if (delimiter.empty()) {
        in_.ReadArgument(argument);
      } else {
        ReadDelimitedArgument(delimiter, argument);
      }
    }
    std::size_t length = definition.fixed_length;
    for (std::size_t a = 0; a < arguments.size(); ++a) length += definition.uses[a] * arguments[a].size();
    if (length > budget_ - added_) {
      result_.expansion_stopped = true;
      std::string back;  // the arguments stay as text
      for (const std::string& argument : arguments) back += "{" + argument + "}";
      in_.Push(std::move(back));
      return;
    }
    added_ += length;
    std::string expansion;
    expansion.reserve(length);
    Substitute(definition.body, &arguments, &expansion, nullptr);
    in_.Push(std::move(expansion), definition.at_letter);
  }

  // An argument that ends where its delimiter stands outside braces, in the
  // current text (or at its end); one group that is the whole of it loses
  // its braces, as TeX takes it.
  void ReadDelimitedArgument(std::string_view delimiter, std::string& out) {
    const std::string_view rest = in_.Rest();
    std::size_t depth = 0;
    std::size_t end = rest.size();
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if (depth == 0 && rest.substr(i, delimiter.size()) == delimiter &&
          !(delimiter.size() > 1 && delimiter[0] == '\\' && i + delimiter.size() < rest.size() &&
            IsAsciiLetter(delimiter.back()) && IsAsciiLetter(rest[i + delimiter.size()]))) {
        end = i;
        break;
      }
      if (c == '\\') {
        ++i;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth == 0) {
          end = i;  // the group around it closes: the argument goes no further
          break;
        }
        --depth;
      }
    }
    TakeDelimited(rest.substr(0, end), out);
    const bool found = end < rest.size() && rest.substr(end, delimiter.size()) == delimiter;
    in_.Skip(end + (found ? delimiter.size() : 0));
  }

  void CountUnknown(std::string_view name) { unknown_.Add(name); }

  // \expandafter's expansion of a command once: a definition or a macro row.
  bool ExpandOnce(std::string_view name) {
    const Meaning* row = FindMeaning(name);
    if (row != nullptr && row->act == Act::Macro) {
      Expand(RowBody(*row));
      return true;
    }
    if (const Definition* definition = means_.DefinitionOf(name, row)) {
      Expand(*definition);
      return true;
    }
    return false;
  }

  CommandCounts& unknown_;  // the counts the unknown commands go to
  Input& in_;
  const Definitions& definitions_;
  Definitions local_;  // made inside the entry
  TexMeans means_{in_, definitions_, &local_};
  std::function<bool(std::string_view)> expand_once_ = [this](std::string_view name) { return ExpandOnce(name); };
  const EntryOptions& options_;
  EntryResult result_;
  model::Inline& out_ = result_.content;
  std::vector<Frame>& frames_;
  std::vector<Switch>& switches_;
  std::vector<std::size_t>& shown_;  // the events that show something, in order
  std::string piece_;                // the text PutText makes
  std::string letters_;              // the text PutLetters makes
  std::size_t& expansion_left_;
  CommandCounts own_unknown_;  // where no counts are given to add to
  std::uint8_t style_ = 0;
  std::size_t budget_;
  std::size_t added_ = 0;
  MathState m_;
  bool backed_off_ = false;  // a negative space stands before the next atom
  // A binary operator whose class what follows decides: where the space
  // written before it lies (in the text of event `event`), and the class
  // of the atom before it.
  struct Pending {
    bool active = false;
    std::size_t event = 0;
    std::size_t at = 0;
    std::size_t size = 0;
    MathClass before = MathClass::Glue;
  } pending_;
  int link_ = 0;
  int comment_ = 0;
  std::unordered_map<std::string, std::size_t> refused_at_;  // scheme -> its place in result_.refused
  bool ignore_spaces_ = false;
};

}  // namespace

void CommandCounts::Add(std::string_view name, std::size_t count) {
  if (2 * (list_.size() + 1) > slots_.size()) Grow();
  const std::size_t hash = std::hash<std::string_view>{}(name);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.index == 0) {
      std::string kept;
      kept.reserve(name.size() + 1);
      kept += '\\';
      kept += name;
      list_.push_back({std::move(kept), count});
      hashes_.push_back(hash);
      slot = {tag, static_cast<std::uint32_t>(list_.size())};
      return;
    }
    if (slot.tag == tag && std::string_view(list_[slot.index - 1].name).substr(1) == name) {
      list_[slot.index - 1].count += count;
      return;
    }
  }
}

void CommandCounts::AddAll(const std::vector<UnknownCommand>& list) {
  for (const UnknownCommand& command : list) Add(std::string_view(command.name).substr(1), command.count);
}

void CommandCounts::Grow() {
  const std::size_t size = std::max<std::size_t>(16, 2 * slots_.size());
  slots_.assign(size, Slot{});
  for (std::size_t i = 0; i < list_.size(); ++i) Place(hashes_[i], i + 1);
}

void CommandCounts::Place(std::size_t hash, std::size_t index) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].index != 0) i = (i + 1) & mask;
  slots_[i] = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(index)};
}

std::vector<UnknownCommand> CommandCounts::TakeList() {
  slots_ = {};
  hashes_ = {};
  return std::exchange(list_, {});
}

void Definitions::Read(std::string_view preamble, std::vector<SectionFound>* sections) {
  Input in(preamble);
  TexMeans means(in, *this);
  for (Token token = in.Next(); token.kind != Tok::End; token = in.Next()) {
    if (token.kind != Tok::Command) continue;
    const Meaning* meaning = FindMeaning(token.text);
    if (meaning != nullptr && meaning->act == Act::Section && sections != nullptr) {
      SectionFound section;
      in.ReadArgument(section.label);
      in.ReadArgument(section.title);
      sections->push_back(std::move(section));
      continue;
    }
    if (meaning == nullptr || meaning->act != Act::Define) {
      // The preamble's conditionals decide which definitions are made; its
      // commands are not expanded.
      means.Perform(token.text, meaning, {});
      continue;
    }
    const int form = meaning->skip;
    std::string name;
    Definition definition;
    const bool at_letter = in.AtLetter();
    if (!ReadDefinition(in, form, name, definition) || name.empty()) continue;
    definition.at_letter = at_letter;
    // \let takes the other command's meaning as it is now.
    if (form == 2) {
      if (const Definition* other = Find(StripBackslash(definition.body))) definition = *other;
    }
    Add(name, std::move(definition), form == 3 || form == 4);
  }
  for (const auto& [stem, value] : means.Changed()) switches_[stem] = value;
  at_letter_ = in.AtLetter();
}

void Definitions::Add(const std::string& name, Definition definition, bool keeps_existing) {
  if (keeps_existing && map_.count(name) != 0) return;
  Substitute(definition.body, nullptr, nullptr, &definition);
  map_[name] = std::move(definition);
}

const Definition* Definitions::Find(std::string_view name) const {
  if (map_.empty()) return nullptr;
  const auto found = map_.find(name);
  return found == map_.end() ? nullptr : &found->second;
}

Reader::Reader() : storage_(std::make_unique<Storage>()) {}
Reader::~Reader() = default;

void Reader::LimitExpansion(std::size_t bytes) { storage_->expansion_left = bytes; }
std::size_t Reader::ExpansionLeft() const { return storage_->expansion_left; }

EntryResult Reader::Read(std::string_view text, const Definitions& definitions, const EntryOptions& options) {
  return EntryReader(text, definitions, options, *storage_, nullptr).Run();
}

EntryResult Reader::Read(std::string_view text, const Definitions& definitions, const EntryOptions& options,
                         CommandCounts& unknown) {
  return EntryReader(text, definitions, options, *storage_, &unknown).Run();
}

void Reader::GiveBack(model::Inline&& content) { storage_->content = std::move(content); }

EntryResult ReadEntry(std::string_view text, const Definitions& definitions, const EntryOptions& options) {
  return Reader().Read(text, definitions, options);
}

namespace {

// The first `wanted` at or after `from` that stands outside braces, passing
// over escaped characters (a "\\]" is not the end of a label); npos if none.
std::size_t FindOutsideBraces(std::string_view text, std::size_t from, char wanted) {
  std::size_t depth = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      depth -= depth > 0;
    } else if (c == wanted && depth == 0) {
      return i;
    }
  }
  return npos;
}

}  // namespace

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Blanks, and comments up to their line's end, from at on.
std::size_t SkipBlanksAndComments(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (c == '%') {
      const std::size_t end = text.find('\n', at);
      at = end == npos ? text.size() : end + 1;
    } else {
      break;
    }
  }
  return at;
}

// A braced group at text[at], its inside into out: the position after it,
// or npos where none is there.
std::size_t ReadGroup(std::string_view text, std::size_t at, std::string& out) {
  if (at >= text.size() || text[at] != '{') return npos;
  std::size_t depth = 0;
  std::size_t i = at;
  for (; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}' && --depth == 0) {
      break;
    }
  }
  out.assign(text.substr(at + 1, std::min(i, text.size()) - at - 1));
  return std::min(i + 1, text.size());
}

// The text without its comments: TeX drops a "%" with the rest of its line
// and the blanks that begin the next, so "{%\n key}" holds the key "key".
std::string WithoutComments(std::string text) {
  std::size_t at = text.find('%');
  if (at == npos) return text;
  std::string out(text, 0, at);
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\\' && at + 1 < text.size()) {
      out.append(text, at, 2);
      at += 2;
    } else if (c == '%') {
      at = text.find('\n', at);
      if (at == npos) break;
      for (++at; at < text.size() && (text[at] == ' ' || text[at] == '\t'); ++at) {
      }
    } else {
      out.push_back(c);
      ++at;
    }
  }
  return out;
}

// An optional [argument] at text[at] (the first "]" outside braces ends
// it), its inside into out: the position after it, or npos. As TeX takes a
// delimited argument, one group that is the whole argument loses its
// braces: natbib's [{Jones et~al.(1990)}] is the label Jones et~al.(1990).
std::size_t ReadBracketed(std::string_view text, std::size_t at, std::string& out) {
  if (at >= text.size() || text[at] != '[') return npos;
  const std::size_t i = FindOutsideBraces(text, at + 1, ']');
  if (i == npos) return npos;
  TakeDelimited(text.substr(at + 1, i - at - 1), out);
  return i + 1;
}

// Whether text at "at" holds the command name (with its backslash) and no
// longer one; the position after it.
std::size_t AfterCommand(std::string_view text, std::size_t at, std::string_view name) {
  if (text.substr(at, name.size()) != name) return npos;
  const std::size_t after = at + name.size();
  return after < text.size() && IsLetter(text[after]) ? npos : after;
}

// apacite's \BCnt{n}, which a citation's year shows as the nth letter
// ("1986a"): the year with each one made its letter.
std::string ApaciteYear(std::string_view year) {
  constexpr std::string_view kCount = "\\BCnt";
  std::string out;
  for (std::size_t i = 0; i < year.size();) {
    const std::size_t after = year[i] == '\\' ? AfterCommand(year, i, kCount) : npos;
    if (after == npos) {
      out.push_back(year[i++]);
      continue;
    }
    std::string number;
    const std::size_t end = ReadGroup(year, SkipBlanksAndComments(year, after), number);
    if (end == npos) {
      i = after;
      continue;
    }
    const int n = std::atoi(std::string(TrimSpace(number)).c_str());
    if (n >= 1 && n <= 26) out.push_back(static_cast<char>('a' + n - 1));
    i = end;
  }
  return out;
}

}  // namespace

ItemHead ReadItemHead(std::string_view text) {
  ItemHead head;
  constexpr std::string_view kItem = "\\bibitem";
  constexpr std::string_view kHarvard = "\\harvarditem";
  std::size_t at = text.find('\\');
  if (at == npos) return head;
  std::size_t after = AfterCommand(text, at, kItem);
  if (after == npos) {
    after = AfterCommand(text, at, kHarvard);
    if (after == npos) return head;
    head.harvard = true;
  }
  at = SkipBlanksAndComments(text, after);
  std::string label;
  std::size_t label_end = ReadBracketed(text, at, label);
  if (label_end == npos && at < text.size() && text[at] == '[') {
    // A label whose braces do not balance (BibTeX's extra letters past "z"
    // write "{\natexlab{{}}"): LaTeX's item runs on into the entries after
    // it; the page ends the label at its line's first "]{" instead.
    const std::size_t line_end = std::min(text.find('\n', at), text.size());
    const std::size_t close = text.substr(0, line_end).find("]{", at);
    if (close != npos) {
      label.assign(text.substr(at + 1, close - at - 1));
      label_end = close + 1;
    }
  }
  if (label_end != npos) {
    at = SkipBlanksAndComments(text, label_end);
    if (!head.harvard) {
      head.has_label = true;
      head.label = std::move(label);
    }
  }
  if (head.harvard) {
    // \harvarditem[short]{long}{year}{key}: the short names default to the long.
    std::string* parts[] = {&head.long_names, &head.year, &head.key};
    for (std::string* part : parts) {
      const std::size_t end = ReadGroup(text, at, *part);
      if (end == npos) break;
      *part = WithoutComments(std::move(*part));
      at = SkipBlanksAndComments(text, end);
    }
    head.short_names = label_end != npos ? std::move(label) : head.long_names;
    head.body = at;
    return head;
  }
  std::string key;
  const std::size_t key_end = ReadGroup(text, at, key);
  if (key_end != npos) {
    head.key = WithoutComments(std::move(key));
    at = key_end;
  } else if (label_end != npos) {
    // No key after the label: the text after the label is the entry's.
    at = label_end;
  } else {
    at = after;
  }
  head.body = at;
  return head;
}

model::Inline ReadMark(std::string_view label, const Definitions& definitions, const EntryOptions& options) {
  Reader reader;
  return ReadMark(label, definitions, options, reader);
}

model::Inline ReadMark(std::string_view label, const Definitions& definitions, const EntryOptions& options,
                       Reader& reader) {
  EntryOptions plain = options;
  plain.hide_annotations = false;
  plain.inside_link = true;
  return reader.Read(label, definitions, plain).content;
}

LabelParts SplitLabel(std::string_view label) {
  LabelParts parts;
  const std::string_view trimmed = TrimSpace(label);
  if (!trimmed.empty() && std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    parts.shape = LabelShape::Number;
    return parts;
  }
  // chicago's and apacite's \protect\citeauthoryear{long}{short}{year};
  // jneurosci's and klunamed's \protect\citeauthoryear{names}{year}.
  std::size_t at = SkipBlanksAndComments(label, 0);
  if (const std::size_t after = AfterCommand(label, at, "\\protect"); after != npos)
    at = SkipBlanksAndComments(label, after);
  if (const std::size_t after = AfterCommand(label, at, "\\citeauthoryear"); after != npos) {
    at = after;
    std::string* fields[] = {&parts.long_names, &parts.short_names, &parts.year};
    std::size_t groups = 0;
    for (std::string* field : fields) {
      const std::size_t end = ReadGroup(label, SkipBlanksAndComments(label, at), *field);
      if (end == npos) break;
      at = end;
      ++groups;
    }
    if (groups == 2 && SkipBlanksAndComments(label, at) >= label.size()) {
      parts.shape = LabelShape::CiteAuthorYear;
      parts.two_parts = true;
      parts.year = std::move(parts.short_names);
      parts.short_names = parts.long_names;
      return parts;
    }
    if (groups == 3) {
      parts.shape = LabelShape::CiteAuthorYear;
      parts.apacite = parts.year.find("\\APACyear") != std::string::npos;
      if (parts.apacite) parts.year = ApaciteYear(parts.year);
      return parts;
    }
    parts = LabelParts();
  }
  // jurabib's {author}{short title}{{fields}...{publisher}}{{title}...}: the
  // list prints no label (\jbbibargs makes the entry); "empty" stands for no author.
  if (const std::size_t first = SkipBlanksAndComments(label, 0); first < label.size() && label[first] == '{') {
    std::string groups[4];
    std::size_t end = first;
    for (std::string& group : groups) {
      end = end == npos ? npos : ReadGroup(label, SkipBlanksAndComments(label, end), group);
    }
    if (end != npos && SkipBlanksAndComments(label, end) >= label.size()) {
      parts.shape = LabelShape::Jurabib;
      if (TrimSpace(groups[0]) != "empty") parts.short_names = std::move(groups[0]);
      std::string field;
      std::size_t in = 0;
      for (int i = 0; i < 4 && in != npos; ++i) in = ReadGroup(groups[2], SkipBlanksAndComments(groups[2], in), field);
      if (in != npos) parts.year = std::move(field);
      return parts;
    }
  }
  // natbib's "short(year)long": the round brackets outside braces.
  const std::size_t open = FindOutsideBraces(label, 0, '(');
  const std::size_t close = open == npos ? npos : FindOutsideBraces(label, open + 1, ')');
  if (close != npos) {
    parts.shape = LabelShape::Natbib;
    parts.short_names.assign(TrimSpace(label.substr(0, open)));
    parts.year.assign(label.substr(open + 1, close - open - 1));
    parts.long_names.assign(TrimSpace(label.substr(close + 1)));
  }
  return parts;
}

}  // namespace quillmark::latex
