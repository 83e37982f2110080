#include <vector>

#include "classic/brace_walk.h"

namespace quillmark {

namespace {
constexpr std::size_t npos = std::string_view::npos;
}  // namespace

// The usual case: every use written "\macro{argument}" with no "{" in its
// argument. Then each use is converted at the level of its own "{": no use
// stands between that level's start and its "{" (its "{" would come first),
// the levels to its right start after its argument's "}", so that "}" is
// still free, and no conversion makes a new use. Every other level only
// masks, and a level's "{" that finds no free "}" after it gets a
// placeholder. Which "{" find none does not depend on the order of matching,
// so one left-to-right pass with a stack of open braces finds them. The first
// use is converted last, so its argument is the one a slot keeps. A web
// address's link target copies an argument, which holds no use, and all of
// them together are shorter than the text, far from the copying allowance.
// Returns false when the text is not of that shape.
bool WrapSimpleUses(std::string_view text, const Finder& finder, const WrapRule& rule, std::size_t first_use,
                    SimpleUsesStorage& st, SpareBuffers& spares, Wrapped& wrapped) {
  const std::string_view macro = finder.pattern();
  const std::string_view open = rule.open;
  const std::string_view close = rule.close;
  std::vector<std::size_t>& uses = st.uses;
  std::vector<std::size_t>& arg_ends = st.arg_ends;
  uses.clear();
  arg_ends.clear();
  for (std::size_t use = first_use; use != npos; use = finder.In(text, use + macro.size())) {
    const std::size_t brace = use + macro.size();
    if (brace >= text.size() || text[brace] != '{') return false;
    // The argument runs to the first "}", and must hold no "{".
    std::size_t end = npos;
    ForEachByteAmong<'{', '}'>(text, brace + 1, [&](std::size_t at) {
      if (text[at] == '}') end = at;
      return false;
    });
    if (end == npos) return false;
    uses.push_back(use);
    arg_ends.push_back(end);
  }

  std::vector<std::size_t>& open_braces = st.open_braces;
  open_braces.clear();
  ForEachByteAmong<'{', '}'>(text, 0, [&](std::size_t at) {
    if (text[at] == '{') {
      open_braces.push_back(at);
    } else if (!open_braces.empty()) {
      open_braces.pop_back();
    }
    return true;
  });
  // open_braces now holds the "{" that get a placeholder, left to right; none
  // of them is a use's own "{".
  const LinkTarget* const link = rule.link_target ? &*rule.link_target : nullptr;
  std::string& out = wrapped.text;
  out = spares.Take(text.size() + uses.size() * (open.size() + close.size() + 2) + open_braces.size() +
                    (link != nullptr ? text.size() + uses.size() * link->prefix.size() : 0));
  std::size_t cursor = 0;
  std::size_t next = 0;  // the next "{" that gets a placeholder
  auto copy_to = [&](std::size_t to) {
    while (next < open_braces.size() && open_braces[next] < to) {
      const std::size_t at = open_braces[next++];
      out.append(text.substr(cursor, at + 1 - cursor));
      out.push_back('}');
      cursor = at + 1;
    }
    out.append(text.substr(cursor, to - cursor));
    cursor = to;
  };
  for (std::size_t k = 0; k < uses.size(); ++k) {
    const std::size_t arg = uses[k] + macro.size() + 1;
    const std::string_view argument = text.substr(arg, arg_ends[k] - arg);
    copy_to(uses[k]);
    out.append(open);
    if (link != nullptr) {
      AppendLinkTarget(out, *link, argument, rule.page);
      out.append("\">");
    }
    out.append(argument);
    out.append(close);
    cursor = arg_ends[k] + 1;
  }
  copy_to(text.size());
  const std::size_t arg = uses.front() + macro.size() + 1;
  const std::string_view first_argument = text.substr(arg, arg_ends.front() - arg);
  CaptureArgument(rule, first_argument, wrapped.found);
  return true;
}

}  // namespace quillmark
