// The brace-group walk behind WrapMacro.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "spare_buffers.h"
#include "text_rules.h"
#include "text_search.h"

namespace quillmark {

namespace {
constexpr std::size_t npos = std::string_view::npos;

// The original "}" positions of a text, with a "next live one" union find:
// FirstLive answers the first "}" at or after a position that no level has
// used up yet. The vectors are the caller's storage, kept between calls.
class LiveCloses {
 public:
  LiveCloses(std::vector<std::uint32_t>& positions, std::vector<std::uint32_t>& parent)
      : positions_(positions), parent_(parent) {}

  // Call once all positions are in.
  void Start() {
    parent_.resize(positions_.size() + 1);
    for (std::size_t i = 0; i < parent_.size(); ++i) parent_[i] = static_cast<std::uint32_t>(i);
  }
  std::size_t Count() const { return positions_.size(); }
  // Index of the first "}" at or after pos, live or not. The walk asks about
  // positions that move a little at a time, so the last answer and its
  // neighbours are tried before a binary search.
  std::size_t IndexAt(std::size_t pos) const {
    const auto at = static_cast<std::uint32_t>(pos);
    const auto answers = [&](std::size_t i) {
      return (i == positions_.size() || positions_[i] >= at) && (i == 0 || positions_[i - 1] < at);
    };
    if (answers(hint_)) return hint_;
    if (hint_ > 0 && answers(hint_ - 1)) return --hint_;
    if (hint_ < positions_.size() && answers(hint_ + 1)) return ++hint_;
    hint_ = static_cast<std::size_t>(std::lower_bound(positions_.begin(), positions_.end(), at) -
                                     positions_.begin());
    return hint_;
  }
  // Index of the first live "}" at or after pos, or Count().
  std::size_t FirstLive(std::size_t pos) {
    std::size_t i = IndexAt(pos);
    auto root = static_cast<std::uint32_t>(i);
    while (parent_[root] != root) root = parent_[root];
    while (parent_[i] != root) {
      const std::uint32_t up = parent_[i];
      parent_[i] = root;
      i = up;
    }
    return root;
  }
  void Kill(std::size_t index) { parent_[index] = static_cast<std::uint32_t>(index + 1); }

 private:
  std::vector<std::uint32_t>& positions_;
  std::vector<std::uint32_t>& parent_;
  mutable std::size_t hint_ = 0;
};
}  // namespace

// ------------------------------------------------------------------ WrapGroups
//
// The walk works on the text from its last "{" backwards: level k looks at the
// text after the k-th "{" (the whole text at level 0) and either converts the
// first macro use there or masks the first "}" after its own "{". Two walkers
// give the same results without copying the text at every level: FlatWalker,
// further down, for every macro whose conversion copies nothing, and this one
// for \BibUrl, whose link targets are copies. Here the text after the current
// level's "{" is kept as a singly linked list of pieces, grown at the front as
// the levels move left:
//   - live macro uses and live "}" bytes of the original text are pieces of
//     their own; everything else is inert bytes;
//   - the live uses of the current region sit on a stack, leftmost on top, so
//     the first use of a level is the top of the stack;
//   - the first live "}" after a piece is found from the piece's anchor (a
//     bound on the original positions around it) through a "next live" union
//     find over the original "}" positions.
// A \BibUrl link target is the one place where text is copied; its copies are
// cut into pieces too, so the uses inside them are found like any other.
namespace {

class GroupWalker {
 public:
  struct Storage;
  GroupWalker(std::string_view text, std::string_view macro, std::string_view open, std::string_view close,
              Storage& storage)
      : text_(text), macro_(macro), storage_(Cleared(storage)), uses_finder_(macro) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2)
      throw std::length_error("text too long to convert");
    frag_.append(open);
    frag_.append(close);
    frag_.append("\">");
    frag_.append(ClosingBracePlaceholder);
    open_ = {0, static_cast<std::uint32_t>(open.size())};
    close_ = {open_.len, static_cast<std::uint32_t>(close.size())};
    quote_ = {open_.len + close_.len, 2};
    mask_ = {quote_.off + 2, static_cast<std::uint32_t>(ClosingBracePlaceholder.size())};
    is_url_ = macro == "\\BibUrl";
    captures_author_ = macro == "\\BibAuthor";
    captures_title_ = macro == "\\BibTitle";
    budget_ = text.size() + LinkTargetAllowance;
  }
  GroupWalker(const GroupWalker&) = delete;
  GroupWalker& operator=(const GroupWalker&) = delete;
  // Storage grown by a huge text is given back at once, not at the next walk.
  ~GroupWalker() { storage_.Clear(); }

