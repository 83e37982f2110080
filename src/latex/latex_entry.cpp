#include "latex/latex_entry.h"

#include <utf8proc.h>

#include <algorithm>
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

// Escapes text for an attribute value or element content; inside a comment
// a hyphen too, since two would end it.
void AppendEscaped(std::string& out, std::string_view text, bool in_comment = false) {
  for (const char c : text) {
    switch (c) {
      case '-': out += in_comment ? "&#45;" : "-"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
    }
  }
}

// The letters Р and С are the bytes D0 A0 and D0 A1 in UTF-8, which read as
// Windows-1251 are "Р" or "С" and then a no-break space or a sign of the
// range 0xA0-0xBF, and so on for the other high signs: the very look of a
// UTF-8 text decoded the wrong way. Where the page itself holds such a pair
// (an abbreviation "НИР" before a tie), a word joiner (invisible, and a break
// between the two was not allowed anyway) keeps it from reading as damaged.
bool LooksDecodedWrongly(std::string_view next) {
  if (next.size() >= 2 && static_cast<unsigned char>(next[0]) == 0xC2) {
    const auto b = static_cast<unsigned char>(next[1]);
    return b >= 0xA0 && b <= 0xBF;
  }
  if (next.size() < 3 || static_cast<unsigned char>(next[0]) != 0xE2) return false;
  const charset::Utf8Step step = charset::DecodeUtf8(next.substr(0, 3));
  const char32_t c = step.code_point;
  return (c >= 0x2018 && c <= 0x2022) || c == 0x2026 || c == 0x2030 || c == 0x2039 || c == 0x203A ||
         c == 0x20AC || c == 0x2116 || c == 0x2122;
}

void SeparateLookalikes(std::string& html) {
  std::size_t at = html.find('\xD0');
  if (at == npos) return;
  std::string out;
  std::size_t copied = 0;
  for (; at != npos; at = html.find('\xD0', at + 1)) {
    if (at + 2 >= html.size()) break;
    const auto second = static_cast<unsigned char>(html[at + 1]);
    if ((second != 0xA0 && second != 0xA1) || !LooksDecodedWrongly(std::string_view(html).substr(at + 2)))
      continue;
    out.append(html, copied, at + 2 - copied);
    out += "\u2060";
    copied = at + 2;
  }
  if (copied == 0) return;
  out.append(html, copied);
  html = std::move(out);
}

enum class Role : std::uint8_t { None, Author, Title, Link, Comment, Math, ThenSecond };

// An open group. Text of a million open braces holds a million of them, so
// plain groups inside one another that differ in nothing share one frame
// that counts them.
struct Frame {
  std::size_t switches_at = 0;     // the switch closings that belong to this frame start here
  std::uint16_t close = 0;         // markup written when the frame closes (see Closing)
  std::uint16_t second_close = 0;  // ThenSecond: the closing of the second argument
  Role role = Role::None;
  bool brace = true;              // closed by "}"; otherwise by the math shift
  std::uint8_t style_before = 0;  // the font style in force where the frame opened
  std::uint32_t count = 1;        // groups this frame stands for
};

// Bits of the font style in force.
constexpr std::uint8_t kInItalic = 1;
constexpr std::uint8_t kInBold = 2;
constexpr std::string_view kUpright = "<span style=\"font-style:normal\">";

// The markup a font row opens and closes where style is in force, and the
// style inside it: an element only where it changes something.
struct Styled {
  std::string_view open;
  std::string_view close;
  std::uint8_t style;
};
Styled StyleFor(const Meaning& m, std::uint8_t style) {
  Styled styled{m.text, m.close, style};
  if ((m.flags & kItalic) != 0) {
    if ((style & kInItalic) == 0) {
      styled.style = static_cast<std::uint8_t>(style | kInItalic);
    } else if ((m.flags & kEmphasis) != 0) {
      styled = {kUpright, "</span>", static_cast<std::uint8_t>(style & ~kInItalic)};
    } else {
      styled.open = styled.close = {};
    }
  }
  if ((m.flags & kBold) != 0) {
    if ((style & kInBold) != 0) styled.open = styled.close = {};
    styled.style = static_cast<std::uint8_t>(styled.style | kInBold);
  }
  return styled;
}

