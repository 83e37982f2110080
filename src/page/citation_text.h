// What a citation prints, as the bibliography's style package prints it:
// "[1, 2]" where entries are numbered or labelled, "Knuth (1981b)" or
// "(Knuth, 1981b)" where they are cited by author and year. The text is made
// piece by piece, so that each renderer writes it in its own markup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "model/bibliography.h"

namespace quillmark::cite {

// One citation command as an entry holds it.
struct Call {
  std::uint8_t form = 0;  // model::CiteForm with kCiteStar and kCiteBare
  std::string_view keys;
  std::string_view before;  // the notes, as shown
  std::string_view after;
};

// What a citation writes, in order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Text(std::string_view text) = 0;  // plain text
  virtual void Open(std::size_t entry) = 0;      // what follows up to Close stands for entry
  virtual void Close() = 0;
  virtual void Mark(std::size_t entry) = 0;  // the entry's mark, or its number
  virtual void Missing(std::string_view key) = 0;  // a key that is no entry's, shown as "?"
};

// The citations of one page, in the order the page shows them: harvard and
// apacite cite a work by its full author list the first time and by the
// short one after.
class Writer {
 public:
  explicit Writer(const model::Bibliography& bibliography);
  void Write(const Call& call, Sink& sink);
  // Whether a work's first citation may print what later ones do not.
  static bool FirstCitationsDiffer(model::CitationStyle style) {
    return style == model::CitationStyle::Harvard || style == model::CitationStyle::Apacite;
  }

 private:
  const model::Bibliography& bibliography_;
  std::vector<bool> cited_;
};

}  // namespace quillmark::cite
