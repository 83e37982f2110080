#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "classic/brace_walk.h"

namespace quillmark {

// The walk of a rule with a link target (brace_walk.h states the walk).
//
// The walk works on the text from its last "{" backwards: level k looks at the
// text after the k-th "{" (the whole text at level 0) and either converts the
// first macro use there or masks the first "}" after its own "{". Two walkers
// give the same results without copying the text at every level: the one of
// walk_flat.cpp for every rule whose conversion copies nothing, and this one
// for rules with a link target, which is a copy. Here the text after the current
// level's "{" is kept as a singly linked list of pieces, grown at the front as
// the levels move left:
//   - live macro uses and live "}" bytes of the original text are pieces of
//     their own; everything else is inert bytes;
//   - the live uses of the current region sit on a stack, leftmost on top, so
//     the first use of a level is the top of the stack;
//   - the first live "}" after a piece is found from the piece's anchor (a
//     bound on the original positions around it) through a "next live" union
//     find over the original "}" positions.
// A link target is the one place where text is copied; its copies are
// cut into pieces too, so the uses inside them are found like any other.
namespace {

constexpr std::size_t npos = std::string_view::npos;

class GroupWalker {
 public:
  using Storage = GroupWalkStorage;
  GroupWalker(std::string_view text, const WrapRule& rule, Storage& storage)
      : text_(text),
        macro_(rule.macro),
        link_(*rule.link_target),
        page_(rule.page),
        storage_(Cleared(storage)),
        uses_finder_(rule.macro) {
    const std::string_view open = rule.open;
    const std::string_view close = rule.close;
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
    budget_ = text.size() + LinkTargetAllowance;
  }
  GroupWalker(const GroupWalker&) = delete;
  GroupWalker& operator=(const GroupWalker&) = delete;
  // Storage grown by a huge text is given back at once, not at the next walk.
  ~GroupWalker() { storage_.Clear(); }

  Wrapped Run();

 private:
  using Piece = GroupPiece;
  using Kind = GroupPiece::Kind;
  using Source = GroupPiece::Source;
  using enum GroupPiece::Kind;
  using enum GroupPiece::Source;
  struct Span {
    std::uint32_t off;
    std::uint32_t len;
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
  const LinkTarget& link_;
  charset::PageCharset page_;
  Span open_{}, close_{}, quote_{}, mask_{};
  std::size_t budget_ = 0;
  std::size_t used_ = 0;
  bool exhausted_ = false;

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

  // The byte right after the name (a character in a UTF-8 page) is dropped
  // unseen. Pieces are cut at ASCII bytes only, so a character lies within
  // one.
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
      const auto dropped = static_cast<std::uint32_t>(charset::PastDroppedByte({Bytes(p), p.len}, 0, page_));
      p.off += dropped;
      p.len -= dropped;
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
  {
    Span copy{static_cast<std::uint32_t>(copies_.size()), 0};
    bool copied = false;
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
        AppendLinkTarget(copies_, link_, Render(arg_first, close_piece), page_);
        copied = true;
      }
    }
    // An empty argument (no "}" follows) has the same target as a cut one.
    if (!copied) AppendEmptyLinkTarget(copies_, link_);
    copy.len = static_cast<std::uint32_t>(copies_.size() - copy.off);
    if (copy.len > 0) before_arg = LinkCopy(before_arg, copy, arg_anchor);
    before_arg = InsertAfter(before_arg, kFragment, quote_, arg_anchor);
  }

  if (close_piece != kNone) {
    BecomeFragment(close_piece, close_, close_anchor);
  } else {
    InsertAfter(before_arg, kFragment, close_, arg_anchor);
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
  wrapped.found.link_targets_cut = exhausted_;
  wrapped.text = Render(head_, kNone);
  return wrapped;
}

}  // namespace

Wrapped WalkWithCopies(std::string_view text, const WrapRule& rule, GroupWalkStorage& storage) {
  return GroupWalker(text, rule, storage).Run();
}

}  // namespace quillmark