struct Switch {
  std::string_view close;
  std::uint8_t style_before;
};

}  // namespace

// What one reading leaves for the next: the storage of its stacks.
struct Reader::Storage {
  Input in{{}};
  std::vector<Frame> frames;
  std::vector<std::size_t> captures;
  std::vector<std::string_view> closings;
  std::vector<Switch> switches;
  std::string spare_html;                 // the buffer the last entry's HTML was made in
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
        captures_(storage.captures),
        closings_(storage.closings),
        switches_(storage.switches),
        expansion_left_(storage.expansion_left),
        budget_(std::min(text.size() + kExpansionAllowance, storage.expansion_left)),
        link_(options.inside_link ? 1 : 0) {
    in_.Reset(text);
    frames_.clear();
    captures_.clear();
    closings_.clear();
    switches_.clear();
    result_.html = std::move(storage.spare_html);
    result_.html.clear();
    result_.html.reserve(text.size() + text.size() / 4);
  }

  EntryResult Run() {
    for (Token token = in_.Next(); token.kind != Tok::End; token = in_.Next()) Handle(token);
    while (!frames_.empty()) CloseFrame();
    CloseSwitches(0);
    while (!html().empty() && html().back() == ' ') html().pop_back();
    SeparateLookalikes(result_.html);
    result_.unknown = unknown_.TakeList();
    expansion_left_ -= added_;
    return std::move(result_);
  }