  Wrapped Run();

 private:
  enum Kind : std::uint8_t { kInert, kUse, kClose };
  enum Source : std::uint8_t { kOriginal, kFragment, kCopy };
  struct Span {
    std::uint32_t off;
    std::uint32_t len;
  };
  struct Piece {
    std::uint32_t off;
    std::uint32_t len;
    std::int32_t next;
    // Original pieces: nothing (their anchor is off), or the index of a live
    // "}". Other pieces: their anchor.
    std::uint32_t aux;
    Kind kind;
    Source source;
  };
  static constexpr std::int32_t kNone = -1;

  const char* Bytes(const Piece& p) const {
    switch (p.source) {
      case kOriginal: return text_.data() + p.off;
      case kFragment: return frag_.data() + p.off;
      case kCopy: return copies_.data() + p.off;
    }
    return nullptr;
  }
  std::uint32_t Anchor(std::int32_t index) const {
    if (index == kNone) return static_cast<std::uint32_t>(text_.size());
    const Piece& p = pieces_[static_cast<std::size_t>(index)];
    return p.source == kOriginal ? p.off : p.aux;
  }
  Piece& At(std::int32_t index) { return pieces_[static_cast<std::size_t>(index)]; }
  std::int32_t NewPiece(Piece piece) {
    pieces_.push_back(piece);
    return static_cast<std::int32_t>(pieces_.size() - 1);
  }
  std::int32_t InsertAfter(std::int32_t after, Source source, Span span, std::uint32_t anchor) {
    const std::int32_t index = NewPiece({span.off, span.len, kNone, anchor, kInert, source});
    if (after == kNone) {
      At(index).next = head_;
      head_ = index;
    } else {
      At(index).next = At(after).next;
      At(after).next = index;
    }
    return index;
  }
  // Turns a piece into inert fragment bytes (a converted use, a consumed or
  // masked "}").
  void BecomeFragment(std::int32_t index, Span span, std::uint32_t anchor) {
    Piece& p = At(index);
    p.off = span.off;
    p.len = span.len;
    p.aux = anchor;
    p.kind = kInert;
    p.source = kFragment;
  }

  // Cuts text_[begin, end) into pieces and puts them in front of the list.
  // Returns the last new piece (kNone when the range is empty).
  std::int32_t Prepend(std::size_t begin, std::size_t end);
  // Cuts a copy into pieces, linked after `after`; returns the last one.
  std::int32_t LinkCopy(std::int32_t after, Span copy, std::uint32_t anchor);
  void PushUses(std::size_t first_new_use);
  void Convert();
  void Mask(std::int32_t brace_piece, std::size_t brace_pos);
  std::string Render(std::int32_t from, std::int32_t to) const;

  std::string_view text_;
  std::string_view macro_;
  Span open_{}, close_{}, quote_{}, mask_{};
  bool is_url_ = false;
  bool captures_author_ = false;
  bool captures_title_ = false;
  std::size_t budget_ = 0;
  std::size_t used_ = 0;
  bool exhausted_ = false;

 public:
  // The working storage is kept from call to call (in the run's scratch): an
  // entry runs the walker several times, and allocating it anew each time
  // would cost more than the walk itself.
  struct Storage {
    std::string frag;
    std::string copies;
    std::vector<Piece> pieces;
    std::vector<std::int32_t> uses;
    std::vector<std::int32_t> new_uses;
    std::vector<std::uint32_t> braces;
    std::vector<std::uint32_t> close_pos;
    std::vector<std::int32_t> close_piece;
    std::vector<std::uint32_t> parent;
    void Clear() {
      // Storage grown by a huge text is given back rather than kept.
      constexpr std::size_t kKeep = 1 << 16;
      if (pieces.capacity() > kKeep) *this = Storage();
      frag.clear();
      copies.clear();
      pieces.clear();
      uses.clear();
      new_uses.clear();
      braces.clear();
      close_pos.clear();
      close_piece.clear();
      parent.clear();
    }
  };

