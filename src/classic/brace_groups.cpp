// WrapMacro and WrapGroups: the choice of walker (brace_walk.h), and the
// helpers the walkers share.
#include <stdexcept>

#include "classic/brace_walk.h"
#include "base/checks.h"
#include "base/spare_buffers.h"
#include "classic/text_rules.h"
#include "base/text_search.h"

namespace quillmark {

namespace {
constexpr std::size_t npos = std::string_view::npos;
}  // namespace

void AppendLinkTarget(std::string& out, const LinkTarget& link, std::string_view address,
                      charset::PageCharset page) {
  std::string_view target = TrimSpace(address);
  for (const std::string_view scheme : link.schemes) {
    if (target.starts_with(scheme)) {
      out.append(target);
      return;
    }
  }
  // The last byte, or in a UTF-8 page the last character.
  if (!target.empty())
    target.remove_suffix(page == charset::PageCharset::Utf8 ? charset::LastCharacterLength(target) : 1);
  out.append(link.prefix);
  out.append(target);
}

void AppendEmptyLinkTarget(std::string& out, const LinkTarget& link) { out.append(link.prefix); }

void CaptureArgument(const WrapRule& rule, std::string_view argument, WrapFindings& found) {
  if (rule.capture != Capture::kNone) found.capture.emplace(argument);
}

Scratch::Scratch() : walks_(std::make_unique<WalkStorage>()) {}
Scratch::~Scratch() = default;

namespace {

// The general walk; with braces set the placeholders come out as "}" where
// the walk can tell them (a rule without a link target).
Wrapped WalkGroups(std::string_view text, const WrapRule& rule, bool braces, Scratch& scratch) {
  if (rule.macro.empty() || rule.macro.find_first_of("{}") != npos)
    throw std::invalid_argument("unsupported macro");
  if (rule.link_target && rule.capture != Capture::kNone)
    throw std::invalid_argument("a rule either links or captures");
  // Only a link target copies text, and only then can a use of the macro
  // appear that was not in the text before.
  if (rule.link_target) return WalkWithCopies(text, rule, scratch.walks().group);
  return WalkInPlace(text, rule, braces, scratch.walks().flat, scratch.spares);
}

}  // namespace

// Texts go in by value like everywhere else in the rules.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Wrapped WrapGroups(Text text, const WrapRule& rule, Scratch& scratch) {
  return WalkGroups(text, rule, false, scratch);
}

Wrapped WrapMacro(Text text, const WrapRule& rule, Scratch& scratch) {
  return WrapMacroFound(std::move(text), Finder(rule.macro), rule, scratch);
}

// Every byte the walks drop (the name, the byte after it, the argument's
// "}") gives way to a fragment, and the placeholders they make come out as
// "}". With fragments as the caller vouches for, no placeholder can form
// across one, so none is in the result that was not in the text.
Wrapped WrapMacroFound(Text text, const Finder& finder, const WrapRule& rule, Scratch& scratch,
                       bool may_hold_placeholders, std::size_t first_use) {
  const std::size_t use = first_use != npos ? first_use : finder.In(text);
  if (use == npos) return {std::move(text), {}};
  Wrapped wrapped;
  const bool one_pass =
      WrapSimpleUses(text, finder, rule, use, scratch.walks().simple, scratch.spares, wrapped);
  if (!one_pass) wrapped = WalkGroups(text, rule, true, scratch);
  if (may_hold_placeholders || (!one_pass && rule.link_target)) {
    wrapped.text = ReplaceAllFound(std::move(wrapped.text), FindClosingBracePlaceholder, "}", scratch.spares);
  }
  if constexpr (kCheckMode) {
    if (one_pass) {
      // The one-pass wrap must give what the general walk gives.
      Wrapped walked = WalkGroups(text, rule, true, scratch);
      if (may_hold_placeholders || rule.link_target) {
        walked.text =
            ReplaceAllFound(std::move(walked.text), FindClosingBracePlaceholder, "}", scratch.spares);
      }
      if (walked.text != wrapped.text || walked.found.capture != wrapped.found.capture ||
          walked.found.link_targets_cut != wrapped.found.link_targets_cut)
        CheckFailed("the one-pass wrap and the general walk disagree");
    }
    if (!may_hold_placeholders && FindClosingBracePlaceholder.In(text) != npos)
      CheckFailed("a wrap was told the text holds no placeholder, and it does");
  }
  scratch.spares.GiveBack(std::move(text));
  return wrapped;
}

}  // namespace quillmark
