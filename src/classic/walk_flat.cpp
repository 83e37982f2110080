#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "classic/brace_walk.h"

namespace quillmark {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The walk of every rule without a link target. Without link-target copies no
// byte is ever moved, so the text never has to exist in its changed form
// until the end: every change is a mark on an original position (a use
// converted, the byte after it dropped, a "}" masked, consumed or dropped, a
// placeholder after a "{"), and the result is rendered once from the marks.
class FlatWalker {
 public:
  using Storage = FlatWalkStorage;
  FlatWalker(std::string_view text, const WrapRule& rule, Storage& storage)
      : text_(text),
        rule_(rule),
        macro_(rule.macro),
        open_(rule.open),
        close_(rule.close),
        st_(Cleared(storage)) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2)
      throw std::length_error("text too long to convert");
  }
  FlatWalker(const FlatWalker&) = delete;
  FlatWalker& operator=(const FlatWalker&) = delete;
  // Storage grown by a huge text is given back at once, not at the next walk.
  ~FlatWalker() { st_.Clear(); }

  Wrapped Run(bool braces, SpareBuffers& spares);

 private:
  enum CloseState : std::uint8_t { kLive, kMasked, kConsumed, kDropped };
  enum UseState : std::uint8_t { kUnused, kConverted, kKilled };
  enum Skip : std::uint8_t { kNothing, kByte, kCloseByte };

  static Storage& Cleared(Storage& storage) {
    storage.Clear();
    return storage;
  }
  static constexpr std::uint32_t kNoClose = std::numeric_limits<std::uint32_t>::max();

  void Kill(std::size_t close, CloseState state) {
    live_.Kill(close);
    st_.close_state[close] = state;
  }

  void Convert(std::size_t use);
  void Mask(std::size_t brace);  // brace == braces.size(): the text has no "{"
  // Renders original positions [from, to) with their marks.
  // With braces set, whole placeholders are written as the "}" that
  // WrapMacro turns them into anyway (a placeholder has no border, so no
  // other occurrence can overlap it, and a "}" never forms one).
  void Render(std::size_t from, std::size_t to, std::string& out, bool braces) const;
  void RenderClose(std::size_t close, std::string& out, bool braces) const;

  std::string_view text_;
  const WrapRule& rule_;
  std::string_view macro_;
  std::string_view open_;
  std::string_view close_;
  bool front_placeholder_ = false;
  std::size_t last_conversion_ = kNoClose;
  Storage& st_;
  LiveCloses live_{st_.closes, st_.parent};
};

void FlatWalker::Convert(std::size_t use) {
  const std::size_t q = st_.uses[use];
  const std::size_t after = q + macro_.size();
  st_.use_state[use] = kConverted;
  // The byte right after the name (a character in a UTF-8 page) is dropped
  // unseen.
  if (after < text_.size()) {
    if (text_[after] == '}') {
      const std::size_t close = live_.IndexAt(after);
      if (st_.close_state[close] == kLive) {
        Kill(close, kDropped);
      } else {
        st_.close_partial[close] = 1;  // a masked or consumed "}" loses its first byte
      }
      st_.use_skip[use] = kCloseByte;
    } else {
      st_.use_skip[use] = kByte;
      // A use that starts there is the next one on the stack, and is gone.
      if (!st_.stack.empty() && st_.uses[st_.stack.back()] == after) {
        st_.use_state[st_.stack.back()] = kKilled;
        st_.stack.pop_back();
      }
    }
  }
  // The argument runs to the first live "}" after the dropped byte.
  const std::size_t live = live_.FirstLive(charset::PastDroppedByte(text_, after, rule_.page));
  if (live < st_.closes.size()) {
    Kill(live, kConsumed);
    st_.close_of_use[use] = static_cast<std::uint32_t>(live);
  }
  last_conversion_ = use;
}

void FlatWalker::Mask(std::size_t brace) {
  const std::size_t from = brace < st_.braces.size() ? st_.braces[brace] + 1 : 0;
  const std::size_t live = live_.FirstLive(from);
  if (live < st_.closes.size()) {
    Kill(live, kMasked);
  } else if (brace < st_.braces.size()) {
    st_.placeholder[brace] = 1;
  } else {
    front_placeholder_ = true;
  }
}

void FlatWalker::RenderClose(std::size_t close, std::string& out, bool braces) const {
  std::string_view bytes;
  switch (st_.close_state[close]) {
    case kLive: bytes = "}"; break;
    case kMasked: bytes = braces && st_.close_partial[close] == 0 ? "}" : ClosingBracePlaceholder; break;
    case kConsumed: bytes = close_; break;
    case kDropped: return;
  }
  if (st_.close_partial[close] != 0) bytes.remove_prefix(1);
  out.append(bytes);
}