 private:
  static Storage& Cleared(Storage& storage) {
    storage.Clear();
    return storage;
  }

  Storage& storage_;
  std::string& frag_ = storage_.frag;
  std::string& copies_ = storage_.copies;
  std::vector<Piece>& pieces_ = storage_.pieces;
  std::int32_t head_ = kNone;
  std::vector<std::int32_t>& uses_ = storage_.uses;          // live uses of the region, leftmost last
  std::vector<std::int32_t>& new_uses_ = storage_.new_uses;  // scratch while cutting
  std::vector<std::uint32_t>& braces_ = storage_.braces;
  std::vector<std::uint32_t>& close_pos_ = storage_.close_pos;  // original "}" positions
  LiveCloses live_{storage_.close_pos, storage_.parent};
  std::vector<std::int32_t>& close_piece_ = storage_.close_piece;
  Finder uses_finder_;

  bool captured_ = false;
  std::int32_t capture_from_ = kNone;  // the piece before the argument
  std::int32_t capture_to_ = kNone;    // the piece after it (kNone: empty)
};

std::int32_t GroupWalker::Prepend(std::size_t begin, std::size_t end) {
  // Cut left to right into a chain, then hang the old list behind it.
  std::int32_t first = kNone;
  std::int32_t last = kNone;
  const std::size_t first_new_use = new_uses_.size();
  auto link = [&](Piece piece) {
    const std::int32_t index = NewPiece(piece);
    if (last == kNone) {
      first = index;
    } else {
      At(last).next = index;
    }
    last = index;
    return index;
  };
  const std::string_view range = text_.substr(0, end);
  std::size_t pos = begin;
  std::size_t use = uses_finder_.In(range, pos);
  std::size_t close = range.find('}', pos);
  while (pos < end) {
    const std::size_t stop = std::min(use, close);
    if (stop == npos) {
      link({static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(end - pos), kNone, 0, kInert,
            kOriginal});
      break;
    }
    if (stop > pos) {
      link({static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(stop - pos), kNone, 0, kInert,
            kOriginal});
    }
    pos = stop;
    if (stop == close) {
      const std::size_t index = live_.IndexAt(pos);
      close_piece_[index] = link(
          {static_cast<std::uint32_t>(pos), 1, kNone, static_cast<std::uint32_t>(index), kClose, kOriginal});
      pos += 1;
      close = range.find('}', pos);
    } else {
      new_uses_.push_back(link({static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(macro_.size()),
                                kNone, 0, kUse, kOriginal}));
      pos += macro_.size();
      use = uses_finder_.In(range, pos);
    }
  }
  if (last != kNone) {
    At(last).next = head_;
    head_ = first;
  }
  PushUses(first_new_use);
  return last;
}

std::int32_t GroupWalker::LinkCopy(std::int32_t after, Span copy, std::uint32_t anchor) {
  const std::size_t first_new_use = new_uses_.size();
  const std::string_view bytes = std::string_view(copies_).substr(copy.off, copy.len);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t use = bytes.find(macro_, pos);
    const std::size_t stop = use == npos ? bytes.size() : use;
    if (stop > pos) {
      after = InsertAfter(
          after, kCopy, {copy.off + static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(stop - pos)},
          anchor);
    }
    if (use == npos) break;
    after = InsertAfter(
        after, kCopy, {copy.off + static_cast<std::uint32_t>(use), static_cast<std::uint32_t>(macro_.size())},
        anchor);
    At(after).kind = kUse;
    new_uses_.push_back(after);
    pos = use + macro_.size();
  }
  PushUses(first_new_use);
  return after;
}

// The new uses are the leftmost of the region: they go on top of the stack,
// their own leftmost last.
void GroupWalker::PushUses(std::size_t first_new_use) {
  for (std::size_t i = new_uses_.size(); i > first_new_use; --i) uses_.push_back(new_uses_[i - 1]);
  new_uses_.resize(first_new_use);
}

