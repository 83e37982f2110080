// Citation linking: \cite{a,b} becomes a bracketed list of links to the cited
// entries' numbers; afterwards every brace and closing-brace placeholder goes.
#pragma once

#include <vector>

#include "input/charset.h"
#include "run/run_state.h"

namespace quillmark {

struct ResolvedCitations {
  Text text;
  std::vector<Text> missing;  // every key looked up in vain, in text order
};

// Looks the keys up in table; the writing stage reports the missing ones.
// "\cite" drops the byte after it unseen: in a page of the given charset
// one character (charset::PastDroppedByte).
ResolvedCitations ResolveCitations(Text text, const BookTable& table, SpareBuffers& spares,
                                   charset::PageCharset page);

// The same into out (its bytes replaced, its buffer kept), adding the missing keys
// to missing: for a caller that links many texts one after the other.
void ResolveCitationsInto(std::string_view text, const BookTable& table, Text& out,
                          std::vector<Text>& missing, SpareBuffers& spares, charset::PageCharset page);

}  // namespace quillmark
