// The brace-group walk behind WrapMacro and WrapGroups (text_rules.h), and
// the three walkers that do it. Internal to the wraps.
//
// The walk is defined by the naive model reference::WrapGroups in
// tests/reference/naive_text_rules.cpp: every walker here returns the bytes
// it returns, captures what it captures and runs out of the link-target
// allowance where it does, for every text and rule. The random comparisons
// in tests/reference_compare_test.cpp hold them to it, and the sanitizer
// build's check mode runs every one-pass wrap through the general walker as
// well (brace_groups.cpp).
//
// The contract, as the model does it. A text with n "{" has n levels (one
// when it has none): level 0 is the whole text, level k the text after its
// k-th "{" as the deeper levels left it. From the deepest level up, a level
//   - converts the first use of the macro in it, when there is one: the
//     name and the byte after it (the character, for a rule whose page is
//     UTF-8) go, the argument runs to the first "}"
//     (empty when none follows) and that "}" goes; open + argument + close
//     stand in their place. A rule with a link target puts the address's
//     link target (LinkTarget) and a double quote and ">" between open
//     and the argument; a capturing rule records the argument, and the
//     first use's, recorded last, is kept;
//   - otherwise masks the first "}" after its own first "{" (in the whole
//     level when it has none) as "&exSKOBKA", or puts "&exSKOBKA" right
//     after that "{" when no "}" follows, so that the "}" can no longer
//     close an enclosing group.
// WrapMacro then turns every placeholder back into "}".
//
// A worked example, the rule \emph -> <i> ... </i> on «a {b} \emph{c {d} e} {f»,
// whose four "{" make levels 0 to 3:
//   level 3, «d} e} {f»: no use, no "}" after its "{"  -> «d} e} {&exSKOBKAf»
//   level 2, «c {d} e} {&exSKOBKAf»: no use             -> masks the "}" after "d"
//   level 1, «b} \emph{c {d&exSKOBKA e} ...»: the use -> «b} <i>c {d&exSKOBKA e</i> {&exSKOBKAf»
//            (the argument runs to the first "}" left, the one after "e")
//   level 0, the whole text: no use left                -> masks the "}" after "b"
// WrapGroups gives «a {b&exSKOBKA <i>c {d&exSKOBKA e</i> {&exSKOBKAf», WrapMacro
// «a {b} <i>c {d} e</i> {}f».
//
// The three walkers:
//   - WrapSimpleUses (walk_simple.cpp): texts whose every use is written
//     "\macro{argument}" with no "{" in the argument, the usual case, in one
//     pass;
//   - WalkInPlace (walk_flat.cpp): any text for a rule without a link
//     target, as marks on the original positions;
//   - WalkWithCopies (walk_group.cpp): rules with a link target, whose
//     copies can hold further uses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/charset.h"
#include "base/spare_buffers.h"
#include "classic/text_rules.h"
#include "base/text_search.h"

namespace quillmark {

// ------------------------------------------------------ shared by the walks

// The link target of a web address, appended to out (LinkTarget,
// text_rules.h): the address trimmed, whole when it begins with a scheme,
// else after the prefix and less its last byte (its last character in a
// UTF-8 page).
void AppendLinkTarget(std::string& out, const LinkTarget& link, std::string_view address,
                      charset::PageCharset page);
// The target of an address whose copy the allowance had no room for.
void AppendEmptyLinkTarget(std::string& out, const LinkTarget& link);

// Records the argument of the first use when the rule captures one.
void CaptureArgument(const WrapRule& rule, std::string_view argument, WrapFindings& found);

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
  // Index of the first live "}" at or after pos, or the number of "}".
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

// ---------------------------------------------------------- walk storage
//
// The walks' working storage is kept from call to call (in the run's
// scratch): an entry runs the walks several times, and allocating their
// tables anew each time would cost more than the walks themselves. Storage
// grown by a huge text is given back rather than kept.

// A piece of the group walker's text: a run of original, fragment or copied
// bytes.
struct GroupPiece {
  enum Kind : std::uint8_t { kInert, kUse, kClose };
  enum Source : std::uint8_t { kOriginal, kFragment, kCopy };
  std::uint32_t off;
  std::uint32_t len;
  std::int32_t next;
  // Original pieces: nothing (their anchor is off), or the index of a live
  // "}". Other pieces: their anchor.
  std::uint32_t aux;
  Kind kind;
  Source source;
};

struct GroupWalkStorage {
  std::string frag;
  std::string copies;
  std::vector<GroupPiece> pieces;
  std::vector<std::int32_t> uses;
  std::vector<std::int32_t> new_uses;
  std::vector<std::uint32_t> braces;
  std::vector<std::uint32_t> close_pos;
  std::vector<std::int32_t> close_piece;
  std::vector<std::uint32_t> parent;
  void Clear() {
    constexpr std::size_t kKeep = 1 << 16;
    if (pieces.capacity() > kKeep) *this = GroupWalkStorage();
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

struct FlatWalkStorage {
  std::vector<std::uint32_t> braces, closes, uses, parent, close_of_use;
  std::vector<std::uint8_t> placeholder, close_state, close_partial, use_state, use_skip;
  std::vector<std::uint32_t> stack;
  void Clear() {
    constexpr std::size_t kKeep = 1 << 16;
    if (closes.capacity() > kKeep || braces.capacity() > kKeep || uses.capacity() > kKeep)
      *this = FlatWalkStorage();
    for (auto* v : {&braces, &closes, &uses, &parent, &close_of_use, &stack}) v->clear();
    for (auto* v : {&placeholder, &close_state, &close_partial, &use_state, &use_skip}) v->clear();
  }
};

struct SimpleUsesStorage {
  std::vector<std::size_t> uses;         // where each use starts
  std::vector<std::size_t> arg_ends;     // its argument's "}"
  std::vector<std::size_t> open_braces;  // the "{" that get a placeholder
};

struct WalkStorage {
  GroupWalkStorage group;
  FlatWalkStorage flat;
  SimpleUsesStorage simple;
};

// ------------------------------------------------------------- the walkers

// The walk of a rule with a link target; leaves closing-brace placeholders.
Wrapped WalkWithCopies(std::string_view text, const WrapRule& rule, GroupWalkStorage& storage);

// The walk of a rule without one. With braces set, the placeholders come
// out as the "}" that WrapMacro turns them into anyway.
Wrapped WalkInPlace(std::string_view text, const WrapRule& rule, bool braces, FlatWalkStorage& storage,
                    SpareBuffers& spares);

// The one-pass wrap of a text whose uses all have the simple shape, starting
// at the first use; the placeholders come out as "}". Returns false, and
// leaves wrapped as it was, when the text is not of that shape.
bool WrapSimpleUses(std::string_view text, const Finder& finder, const WrapRule& rule, std::size_t first_use,
                    SimpleUsesStorage& storage, SpareBuffers& spares, Wrapped& wrapped);

}  // namespace quillmark