void GroupWalker::Convert() {
  const std::int32_t name = uses_.back();
  uses_.pop_back();
  const std::uint32_t name_end = At(name).off + At(name).len;  // anchor for what replaces the name
  const std::uint32_t name_anchor = At(name).source == kOriginal ? name_end : At(name).aux;

  // The byte right after the name is dropped unseen.
  const std::int32_t skipped = At(name).next;
  if (skipped != kNone) {
    Piece& p = At(skipped);
    if (p.kind == kClose) {
      live_.Kill(p.aux);
      At(name).next = p.next;
    } else {
      if (p.kind == kUse) {
        uses_.pop_back();  // the adjacent use is the next one on the stack
        p.kind = kInert;
      }
      p.off += 1;
      p.len -= 1;
      if (p.len == 0) At(name).next = p.next;
    }
  }
  BecomeFragment(name, open_, name_anchor);

  // The argument runs to the first live "}" after the dropped byte.
  const std::int32_t arg_first = At(name).next;
  const std::uint32_t arg_anchor = Anchor(arg_first);
  std::int32_t close_piece = kNone;
  std::uint32_t close_anchor = arg_anchor;
  if (arg_first != kNone) {
    const std::size_t live = live_.FirstLive(arg_anchor);
    if (live < close_pos_.size()) {
      close_piece = close_piece_[live];
      close_anchor = close_pos_[live] + 1;
      live_.Kill(live);
    }
  }

  std::int32_t before_arg = name;
  if (is_url_) {
    Span copy{static_cast<std::uint32_t>(copies_.size()), 0};
    if (close_piece != kNone && !exhausted_) {
      // Measure the argument first: only a copy within the allowance is made.
      std::size_t length = 0;
      const std::size_t room = budget_ - used_;
      for (std::int32_t i = arg_first; i != close_piece && length <= room; i = At(i).next)
        length += At(i).len;
      if (length > room) {
        exhausted_ = true;
      } else {
        used_ += length;
        const std::string arg = Render(arg_first, close_piece);
        std::string_view target = TrimSpace(arg);
        if (!target.empty()) target.remove_suffix(1);
        copies_.append(target);
        copy.len = static_cast<std::uint32_t>(target.size());
      }
    }
    if (copy.len > 0) before_arg = LinkCopy(before_arg, copy, arg_anchor);
    before_arg = InsertAfter(before_arg, kFragment, quote_, arg_anchor);
  }

  if (close_piece != kNone) {
    BecomeFragment(close_piece, close_, close_anchor);
  } else {
    InsertAfter(before_arg, kFragment, close_, arg_anchor);
  }
  if (captures_author_ || captures_title_) {
    captured_ = true;
    capture_from_ = before_arg;
    capture_to_ = close_piece;
  }
}

void GroupWalker::Mask(std::int32_t brace_piece, std::size_t brace_pos) {
  const std::size_t from = brace_piece == kNone ? 0 : brace_pos + 1;
  const std::size_t live = live_.FirstLive(from);
  if (live < close_pos_.size()) {
    live_.Kill(live);
    BecomeFragment(close_piece_[live], mask_, close_pos_[live] + 1);
    return;
  }
  const std::int32_t after = brace_piece == kNone ? head_ : At(brace_piece).next;
  InsertAfter(brace_piece, kFragment, mask_, Anchor(after));
}

std::string GroupWalker::Render(std::int32_t from, std::int32_t to) const {
  std::size_t size = 0;
  for (std::int32_t i = from; i != to; i = pieces_[static_cast<std::size_t>(i)].next)
    size += pieces_[static_cast<std::size_t>(i)].len;
  std::string out;
  out.reserve(size);
  for (std::int32_t i = from; i != to; i = pieces_[static_cast<std::size_t>(i)].next) {
    const Piece& p = pieces_[static_cast<std::size_t>(i)];
    out.append(Bytes(p), p.len);
  }
  return out;
}

