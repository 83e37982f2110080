#include "latex/latex_entry.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "input/charset.h"
#include "latex/latex_links.h"
#include "latex/latex_meanings.h"
#include "latex/latex_scanner.h"

namespace quillmark::latex {

namespace {

using model::Ev;

constexpr std::size_t npos = std::string_view::npos;

// An accent's braced argument is looked at only this far.
constexpr std::size_t kAccentLimit = 32;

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
      for (std::size_t i = 0; i + 1 < open; ++i) {
        if (rest[i] == '#' && rest[i + 1] >= '1' && rest[i + 1] <= '9') definition.params = rest[i + 1] - '0';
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
      if (arguments != nullptr && k < arguments->size()) put((*arguments)[k]);
      if (counted != nullptr) ++counted->uses[k];
    }
    i += 2;
    copied = i;
  }
  put(body.substr(copied));
}

enum class Role : std::uint8_t { None, Author, Title, Link, Annotation, Hidden, Comment, Math, ThenSecond };

// An open group. Text of a million open braces holds a million of them, so
// plain groups inside one another that differ in nothing share one frame
// that counts them.
struct Frame {
  std::size_t switches_at = 0;  // the switches that belong to this frame start here
  std::string_view close;        // text written when the frame closes
  std::string_view second_close;  // ThenSecond: the closing text of the second argument
  Style style = Style::None;     // the style the frame's argument is in
  Role role = Role::None;
  bool brace = true;              // closed by "}"; otherwise by the math shift
  std::uint8_t style_before = 0;  // the font style in force where the frame opened
  std::uint32_t count = 1;        // groups this frame stands for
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
};

// What a frame opens with, besides its role.
struct Opening {
  Style style = Style::None;
  std::string_view text;          // after the style opens
  std::string_view close;         // before the style closes
  std::string_view second_close;  // ThenSecond
  std::string_view target;        // Link
};
Opening InStyle(Style style, std::string_view text = {}, std::string_view close = {}) {
  return {style, text, close, {}, {}};
}
Opening Between(std::string_view text, std::string_view close, std::string_view second_close = {}) {
  return {Style::None, text, close, second_close, {}};
}
Opening ToLink(std::string_view target) { return {Style::None, {}, {}, {}, target}; }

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

}  // namespace

// What one reading leaves for the next: the storage of its stacks.
struct Reader::Storage {
  Input in{{}};
  std::vector<Frame> frames;
  std::vector<Switch> switches;
  std::vector<std::size_t> shown;
  std::size_t expansion_left = SIZE_MAX;  // what expansion may still add to the texts of the file
};

namespace {

class EntryReader {
 public:
  EntryReader(std::string_view text, const Definitions& definitions, const EntryOptions& options,
              Reader::Storage& storage)
      : in_(storage.in),
        definitions_(definitions),
        options_(options),
        frames_(storage.frames),
        switches_(storage.switches),
        shown_(storage.shown),
        expansion_left_(storage.expansion_left),
        budget_(std::min(text.size() + kExpansionAllowance, storage.expansion_left)),
        link_(options.inside_link ? 1 : 0) {
    in_.Reset(text);
    frames_.clear();
    switches_.clear();
    shown_.clear();
    out_.text.reserve(text.size() + text.size() / 8);
  }

  EntryResult Run() {
    for (Token token = in_.Next(); token.kind != Tok::End; token = in_.Next()) Handle(token);
    while (!frames_.empty()) CloseFrame();
    CloseSwitches(0);
    Unskip();
    result_.unknown = unknown_.TakeList();
    expansion_left_ -= added_;
    return std::move(result_);
  }