 private:
  std::string& html() { return result_.html; }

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
      case Tok::Tie:
        for (std::size_t k = 0; k < token.text.size(); ++k) html() += "\u00A0";
        break;
      case Tok::Open: OpenFrame(true, Role::None, {}); break;
      case Tok::Close: CloseBraceFrame(); break;
      case Tok::MathShift:
        if (!frames_.empty() && !frames_.back().brace) {
          CloseFrame();
        } else {
          OpenFrame(false, Role::Math, {});
        }
        break;
      case Tok::Superscript: OpenArgument("<sup>", "</sup>", Role::None); break;
      case Tok::Subscript: OpenArgument("<sub>", "</sub>", Role::None); break;
      case Tok::Command: Command(token.text); break;
    }
  }

  // ------------------------------------------------------------- output

  void PutSpace() {
    if (ignore_spaces_ || math_ > 0 || html().empty() || html().back() == ' ') return;
    html().push_back(' ');
  }

  void Unskip() {
    while (!html().empty() && html().back() == ' ') html().pop_back();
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
  // shorthands of Russian babel, escaped for HTML.
  void PutText(std::string_view text) {
    std::string& out = html();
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
          if (run == 1) out += comment_ > 0 ? "&#45;" : "-";
          break;
        }
        case '`': Doubled(out, c, next, i, "\u201C", "\u2018"); break;
        case '\'': Doubled(out, c, next, i, "\u201D", "\u2019"); break;
        case '<': Doubled(out, c, next, i, "\u00AB", "&lt;"); break;
        case '>': Doubled(out, c, next, i, "\u00BB", "&gt;"); break;
        case ',': Doubled(out, c, next, i, "\u201E", ","); break;
        case '&': out += "&amp;"; break;
        case ' ':
          if (!out.empty() && out.back() != ' ') out.push_back(' ');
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
            ++i, out += comment_ > 0 ? "&#45;" : "-";  // two would end a hidden annotation's comment
          } else if (next == '|' || next == '"') {
            ++i;
          } else {
            out.push_back('"');
          }
          break;
        default:
          // Control bytes never reach the page (and so cannot forge a citation mark).
          if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
      }
    }
  }

  // ------------------------------------------------------------- frames

  void OpenFrame(bool brace, Role role, std::string_view close, std::string_view second_close = {},
                 int style = -1) {
    const Frame frame{switches_.size(), Closing(close), Closing(second_close), role, brace, style_};
    if (role == Role::None && frame.close == 0 && frame.second_close == 0 && (style < 0 || style == style_) &&
        !frames_.empty()) {
      Frame& top = frames_.back();
      if (top.role == Role::None && top.close == 0 && top.second_close == 0 && top.brace == brace &&
          top.switches_at == frame.switches_at && top.style_before == style_ && top.count < UINT32_MAX) {
        ++top.count;
        return;
      }
    }
    frames_.push_back(frame);
    if (role == Role::Author || role == Role::Title) captures_.push_back(html().size());
    if (style >= 0) style_ = static_cast<std::uint8_t>(style);
    if (role == Role::Math) ++math_;
    if (role == Role::Link) ++link_;
    if (role == Role::Comment) ++comment_;
  }

  // The number of a closing markup; the few there are (the table's and a
  // handful of the reader's own) are kept once each.
  std::uint16_t Closing(std::string_view close) {
    if (close.empty()) return 0;
    for (std::size_t i = 0; i < closings_.size(); ++i)
      if (closings_[i] == close) return static_cast<std::uint16_t>(i + 1);
    closings_.push_back(close);
    return static_cast<std::uint16_t>(closings_.size());
  }
  std::string_view ClosingText(std::uint16_t number) const {
    return number == 0 ? std::string_view() : closings_[number - 1];
  }

  void CloseSwitches(std::size_t down_to) {
    while (switches_.size() > down_to) {
      html() += switches_.back().close;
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
    const std::size_t end = html().size();
    html() += ClosingText(frame.close);
    style_ = frame.style_before;
    std::size_t capture_at = 0;
    if (frame.role == Role::Author || frame.role == Role::Title) {
      capture_at = captures_.back();
      captures_.pop_back();
    }
    switch (frame.role) {
      case Role::Math: --math_; break;
      case Role::Link: --link_; break;
      case Role::Comment: --comment_; break;
      case Role::Author:
        if (!have_author_) result_.author = html().substr(capture_at, end - capture_at), have_author_ = true;
        break;
      case Role::Title:
        if (!have_title_) result_.title = html().substr(capture_at, end - capture_at), have_title_ = true;
        break;
      case Role::ThenSecond: OpenArgument({}, ClosingText(frame.second_close), Role::None); break;
      case Role::None: break;
    }
  }

  // A "}" closes the innermost group, and any math left open inside it;
  // one that closes nothing is dropped.
  void CloseBraceFrame() {
    while (!frames_.empty() && !frames_.back().brace) CloseFrame();
    if (!frames_.empty()) CloseFrame();
  }

  // The next argument between open and close: a braced group is read as it
  // comes, one token is read as if it stood in braces.
  void OpenArgument(std::string_view open, std::string_view close, Role role,
                    std::string_view second_close = {}, int style = -1) {
    in_.SkipBlanks();
    const int c = in_.Peek();
    html() += open;
    if (c == '{') {
      in_.Skip(1);
    } else if (c == -1 || c == '}') {
      // No argument: the frame opens and closes at once.
      OpenFrame(true, role, close, second_close, style);
      CloseFrame();
      return;
    } else {
      std::string token;
      in_.ReadArgument(token);
      token.push_back('}');
      in_.Push(std::move(token));
    }
    OpenFrame(true, role, close, second_close, style);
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
      case Act::Markup: html() += m.text; break;
      case Act::Wrap: {
        for (int k = 0; k < m.skip; ++k) in_.ReadArgument(scratch);
        const Styled styled = StyleFor(m, style_);
        OpenArgument(styled.open, styled.close, Role::None, {}, styled.style);
        break;
      }
      case Act::Wrap2: OpenArgument(m.text, m.middle, Role::ThenSecond, m.close); break;
      case Act::Switch: {
        const Styled styled = StyleFor(m, style_);
        html() += styled.open;
        switches_.push_back({styled.close, style_});
        style_ = styled.style;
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
        OpenArgument({}, {}, Role::None);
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
          AppendEscaped(html(), shown, comment_ > 0);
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
          OpenArgument({}, {}, Role::None);
          break;
        }
        std::string open = "<a class=\"ext\" href=\"";
        AppendEscaped(open, target.href, comment_ > 0);
        open += "\">";
        OpenArgument(open, "</a>", Role::Link);
        break;
      }
      case Act::Cite: {
        if (!in_.ReadArgument(scratch)) break;
        html().push_back(kCiteMark);
        html().push_back(link_ > 0 ? 'n' : 'c');
        for (const char c : scratch)
          if (c != kCiteMark) html().push_back(c);
        html().push_back(kCiteMark);
        break;
      }
      case Act::Author: {
        const Styled styled = StyleFor(*FindMeaning("textit"), style_);
        OpenArgument(styled.open, styled.close, Role::Author, {}, styled.style);
        break;
      }
      case Act::Title: {
        const Styled styled = StyleFor(*FindMeaning("textbf"), style_);
        OpenArgument(styled.open, styled.close, Role::Title, {}, styled.style);
        break;
      }
      case Act::Annote:
        if (!options_.hide_annotations) {
          OpenArgument("<div class=\"bibannote\">", "</div>", Role::None);
        } else if (comment_ > 0) {
          OpenArgument({}, {}, Role::Comment);  // comments do not nest
        } else {
          OpenArgument("<!--", "-->", Role::Comment);
        }
        break;
      case Act::Section: {
        SectionFound section;
        in_.ReadArgument(section.label);
        in_.ReadArgument(section.title);
        result_.sections.push_back(std::move(section));
        break;
      }
      case Act::MathOpen: OpenFrame(false, Role::Math, {}); break;
      case Act::MathClose:
        if (!frames_.empty() && !frames_.back().brace) CloseFrame();
        break;
      case Act::Math: OpenArgument({}, {}, Role::Math); break;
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
    const bool in_comment = comment_ > 0;
    Refuse(target.refused);
    if (target.href.empty()) {
      AppendEscaped(html(), shown, in_comment);
      return;
    }
    html() += "<a class=\"ext\" href=\"";
    AppendEscaped(html(), target.href, in_comment);
    html() += "\">";
    AppendEscaped(html(), shown, in_comment);
    html() += "</a>";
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
  std::vector<Frame>& frames_;
  std::vector<std::size_t>& captures_;       // Author, Title: where each open argument's HTML starts
  std::vector<std::string_view>& closings_;  // closing number k is closings_[k - 1]; 0 closes with nothing
  std::vector<Switch>& switches_;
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
  bool have_author_ = false;
  bool have_title_ = false;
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
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.index == 0) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].index != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::vector<UnknownCommand> CommandCounts::TakeList() {
  slots_.clear();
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
  // The HTML may be kept to the end of the run: in a copy of its own size,
  // while the roomier buffer serves the next entry. A huge one is kept as it
  // is unless most of its room went unused.
  std::string& html = result.html;
  constexpr std::size_t kReused = std::size_t{64} * 1024;
  if (html.capacity() <= kReused && html.capacity() - html.size() > html.size() / 8) {
    std::string exact(html);
    storage_->spare_html = std::move(html);
    html = std::move(exact);
  } else if (html.capacity() > 2 * html.size() + 4096) {
    html.shrink_to_fit();
  }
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

std::string MarkText(std::string_view label, const Definitions& definitions, const EntryOptions& options) {
  Reader reader;
  return MarkText(label, definitions, options, reader);
}

std::string MarkText(std::string_view label, const Definitions& definitions, const EntryOptions& options,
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
  std::string html = reader.Read(shown, definitions, plain).html;
  // A mark is text: a citation inside a label shows its keys. A mark may
  // stand in a hidden annotation's comment, which two hyphens would end.
  std::string mark;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == kCiteMark) {
      const std::size_t end = html.find(kCiteMark, i + 1);
      AppendEscaped(mark, std::string_view(html).substr(i + 2, end - i - 2), true);
      i = end;
    } else if (html[i] == '-' && i + 1 < html.size() && html[i + 1] == '-') {
      mark += "-&#45;";
      ++i;
    } else {
      mark.push_back(html[i]);
    }
  }
  return mark;
}

}  // namespace quillmark::latex