Wrapped GroupWalker::Run() {
  std::vector<std::uint32_t>& braces = braces_;
  ForEachByteAmong<'{', '}'>(text_, 0, [&](std::size_t at) {
    (text_[at] == '{' ? braces : close_pos_).push_back(static_cast<std::uint32_t>(at));
    return true;
  });
  close_piece_.assign(close_pos_.size(), kNone);
  live_.Start();
  pieces_.reserve(2 * (braces.size() + close_pos_.size()) + 16);

  const std::size_t levels = std::max<std::size_t>(braces.size(), 1);
  // The text after the last "{" (all of it when there is none).
  Prepend(braces.empty() ? 0 : braces.back() + 1, text_.size());
  for (std::size_t level = levels; level-- > 0;) {
    std::int32_t brace_piece = kNone;
    std::size_t brace_pos = 0;
    if (!braces.empty()) {
      brace_pos = braces[level];
      const std::size_t begin = level == 0 ? 0 : braces[level - 1] + 1;
      brace_piece = Prepend(begin, brace_pos + 1);
    }
    if (!uses_.empty()) {
      Convert();
    } else {
      Mask(brace_piece, brace_pos);
    }
  }

  Wrapped wrapped;
  if (captured_) {
    std::string& argument = wrapped.found.capture.emplace();
    if (capture_to_ != kNone) argument = Render(At(capture_from_).next, capture_to_);
  }
  wrapped.found.link_targets_cut = exhausted_;
  wrapped.text = Render(head_, kNone);
  return wrapped;
}

// The same walk for every macro but \BibUrl. Without link-target copies no
// byte is ever moved, so the text never has to exist in its changed form
// until the end: every change is a mark on an original position (a use
// converted, the byte after it dropped, a "}" masked, consumed or dropped, a
// placeholder after a "{"), and the result is rendered once from the marks.
class FlatWalker {
 public:
  struct Storage;
  FlatWalker(std::string_view text, std::string_view macro, std::string_view open, std::string_view close,
             Storage& storage)
      : text_(text), macro_(macro), open_(open), close_(close), st_(Cleared(storage)) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2)
      throw std::length_error("text too long to convert");
    captures_author_ = macro == "\\BibAuthor";
    captures_title_ = macro == "\\BibTitle";
  }
  FlatWalker(const FlatWalker&) = delete;
  FlatWalker& operator=(const FlatWalker&) = delete;
  // Storage grown by a huge text is given back at once, not at the next walk.
  ~FlatWalker() { st_.Clear(); }

  Wrapped Run(bool braces, SpareBuffers& spares);

  struct Storage {
    std::vector<std::uint32_t> braces, closes, uses, parent, close_of_use;
    std::vector<std::uint8_t> placeholder, close_state, close_partial, use_state, use_skip;
    std::vector<std::uint32_t> stack;
    void Clear() {
      constexpr std::size_t kKeep = 1 << 16;
      if (closes.capacity() > kKeep || braces.capacity() > kKeep || uses.capacity() > kKeep)
        *this = Storage();
      for (auto* v : {&braces, &closes, &uses, &parent, &close_of_use, &stack}) v->clear();
      for (auto* v : {&placeholder, &close_state, &close_partial, &use_state, &use_skip}) v->clear();
    }
  };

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
  std::string_view macro_;
  std::string_view open_;
  std::string_view close_;
  bool captures_author_ = false;
  bool captures_title_ = false;
  bool front_placeholder_ = false;
  std::size_t last_conversion_ = kNoClose;
  Storage& st_;
  LiveCloses live_{st_.closes, st_.parent};
};

void FlatWalker::Convert(std::size_t use) {
  const std::size_t q = st_.uses[use];
  const std::size_t after = q + macro_.size();
  st_.use_state[use] = kConverted;
  // The byte right after the name is dropped unseen.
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
  const std::size_t live = live_.FirstLive(std::min(after + 1, text_.size()));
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
      cursor = nu + macro_.size() + (st_.use_skip[u] == kByte ? 1 : 0);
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
  if ((captures_author_ || captures_title_) && last_conversion_ != kNoClose) {
    const std::size_t use = last_conversion_;
    std::string& argument = wrapped.found.capture.emplace();
    const std::uint32_t close = st_.close_of_use[use];
    if (close != kNoClose) {
      const std::size_t after = st_.uses[use] + macro_.size();
      if (st_.use_skip[use] == kCloseByte) {
        const std::size_t skipped = live_.IndexAt(after);
        if (st_.close_state[skipped] != kDropped) RenderClose(skipped, argument, false);
      }
      Render(std::min(after + 1, text_.size()), st_.closes[close], argument, false);
    }
  }

  std::string& out = wrapped.text = spares.Take(text_.size() + text_.size() / 4 + 64);
  if (front_placeholder_) out.append(braces ? std::string_view("}") : ClosingBracePlaceholder);
  Render(0, text_.size(), out, braces);
  return wrapped;
}

}  // namespace