 private:
  void Handle(const Token& token) {
    if (token.kind != Tok::Space && token.kind != Tok::Paragraph) ignore_spaces_ = false;
    switch (token.kind) {
      case Tok::End: break;
      case Tok::Text: PutText(token.text); break;
      case Tok::Bytes: {
        std::string text;
        charset::AppendAsUtf8(text, token.text, options_.input_charset);
        PutText(text);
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
      case Tok::Superscript: OpenArgument(InStyle(Style::Superscript), Role::None); break;
      case Tok::Subscript: OpenArgument(InStyle(Style::Subscript), Role::None); break;
      case Tok::Command: Command(token.text); break;
    }
  }

  // ------------------------------------------------------------- output

  // The events that show something are noted in shown_: the space rules
  // look at what was shown last, whatever unseen events came after it.
  void Emit(Ev kind, std::uint8_t value = 0, std::string_view text = {}) {
    const bool joins = kind == Ev::Text && !out_.events.empty() && out_.events.back().kind == Ev::Text &&
                       out_.events.back().begin + out_.events.back().size == out_.text.size();
    out_.Add(kind, value, text);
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
    if (ignore_spaces_ || math_ > 0 || NothingShown() || EndsInSpace()) return;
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

  // Text with TeX's ligatures (dashes, quotes, guillemets) and the
  // shorthands of Russian babel.
  void PutText(std::string_view text) {
    std::string& out = piece_;
    out.clear();
    // A space is dropped after a space, or where nothing is shown yet.
    bool after_space = NothingShown() || EndsInSpace();
    for (std::size_t i = 0; i < text.size(); ++i) {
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

  // ------------------------------------------------------------- frames

  void OpenFrame(bool brace, Role role, const Opening& opening, int style = -1) {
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
    const Frame frame{switches_.size(), opening.close, opening.second_close, opening.style, role, brace, style_};
    if (role == Role::None && frame.close.empty() && frame.second_close.empty() && frame.style == Style::None &&
        (style < 0 || style == style_) && !frames_.empty()) {
      Frame& top = frames_.back();
      if (top.role == Role::None && top.close.empty() && top.second_close.empty() && top.style == Style::None &&
          top.brace == brace && top.switches_at == frame.switches_at && top.style_before == style_ &&
          top.count < UINT32_MAX) {
        ++top.count;
        return;
      }
    }
    frames_.push_back(frame);
    if (style >= 0) style_ = static_cast<std::uint8_t>(style);
    if (role == Role::Math) ++math_;
    if (role == Role::Link) ++link_;
    if (role == Role::Hidden || role == Role::Comment) ++comment_;
  }

  void CloseSwitches(std::size_t down_to) {
    while (switches_.size() > down_to) {
      if (switches_.back().style != Style::None)
        Emit(Ev::StyleClose, static_cast<std::uint8_t>(switches_.back().style));
      style_ = switches_.back().style_before;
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
    CloseSwitches(frame.switches_at);
    Put(frame.close);
    if (frame.style != Style::None) Emit(Ev::StyleClose, static_cast<std::uint8_t>(frame.style));
    style_ = frame.style_before;
    switch (frame.role) {
      case Role::Math:
        --math_;
        Emit(Ev::MathClose);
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
      case Role::ThenSecond: OpenArgument(Between({}, frame.second_close), Role::None); break;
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

  // The name is the token's text, which lives only until the input moves.
  void Command(std::string_view name) {
    const Meaning* meaning = FindMeaning(name);
    if (meaning == nullptr) {
      if (const Definition* definition = definitions_.Find(name)) {
        Expand(*definition);
      } else {
        CountUnknown(name);
      }
      return;
    }
    const Meaning& m = *meaning;
    if ((m.flags & kStar) != 0) in_.ReadStar();
    std::string scratch;
    for (int k = 0; k < m.optional; ++k) in_.ReadOptional(scratch);
    if ((m.flags & kUnskip) != 0) Unskip();
    switch (m.act) {
      case Act::Text: PutText(m.text); break;
      case Act::Literal: Put(m.text); break;
      case Act::LineBreak: Emit(Ev::LineBreak); break;
      case Act::Wrap: {
        for (int k = 0; k < m.skip; ++k) in_.ReadArgument(scratch);
        const Styled styled = StyleFor(m, style_);
        OpenArgument(InStyle(styled.style, m.text, m.close), Role::None, styled.inside);
        break;
      }
      case Act::Wrap2:
        OpenArgument(Between(m.text, m.middle, m.close), Role::ThenSecond);
        break;
      case Act::Switch: {
        const Styled styled = StyleFor(m, style_);
        if (styled.style != Style::None) Emit(Ev::StyleOpen, static_cast<std::uint8_t>(styled.style));
        switches_.push_back({styled.style, style_});
        style_ = styled.inside;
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
      case Act::Glue: in_.ReadGlue(); break;
      case Act::Box:
        if (in_.ReadKeyword("to") || in_.ReadKeyword("spread")) in_.ReadDimen();
        OpenArgument(Opening(), Role::None);
        break;
      case Act::Char: {
        long value = 0;
        if (!in_.ReadNumber(value) || value < 0x20 || value > 0x10FFFF ||
            (value >= 0xD800 && value <= 0xDFFF))
          break;
        if (value == '\\') {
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
      case Act::Cite: {
        if (!in_.ReadArgument(scratch)) break;
        Emit(Ev::Citation, 0, scratch);
        break;
      }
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
      case Act::Define: {
        std::string defined;
        Definition ignored;
        ReadDefinition(in_, m.skip, defined, ignored);
        break;
      }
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
    for (; k < definition.params; ++k) in_.ReadArgument(arguments[static_cast<std::size_t>(k)]);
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
    in_.Push(std::move(expansion));
  }

  void CountUnknown(std::string_view name) { unknown_.Add(name); }

  Input& in_;
  const Definitions& definitions_;
  const EntryOptions& options_;
  EntryResult result_;
  model::Inline& out_ = result_.content;
  std::vector<Frame>& frames_;
  std::vector<Switch>& switches_;
  std::vector<std::size_t>& shown_;  // the events that show something, in order
  std::string piece_;                // the text PutText makes
  std::size_t& expansion_left_;
  CommandCounts unknown_;
  std::uint8_t style_ = 0;
  std::size_t budget_;
  std::size_t added_ = 0;
  int math_ = 0;
  int link_ = 0;
  int comment_ = 0;
  std::unordered_map<std::string, std::size_t> refused_at_;  // scheme -> its place in result_.refused
  bool ignore_spaces_ = false;
};

}  // namespace

void CommandCounts::Add(std::string_view name, std::size_t count) {
  if (2 * (list_.size() + 1) > slots_.size()) Grow();
  const std::size_t hash = std::hash<std::string_view>{}(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.index == 0) {
      list_.push_back({"\\" + std::string(name), count});
      slot = {hash, list_.size()};
      return;
    }
    if (slot.hash == hash && std::string_view(list_[slot.index - 1].name).substr(1) == name) {
      list_[slot.index - 1].count += count;
      return;
    }
  }
}

void CommandCounts::Grow() {
  const std::size_t size = std::max<std::size_t>(16, 2 * slots_.size());
  const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
  for (const Slot& slot : old) {
    if (slot.index != 0) Place(slot.hash, slot.index);
  }
}

void CommandCounts::Place(std::size_t hash, std::size_t index) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].index != 0) i = (i + 1) & mask;
  slots_[i] = {hash, index};
}

void CommandCounts::Merge(std::vector<UnknownCommand>&& list) {
  if (!list_.empty()) {
    for (const UnknownCommand& command : list) Add(std::string_view(command.name).substr(1), command.count);
    list.clear();
    return;
  }
  // A hundred thousand different commands in one entry would otherwise be
  // held twice over while they are copied.
  list_ = std::exchange(list, {});
  slots_.assign(std::max<std::size_t>(16, std::bit_ceil(2 * (list_.size() + 1))), Slot{});
  for (std::size_t i = 0; i < list_.size(); ++i)
    Place(std::hash<std::string_view>{}(std::string_view(list_[i].name).substr(1)), i + 1);
}

std::vector<UnknownCommand> CommandCounts::TakeList() {
  slots_ = {};
  return std::exchange(list_, {});
}

void Definitions::Read(std::string_view preamble, std::vector<SectionFound>* sections) {
  Input in(preamble);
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
    if (meaning == nullptr || meaning->act != Act::Define) continue;
    const int form = meaning->skip;
    std::string name;
    Definition definition;
    if (!ReadDefinition(in, form, name, definition) || name.empty()) continue;
    const bool keeps_existing = form == 3 || form == 4;
    if (keeps_existing && map_.count(name) != 0) continue;
    Substitute(definition.body, nullptr, nullptr, &definition);
    map_[name] = std::move(definition);
  }
}

const Definition* Definitions::Find(std::string_view name) const {
  const auto found = map_.find(std::string(name));
  return found == map_.end() ? nullptr : &found->second;
}

Reader::Reader() : storage_(std::make_unique<Storage>()) {}
Reader::~Reader() = default;

void Reader::LimitExpansion(std::size_t bytes) { storage_->expansion_left = bytes; }

EntryResult Reader::Read(std::string_view text, const Definitions& definitions, const EntryOptions& options) {
  EntryResult result = EntryReader(text, definitions, options, *storage_).Run();
  // The content may be kept to the end of the run: room it did not use goes back.
  model::Inline& content = result.content;
  if (content.text.capacity() > 2 * content.text.size() + 4096) content.text.shrink_to_fit();
  if (content.events.capacity() > 2 * content.events.size() + 256) content.events.shrink_to_fit();
  return result;
}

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

ItemHead ReadItemHead(std::string_view text) {
  ItemHead head;
  constexpr std::string_view kItem = "\\bibitem";
  std::size_t at = text.find(kItem);
  if (at == npos) return head;
  at += kItem.size();
  auto skip_blanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
      ++at;
  };
  skip_blanks();
  if (at < text.size() && text[at] == '[') {
    // The label ends at the first "]" outside braces; it may span lines.
    const std::size_t i = FindOutsideBraces(text, at + 1, ']');
    if (i != npos) {
      head.has_label = true;
      head.label.assign(text.substr(at + 1, i - at - 1));
      at = i + 1;
      skip_blanks();
    }
  }
  if (at < text.size() && text[at] == '{') {
    std::size_t depth = 0;
    std::size_t i = at;
    for (; i < text.size(); ++i) {
      if (text[i] == '{') ++depth;
      if (text[i] == '}' && --depth == 0) break;
    }
    head.key.assign(text.substr(at + 1, std::min(i, text.size()) - at - 1));
    at = std::min(i + 1, text.size());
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
  // natbib's "short(year)long": the round brackets outside braces.
  const std::size_t open = FindOutsideBraces(label, 0, '(');
  const std::size_t close = open == npos ? npos : FindOutsideBraces(label, open + 1, ')');
  std::string shown(label);
  if (close != npos) {
    shown.assign(label.substr(0, open));
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    shown += " ";
    shown.append(label.substr(open + 1, close - open - 1));
  }
  EntryOptions plain = options;
  plain.hide_annotations = false;
  plain.inside_link = true;
  return reader.Read(shown, definitions, plain).content;
}

}  // namespace quillmark::latex