void FlatWalker::Render(std::size_t from, std::size_t to, std::string& out, bool braces) const {
  // Merge the marked positions in [from, to) in order.
  std::size_t b = static_cast<std::size_t>(
      std::lower_bound(st_.braces.begin(), st_.braces.end(), static_cast<std::uint32_t>(from)) -
      st_.braces.begin());
  std::size_t c = live_.IndexAt(from);
  std::size_t u = static_cast<std::size_t>(
      std::lower_bound(st_.uses.begin(), st_.uses.end(), static_cast<std::uint32_t>(from)) -
      st_.uses.begin());
  std::size_t cursor = from;
  for (;;) {
    while (b < st_.braces.size() && st_.placeholder[b] == 0) ++b;
    while (u < st_.uses.size() && st_.use_state[u] != kConverted) ++u;
    const std::size_t nb = b < st_.braces.size() ? st_.braces[b] : npos;
    const std::size_t nc = c < st_.closes.size() ? st_.closes[c] : npos;
    const std::size_t nu = u < st_.uses.size() ? st_.uses[u] : npos;
    const std::size_t next = std::min({nb, nc, nu});
    if (next == npos || next >= to) break;
    if (next > cursor) out.append(text_.substr(cursor, next - cursor));
    if (next == nc) {
      RenderClose(c, out, braces);
      cursor = nc + 1;
      ++c;
    } else if (next == nb) {
      out.push_back('{');
      if (braces) {
        out.push_back('}');
      } else {
        out.append(ClosingBracePlaceholder);
      }
      cursor = nb + 1;
      ++b;
    } else {
      out.append(open_);
      if (st_.close_of_use[u] == kNoClose) out.append(close_);
      const std::size_t after = nu + macro_.size();
      cursor = st_.use_skip[u] == kByte ? charset::PastDroppedByte(text_, after, rule_.page) : after;
      ++u;
    }
    // A dropped byte may have been a "{" or the start of another use.
    while (b < st_.braces.size() && st_.braces[b] < cursor) ++b;
    while (u < st_.uses.size() && st_.uses[u] < cursor) ++u;
  }
  if (cursor < to) out.append(text_.substr(cursor, to - cursor));
}

Wrapped FlatWalker::Run(bool braces, SpareBuffers& spares) {
  ForEachByteAmong<'{', '}'>(text_, 0, [&](std::size_t at) {
    (text_[at] == '{' ? st_.braces : st_.closes).push_back(static_cast<std::uint32_t>(at));
    return true;
  });
  const Finder finder(macro_);
  for (std::size_t i = finder.In(text_); i != npos; i = finder.In(text_, i + macro_.size()))
    st_.uses.push_back(static_cast<std::uint32_t>(i));
  st_.placeholder.assign(st_.braces.size(), 0);
  st_.close_state.assign(st_.closes.size(), kLive);
  st_.close_partial.assign(st_.closes.size(), 0);
  live_.Start();
  st_.use_state.assign(st_.uses.size(), kUnused);
  st_.use_skip.assign(st_.uses.size(), kNothing);
  st_.close_of_use.assign(st_.uses.size(), kNoClose);

  // Levels from the last "{" backwards; level k looks at the text after the
  // (k-1)-th "{". Uses join the stack as the levels move left, leftmost on top.
  std::size_t pending = st_.uses.size();  // uses[pending..] are on the stack or gone
  const std::size_t levels = std::max<std::size_t>(st_.braces.size(), 1);
  for (std::size_t level = levels; level-- > 0;) {
    const std::size_t region_start =
        st_.braces.empty() || level == 0 ? 0 : static_cast<std::size_t>(st_.braces[level - 1]) + 1;
    while (pending > 0 && st_.uses[pending - 1] >= region_start)
      st_.stack.push_back(static_cast<std::uint32_t>(--pending));
    while (!st_.stack.empty() && st_.use_state[st_.stack.back()] != kUnused) st_.stack.pop_back();
    if (!st_.stack.empty()) {
      const std::size_t use = st_.stack.back();
      st_.stack.pop_back();
      Convert(use);
    } else {
      Mask(st_.braces.empty() ? st_.braces.size() : level);
    }
  }

  Wrapped wrapped;
  if (rule_.capture != Capture::kNone && last_conversion_ != kNoClose) {
    // The first use is converted last; its argument as this walk saw it.
    const std::size_t use = last_conversion_;
    std::string argument;
    const std::uint32_t close = st_.close_of_use[use];
    if (close != kNoClose) {
      const std::size_t after = st_.uses[use] + macro_.size();
      if (st_.use_skip[use] == kCloseByte) {
        const std::size_t skipped = live_.IndexAt(after);
        if (st_.close_state[skipped] != kDropped) RenderClose(skipped, argument, false);
      }
      Render(charset::PastDroppedByte(text_, after, rule_.page), st_.closes[close], argument, false);
    }
    CaptureArgument(rule_, argument, wrapped.found);
  }

  std::string& out = wrapped.text = spares.Take(text_.size() + text_.size() / 4 + 64);
  if (front_placeholder_) out.append(braces ? std::string_view("}") : ClosingBracePlaceholder);
  Render(0, text_.size(), out, braces);
  return wrapped;
}

}  // namespace

Wrapped WalkInPlace(std::string_view text, const WrapRule& rule, bool braces, FlatWalkStorage& storage,
                    SpareBuffers& spares) {
  return FlatWalker(text, rule, storage).Run(braces, spares);
}

}  // namespace quillmark