namespace {

// The one-pass wrap's lists, kept like the walkers' storage.
struct SimpleUsesStorage {
  std::vector<std::size_t> uses;         // where each use starts
  std::vector<std::size_t> arg_ends;     // its argument's "}"
  std::vector<std::size_t> open_braces;  // the "{" that get a placeholder
};

}  // namespace

struct WalkStorage {
  GroupWalker::Storage group;
  FlatWalker::Storage flat;
  SimpleUsesStorage simple;
};

Scratch::Scratch() : walks_(std::make_unique<WalkStorage>()) {}
Scratch::~Scratch() = default;

namespace {

Wrapped WalkGroups(std::string_view text, std::string_view macro, std::string_view open,
                   std::string_view close, bool braces, Scratch& scratch) {
  if (macro.empty() || macro.find_first_of("{}") != npos) throw std::invalid_argument("unsupported macro");
  // Only a web address copies text, and only then can a use of the macro
  // appear that was not in the text before.
  if (macro == "\\BibUrl") return GroupWalker(text, macro, open, close, scratch.walks().group).Run();
  return FlatWalker(text, macro, open, close, scratch.walks().flat).Run(braces, scratch.spares);
}

}  // namespace

// Texts go in by value like everywhere else in the rules.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
Wrapped WrapGroups(Text text, std::string_view macro, std::string_view open, std::string_view close,
                   Scratch& scratch) {
  return WalkGroups(text, macro, open, close, false, scratch);
}

namespace {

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
bool WrapSimpleUses(std::string_view text, const Finder& finder, std::string_view open,
                    std::string_view close, std::size_t first_use, Scratch& scratch, Wrapped& wrapped) {
  const std::string_view macro = finder.pattern();
  SimpleUsesStorage& st = scratch.walks().simple;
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
  const bool is_url = macro == "\\BibUrl";
  std::string& out = wrapped.text;
  out = scratch.spares.Take(text.size() + uses.size() * (open.size() + close.size() + 2) +
                            open_braces.size() + (is_url ? text.size() : 0));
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
    if (is_url) {
      // The link target: the address trimmed, less its last byte.
      std::string_view target = TrimSpace(argument);
      if (!target.empty()) target.remove_suffix(1);
      out.append(target);
      out.append("\">");
    }
    out.append(argument);
    out.append(close);
    cursor = arg_ends[k] + 1;
  }
  copy_to(text.size());
  const std::size_t arg = uses.front() + macro.size() + 1;
  const std::string_view first_argument = text.substr(arg, arg_ends.front() - arg);
  if (macro == "\\BibAuthor" || macro == "\\BibTitle") wrapped.found.capture.emplace(first_argument);
  return true;
}

}  // namespace

Wrapped WrapMacro(Text text, std::string_view macro, std::string_view open, std::string_view close,
                  Scratch& scratch) {
  return WrapMacroFound(std::move(text), Finder(macro), open, close, scratch);
}

// Every byte the walks below drop (the name, the byte after it, the
// argument's "}") gives way to a fragment, and the placeholders they make
// come out as "}". With fragments as the caller vouches for, no placeholder
// can form across one, so none is in the result that was not in the text.
Wrapped WrapMacroFound(Text text, const Finder& finder, std::string_view open, std::string_view close,
                       Scratch& scratch, bool may_hold_placeholders, std::size_t first_use) {
  const std::string_view macro = finder.pattern();
  const std::size_t use = first_use != npos ? first_use : finder.In(text);
  if (use == npos) return {std::move(text), {}};
  Wrapped wrapped;
  bool placeholders = may_hold_placeholders;
  if (!WrapSimpleUses(text, finder, open, close, use, scratch, wrapped)) {
    wrapped = WalkGroups(text, macro, open, close, true, scratch);
    placeholders = placeholders || macro == "\\BibUrl";
  }
  scratch.spares.GiveBack(std::move(text));
  if (placeholders) {
    wrapped.text = ReplaceAllFound(std::move(wrapped.text), FindClosingBracePlaceholder, "}", scratch.spares);
  }
  return wrapped;
}

}  // namespace quillmark
