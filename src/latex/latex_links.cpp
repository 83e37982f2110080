#include "latex/latex_links.h"
#include "base/text_search.h"

#include <array>
#include <cstdint>

namespace quillmark::latex {

namespace {

constexpr std::size_t npos = std::string_view::npos;

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
constexpr bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The address as the reading takes it: a "%" with only blanks before the
// line end is BibTeX's break of a long word, and a line end with the blanks
// around it is where BibTeX wrapped the line; both go. With keep_spaces, a
// run of spaces inside a line stays as one space (the address holds it).
std::string Read(std::string_view address, bool keep_spaces) {
  std::string out;
  out.reserve(address.size());
  bool after_line_end = false;
  auto line_end = [&] {
    while (!out.empty() && out.back() == ' ') out.pop_back();
    after_line_end = true;
  };
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (c == '%') {
      std::size_t j = i + 1;
      while (j < address.size() && IsBlank(address[j])) ++j;
      if (j < address.size() && address[j] == '\n') {
        i = j;
        line_end();
        continue;
      }
    }
    if (c == '\n') {
      line_end();
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (keep_spaces && !after_line_end && !out.empty() && out.back() != ' ') out.push_back(' ');
      continue;
    }
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) continue;
    after_line_end = false;
    if (c == '\\' && i + 1 < address.size() && std::string_view("%#&_~$^{}/").find(address[i + 1]) != npos) {
      out.push_back(address[++i]);
      continue;
    }
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The scheme of an address, lowercase and without its colon, and where its
// colon stands; spaces inside it are passed over. A scheme is a letter, then
// letters, digits, "+", "-" or ".", as a browser reads one.
struct Scheme {
  std::string name;
  std::size_t colon = npos;
};
Scheme SchemeOf(std::string_view address) {
  Scheme scheme;
  for (std::size_t i = 0; i < address.size(); ++i) {
    const char c = address[i];
    if (c == ' ') continue;
    if (c == ':') {
      if (!scheme.name.empty()) scheme.colon = i;
      break;
    }
    if (!IsAlpha(c) && (scheme.name.empty() || !(IsDigit(c) || c == '+' || c == '-' || c == '.'))) break;
    scheme.name.push_back(AsciiLower(c));
  }
  if (scheme.colon == npos) scheme.name.clear();
  return scheme;
}

bool Linkable(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "mailto";
}

// The bytes an address may hold as they are: the unreserved and reserved
// characters of a URL. In a path (a DOI) the delimiters of a query and a
// fragment, and the brackets, are encoded too.
struct Kept {
  std::array<bool, 256> url{};
  std::array<bool, 256> path{};
  std::array<bool, 256> component{};
  constexpr Kept() {
    for (int c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      const bool unreserved = IsAlpha(ch) || IsDigit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~';
      const bool sub_delim = std::string_view("!$&'()*+,;=").find(ch) != npos;
      component[static_cast<std::size_t>(c)] = unreserved;
      path[static_cast<std::size_t>(c)] = unreserved || sub_delim || ch == ':' || ch == '@' || ch == '/';
      url[static_cast<std::size_t>(c)] =
          path[static_cast<std::size_t>(c)] || ch == '?' || ch == '#' || ch == '[' || ch == ']';
    }
  }
};
constexpr Kept kKept;

// Every byte outside the kept ones as %XX; in a URL a "%" that starts
// %XX already stays.
enum class As { Url, Path, Component };
void AppendEncoded(std::string& out, std::string_view text, As as) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::array<bool, 256>& kept = as == As::Url ? kKept.url : as == As::Path ? kKept.path : kKept.component;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (kept[b] ||
        (as == As::Url && b == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]))) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

}  // namespace

std::string ShownAddress(std::string_view address) { return Read(address, false); }

LinkTarget TargetOf(std::string_view address, bool bare_is_web) {
  LinkTarget target;
  const std::string read = Read(address, true);
  if (read.empty()) return target;
  const Scheme scheme = SchemeOf(read);
  const std::string_view rest = std::string_view(read).substr(scheme.colon == npos ? 0 : scheme.colon + 1);
  if (scheme.colon != npos) {
    if (!Linkable(scheme.name)) {
      target.refused = scheme.name + ":";
      return target;
    }
    // The scheme as judged, so that the browser reads the same one.
    target.href = scheme.name + ":";
  } else if (bare_is_web || (read.size() >= 4 && AsciiLower(read[0]) == 'w' && AsciiLower(read[1]) == 'w' &&
                             AsciiLower(read[2]) == 'w' && read[3] == '.')) {
    target.href = "http://";
  }
  AppendEncoded(target.href, rest, As::Url);
  return target;
}

std::string DoiTarget(std::string_view doi) { return PathTarget("https://doi.org/", doi); }

std::string PathTarget(std::string_view base, std::string_view name) {
  std::string href(base);
  AppendEncoded(href, Read(name, true), As::Path);
  return href;
}

void AppendComponent(std::string& out, std::string_view text) { AppendEncoded(out, text, As::Component); }

}  // namespace quillmark::latex
